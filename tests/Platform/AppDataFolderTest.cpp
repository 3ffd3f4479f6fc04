/*
 * Checks AppDataFolder on POSIX. ensurePrivateDirectory creates nested folders with mode 0700 and
 * tightens existing ones. It throws std::runtime_error for a symlink, a regular file or a folder
 * owned by another user, and leaves a symlink's target untouched. restrictFile sets 0600 and
 * returns false for a missing path or a symlink. path() gives Corvantile under XDG_DATA_HOME,
 * created private, unless setOverride supplies another folder; the fixture clears the override
 * after each test.
 */
#include "Platform/AppDataFolder.h"

#include "support/FileContents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using corvantile::AppDataFolder;
using corvantile::test::TempDir;

namespace {

void writeFile(const QString& path) {
    QFile file(path);
    // A failed ASSERT here only returns from this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Points the data location at a test folder for its lifetime.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString& path) : m_saved(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }
    // The variable is unset when the saved value is null and restored otherwise.
    ~ScopedDataHome() {
        if (m_saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_saved);
    }

private:
    QByteArray m_saved;
};

class AppDataFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    void TearDown() override { AppDataFolder::setOverride({}); }
    TempDir temp;
};

TEST_F(AppDataFolderTest, CreatesNestedFolderPrivate) {
    const QString dir = temp.filePath("a/b/Corvantile");
    AppDataFolder::ensurePrivateDirectory(dir);
    EXPECT_EQ(corvantile::test::fileMode(dir), 0700);
}

TEST_F(AppDataFolderTest, TightensAnExistingOpenFolderOfOurs) {
    const QString dir = temp.filePath("open");
    ASSERT_TRUE(QDir().mkdir(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0777);
    AppDataFolder::ensurePrivateDirectory(dir);
    EXPECT_EQ(corvantile::test::fileMode(dir), 0700);
}

TEST_F(AppDataFolderTest, RefusesSymlinkAndLeavesItsTargetAlone) {
    const QString target = temp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkdir(target));
    ::chmod(QFile::encodeName(target).constData(), 0755);
    const QString link = temp.filePath("Corvantile");
    ASSERT_TRUE(QFile::link(target, link));

    EXPECT_THROW(AppDataFolder::ensurePrivateDirectory(link), std::runtime_error);
    EXPECT_EQ(corvantile::test::fileMode(target), 0755);
}

TEST_F(AppDataFolderTest, RefusesAFileInPlaceOfTheFolder) {
    const QString path = temp.filePath("file");
    writeFile(path);
    EXPECT_THROW(AppDataFolder::ensurePrivateDirectory(path), std::runtime_error);
}

TEST_F(AppDataFolderTest, RefusesFolderOwnedByAnotherUser) {
    const QString dir = temp.filePath("foreign");
    ASSERT_TRUE(QDir().mkdir(dir));
    // For root, uid 0 is its own, so 65534 stands in as the other user. Without the privilege to
    // chown, the test is skipped.
    const uid_t other = geteuid() == 0 ? 65534 : 0;
    if (::chown(QFile::encodeName(dir).constData(), other, gid_t(-1)) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_THROW(AppDataFolder::ensurePrivateDirectory(dir), std::runtime_error);
}

TEST_F(AppDataFolderTest, RestrictFileMakesOwnerOnlyAndRefusesMissingAndSymlinks) {
    const QString file = temp.filePath("corvantile.db");
    writeFile(file);
    ::chmod(QFile::encodeName(file).constData(), 0644);
    EXPECT_TRUE(AppDataFolder::restrictFile(file));
    EXPECT_EQ(corvantile::test::fileMode(file), 0600);

    // A missing file returns false instead of throwing.
    EXPECT_FALSE(AppDataFolder::restrictFile(temp.filePath("missing")));

    const QString target = temp.filePath("target");
    writeFile(target);
    ::chmod(QFile::encodeName(target).constData(), 0644);
    ASSERT_TRUE(QFile::link(target, temp.filePath("link")));
    // The link is refused, and the target's 0644 is left as it was.
    EXPECT_FALSE(AppDataFolder::restrictFile(temp.filePath("link")));
    EXPECT_EQ(corvantile::test::fileMode(target), 0644);
}

TEST_F(AppDataFolderTest, PathIsCorvantileUnderTheDataLocationAndPrivate) {
    ScopedDataHome home(temp.filePath("share"));
    const QString path = AppDataFolder::path();
    // XDG_DATA_HOME decides the base folder, so the path is built under the test's share folder.
    EXPECT_EQ(path, temp.filePath("share/Corvantile"));
    EXPECT_EQ(corvantile::test::fileMode(path), 0700);
}

TEST_F(AppDataFolderTest, OverrideReplacesPathUntilCleared) {
    ScopedDataHome home(temp.filePath("share"));
    const QString elsewhere = temp.filePath("override");
    AppDataFolder::setOverride(elsewhere);
    EXPECT_EQ(AppDataFolder::path(), elsewhere);
    EXPECT_EQ(corvantile::test::fileMode(elsewhere), 0700);
    AppDataFolder::setOverride({});
    // Clearing the override returns path() to the data location.
    EXPECT_EQ(AppDataFolder::path(), temp.filePath("share/Corvantile"));
}

}  // namespace

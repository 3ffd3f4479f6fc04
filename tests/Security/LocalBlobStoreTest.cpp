/*
 * Tests LocalBlobStore against a real temporary folder. Each test gets a fresh TempDir whose
 * "local_blobs" subfolder is the store root, and nothing creates that root until a store call
 * needs it. The tests check that paths are built without touching disk, that files and user
 * folders get private modes, that a file is replaced whole with no temporary left over, and that
 * bad ids, symlinked folders and foreign-owned folders are refused. They also check that removal
 * is silent and that a write cut short reports the system's own error text. Parts that need root
 * or mount rights skip when the process lacks them.
 */
#include "Security/LocalBlobStore.h"
#include "Security/SecurePathComponentError.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace corvantile;

namespace {

// A failed open is only a non-fatal expectation, so the caller still reaches its own comparison
// and fails there too.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

}  // namespace

// Members are initialised in declaration order: m_dir must exist before m_root asks it for a path,
// and m_store is built from m_root.
class LocalBlobStoreTest : public ::testing::Test {
protected:
    test::TempDir m_dir;
    QString m_root = m_dir.filePath(QStringLiteral("local_blobs"));
    LocalBlobStore m_store{m_root};
};

TEST_F(LocalBlobStoreTest, UrlIsRootUserItemBlobWithoutTouchingDisk) {
    EXPECT_EQ(m_store.url(QStringLiteral("local"), QStringLiteral("item-1")),
              m_root + QStringLiteral("/local/item-1.blob"));
    // url only computes the path, so the root folder must still be absent.
    EXPECT_FALSE(QFileInfo::exists(m_root));
    // An invalid user id or item id yields nullopt rather than a path that could leave the root.
    EXPECT_EQ(m_store.url(QStringLiteral(".."), QStringLiteral("item")), std::nullopt);
    EXPECT_EQ(m_store.url(QStringLiteral("local"), QStringLiteral("a/b")), std::nullopt);
}

TEST_F(LocalBlobStoreTest, StoresPrivatelyAndReplacesWholeFiles) {
    m_store.store(QStringLiteral("u-1"), QStringLiteral("item-1"), QByteArray("first"));
    const QString file = *m_store.url(QStringLiteral("u-1"), QStringLiteral("item-1"));
    EXPECT_EQ(contentOf(file), QByteArray("first"));
    // 0600 gives the owner read and write only; the user folder at 0700 gives the owner alone
    // access.
    EXPECT_EQ(test::fileMode(file), 0600);
    EXPECT_EQ(test::fileMode(m_root + QStringLiteral("/u-1")), 0700);

    // Storing again under the same ids replaces the file whole, here with 100,000 bytes, and keeps
    // the private mode.
    m_store.store(QStringLiteral("u-1"), QStringLiteral("item-1"), QByteArray(100'000, 'z'));
    EXPECT_EQ(contentOf(file), QByteArray(100'000, 'z'));
    EXPECT_EQ(test::fileMode(file), 0600);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(m_root + QStringLiteral("/u-1")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("item-1.blob")});
}

// Both a bad user id and a bad item id must throw before the root is even created.
TEST_F(LocalBlobStoreTest, InvalidIdsAreRefusedBeforeAnythingIsTouched) {
    EXPECT_THROW(m_store.store(QStringLiteral("../x"), QStringLiteral("i"), "b"),
                 SecurePathComponentError);
    EXPECT_THROW(m_store.store(QStringLiteral("u"), QStringLiteral(".."), "b"),
                 SecurePathComponentError);
    EXPECT_FALSE(QFileInfo::exists(m_root));
}

TEST_F(LocalBlobStoreTest, SymlinkedOrForeignUserFolderIsRefused) {
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(m_root));
    // The user folder "linked" is a symlink to a folder outside the root; the store must refuse it
    // and write nothing through it.
    ASSERT_TRUE(QFile::link(elsewhere, m_root + QStringLiteral("/linked")));
    EXPECT_THROW(m_store.store(QStringLiteral("linked"), QStringLiteral("i"), "b"),
                 std::runtime_error);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // The skip covers only the rest of this test; the symlink checks above still count.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const QString foreign = m_root + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkpath(foreign));
    // Handing the folder to another uid and gid gives the store a user folder it does not own.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_THROW(m_store.store(QStringLiteral("foreign"), QStringLiteral("i"), "b"),
                 std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(foreign + QStringLiteral("/i.blob")));
}

TEST_F(LocalBlobStoreTest, RemoveIsSilentAndKeepsTheUserFolder) {
    m_store.remove(QStringLiteral("u-1"), QStringLiteral("never-stored"));
    m_store.remove(QStringLiteral(".."), QStringLiteral("x"));
    m_store.store(QStringLiteral("u-1"), QStringLiteral("item-1"), QByteArray("x"));
    m_store.remove(QStringLiteral("u-1"), QStringLiteral("item-1"));
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/u-1/item-1.blob")));
    EXPECT_TRUE(QFileInfo(m_root + QStringLiteral("/u-1")).isDir());
}

// A write that fails part of the way, as on a full disk, is reported with the
// system's own reason, never as "Unknown error", and leaves no file behind.
// The file size limit makes write(2) stop the way a full disk does, for any
// user; a real small file system is used too where the test may mount one.
TEST_F(LocalBlobStoreTest, AFailedWriteSaysTheSystemsReasonAndLeavesNoFile) {
    // Returns the exception text, or an empty string if the store succeeded, which then fails the
    // contains checks below. The 256 KiB payload (262,144 bytes) is four times the 64 KiB cap used
    // in both sections.
    const auto failureOf = [](const LocalBlobStore& store) -> QString {
        try {
            store.store(QStringLiteral("local"), QStringLiteral("big"),
                        QByteArray(256 * 1024, 'b'));
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    };
    {
        SCOPED_TRACE("file size limit");
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
        // test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // Only the soft limit is lowered, so the old value can be set back afterwards.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString failure = failureOf(m_store);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(failure.contains(QString::fromUtf8(std::strerror(EFBIG))))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("Unknown error")));
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/local/big.blob")));
        EXPECT_TRUE(QDir(m_root + QStringLiteral("/local"))
                        .entryList(QDir::Files | QDir::Hidden)
                        .isEmpty());
    }
    {
        SCOPED_TRACE("a full file system");
        const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        // A 64k tmpfs fills up partway through the 256 KiB write, so the store should report
        // ENOSPC.
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") !=
            0) {
            std::printf("[  SKIPPED ] a full file system: mounting one needs privileges (%s)\n",
                        std::strerror(errno));
            // Printing a skip line and returning leaves the test unmarked as skipped, so the file
            // size limit section still decides its result.
            return;
        }
        const LocalBlobStore onSmall(mountPoint + QStringLiteral("/local_blobs"));
        const QString failure = failureOf(onSmall);
        EXPECT_TRUE(failure.contains(QString::fromUtf8(std::strerror(ENOSPC))))
            << failure.toStdString();
        EXPECT_TRUE(QDir(mountPoint + QStringLiteral("/local_blobs/local"))
                        .entryList(QDir::Files | QDir::Hidden)
                        .isEmpty());
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
}

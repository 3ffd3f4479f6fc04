// The store on a file the system will not let it use as it should: a full
// disk, a file that cannot be written, pages of it overwritten, the file cut
// short. Each failure reaches the caller with its real cause, which the
// history words for the user; the file is left as it was.
#include "Platform/Database/DatabaseError.h"
#include "Services/History/HistoryProblem.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/DamagedDatabase.h"
#include "support/FullDisk.h"
#include "support/ProblemOf.h"
#include "support/ReadOnlyFolder.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace corvantile;
using namespace corvantile::test;

namespace {

using Cause = HistoryProblem::Cause;

QByteArray digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A file nobody may write, whoever the test runs as: its mode for an ordinary
// user, the immutable attribute for root (which file modes do not stop).
class UnwritableFile {
public:
    explicit UnwritableFile(QString path) : m_path(std::move(path)) {
        if (::geteuid() != 0) {
            m_applied = ::chmod(QFile::encodeName(m_path).constData(), 0400) == 0;
            m_how = "mode 0400";
            return;
        }
        m_applied = setImmutable(true);
        m_how = "immutable attribute";
    }
    ~UnwritableFile() {
        if (!m_applied) return;
        if (::geteuid() != 0) {
            ::chmod(QFile::encodeName(m_path).constData(), 0600);
        } else {
            setImmutable(false);
        }
    }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;

    bool applied() const { return m_applied; }
    const char* how() const { return m_how; }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    bool m_applied = false;
    const char* m_how = "";
};

class SQLitePersistenceFileFaultsTest : public PersistenceTest {
protected:
    // Closes the store with its log folded into the file, as a quit does.
    void closeStore() {
        store.reset();
        db::Connection folding(env.databasePath, false);
        folding.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    void reopen() { store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot); }

    // Thirty rows, two leaf pages of the items table overwritten, the store
    // opened again.
    void openWithDamagedItemPages() {
        seedThirty();
        closeStore();
        const std::vector<qint64> leaves =
            DamagedDatabase::leafPagesOf(env.databasePath, QStringLiteral("clipboard_items"));
        ASSERT_GE(leaves.size(), 3u);
        ASSERT_TRUE(DamagedDatabase::overwritePages(env.databasePath, {leaves[0], leaves[1]}));
        reopen();
    }

    // Thirty texts long enough to fill several pages of the items table.
    void seedThirty() {
        std::vector<ClipboardItem> items;
        for (int i = 0; i < 30; ++i)
            items.push_back(textItem(QStringLiteral("item-%1").arg(i),
                                     QStringLiteral("text %1 ").arg(i).repeated(40), 1000 + i));
        store->insertItems(items);
    }
};

// A full disk fails the write with the disk's own reason, whatever SQLite
// reports it as; nothing is half written, and once there is room again the
// store writes as before.
TEST_F(SQLitePersistenceFileFaultsTest, AFullDiskFailsTheWriteWithItsRealCause) {
    store->insertItem(textItem("before", "written before", 1000));
    std::optional<HistoryProblem> problem;
    {
        FullDiskForSQLite full;
        problem =
            problemOf([&] { store->insertItem(textItem("during", "copied when full", 2000)); });
        EXPECT_GT(FullDiskForSQLite::failures(), 0);
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->cause(), Cause::diskFull) << problem->detail().toStdString();
    EXPECT_EQ(idsOf(store->fetchItems(group, user, 0, 100)), QStringList{"before"});
    store->insertItem(textItem("after", "written after", 3000));
    EXPECT_EQ(idsOf(store->fetchItems(group, user, 0, 100)), (QStringList{"after", "before"}));
}

// A store that cannot be opened says why, as the system said it, and leaves
// the file exactly as it was: a full disk, a file that cannot be written, a
// file cut short.
TEST_F(SQLitePersistenceFileFaultsTest, AFileThatCannotBeOpenedSaysWhyAndStaysUntouched) {
    seedThirty();
    closeStore();
    const QByteArray before = digestOf(env.databasePath);
    {
        SCOPED_TRACE("full disk");
        FullDiskForSQLite full;
        const auto problem = problemOf([&] { reopen(); });
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->cause(), Cause::diskFull) << problem->detail().toStdString();
        // SQLite says only "disk I/O error" here: the line says the system's words.
        EXPECT_TRUE(problem->detail().contains(QString::fromUtf8(std::strerror(ENOSPC))))
            << problem->detail().toStdString();
        store.reset();
    }
    EXPECT_EQ(digestOf(env.databasePath), before);
    {
        SCOPED_TRACE("cannot be written");
        UnwritableFile unwritable(env.databasePath);
        if (unwritable.applied()) {
            const auto problem = problemOf([&] { reopen(); });
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->cause(), Cause::readOnly) << problem->detail().toStdString();
            store.reset();
        } else {
            std::printf(
                "[  SKIPPED ] a file that cannot be written: the %s could not be set "
                "on this file system\n",
                unwritable.how());
        }
    }
    EXPECT_EQ(digestOf(env.databasePath), before);
    {
        SCOPED_TRACE("cut short");
        QFile file(env.databasePath);
        ASSERT_TRUE(file.resize(file.size() / 3));
        const QByteArray cut = digestOf(env.databasePath);
        const auto problem = problemOf([&] { reopen(); });
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->cause(), Cause::damaged) << problem->detail().toStdString();
        store.reset();
        EXPECT_EQ(digestOf(env.databasePath), cut);
    }
}

// A data folder on a file system mounted read-only (or, for an ordinary
// user, without write permission): the store is told as one that cannot be
// written, with the system's reason, never as a file that does not exist,
// and the message of the start names the error once. The file is left as it
// was.
TEST_F(SQLitePersistenceFileFaultsTest, AStoreInAReadOnlyFolderIsToldAsReadOnlyOnce) {
    seedThirty();
    closeStore();
    const QByteArray before = digestOf(env.databasePath);
    {
        ReadOnlyFolder readOnly(env.dataFolder);
        if (!readOnly.applied()) GTEST_SKIP() << readOnly.why();
        const auto problem = problemOf([&] { reopen(); });
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->cause(), Cause::readOnly) << problem->detail().toStdString();
        const QString text = problem->openFailureText(env.dataFolder);
        EXPECT_EQ(text.count(problem->detail()), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(std::strerror(readOnly.expectedErrno()))))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(std::strerror(ENOENT)))) << text.toStdString();
        store.reset();
    }
    EXPECT_EQ(digestOf(env.databasePath), before);
}

// Pages of the items table overwritten: the read fails as damaged, never as
// an empty list, while the counts the file keeps apart may still stand.
TEST_F(SQLitePersistenceFileFaultsTest, OverwrittenPagesOfTheItemsTableReadAsDamaged) {
    ASSERT_NO_FATAL_FAILURE(openWithDamagedItemPages());
    const auto problem = problemOf([&] { store->fetchItems(group, user, 0, 100); });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->cause(), Cause::damaged) << problem->detail().toStdString();
}

// Once a read has found the file damaged, nothing more is written into it or
// its log: the user is told to replace it from a backup. A copy and a setting
// (whose pages are whole) are refused as damaged, and closing the store folds
// nothing into the file.
TEST_F(SQLitePersistenceFileFaultsTest, AFileFoundDamagedIsWrittenNoMore) {
    ASSERT_NO_FATAL_FAILURE(openWithDamagedItemPages());
    const QString log = env.databasePath + QStringLiteral("-wal");

    const auto found = problemOf([&] { store->fetchItems(group, user, 0, 100); });
    ASSERT_TRUE(found);
    ASSERT_EQ(found->cause(), Cause::damaged);
    const QByteArray file = digestOf(env.databasePath);
    const QByteArray logged = digestOf(log);
    for (const auto& write : std::vector<std::function<void()>>{
             [&] { store->insertItem(textItem("after", "copied after the report", 9000)); },
             [&] { store->setSetting(QStringLiteral("after"), QStringLiteral("1"), user); },
         }) {
        const auto refused = problemOf(write);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->cause(), Cause::damaged) << refused->detail().toStdString();
    }
    EXPECT_EQ(digestOf(env.databasePath), file);
    EXPECT_EQ(digestOf(log), logged);
    store.reset();
    EXPECT_EQ(digestOf(env.databasePath), file);
    EXPECT_EQ(digestOf(log), logged);
}

}  // namespace

/*
 * Tests how SQLitePersistence opens a database file in a temporary StoreTestEnvironment, and when
 * it decides to compact one. Each fixture test builds a store with open() or
 * SQLitePersistence::live(), then inspects the file through a separate db::Connection.
 * appliedSteps reads the recorded migration steps, and count counts rows. The tests cover a first
 * open, a second open that must change nothing, and an open while another connection writes. They
 * also cover live() clearing a leftover backup, and refusals that must leave the file untouched:
 * no database at all, a newer schema, or unrecorded tables.
 */
#include "Models/ClipboardGroup.h"
#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/SystemLog.h"
#include "Stores/SQLitePersistence.h"
#include "support/FileContents.h"
#include "support/LegacySchemas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvantile::sqlite_persistence_opening_test {
namespace {

using test::LegacySchemas;

// The ASSERT only aborts this helper; the calling test goes on even if the file could not be
// opened.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns step identifiers in insertion order, or an empty list when no migration table exists
// yet.
QStringList appliedSteps(db::Connection& c) {
    QStringList names;
    if (!c.tableExists(QStringLiteral("schema_migrations"))) return names;
    for (const auto& row :
         c.query(QStringLiteral("SELECT identifier FROM schema_migrations ORDER BY rowid")))
        names << row.value(0).toText();
    return names;
}

qint64 count(db::Connection& c, const QString& table) {
    // The table name is spliced into the SQL text, so callers pass only fixed names.
    return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table))->toInt64();
}

class SQLitePersistenceOpeningTest : public ::testing::Test {
protected:
    test::StoreTestEnvironment env;

    // Each call builds a fresh store on the same paths; the tests discard or reset it to close the
    // file.
    std::unique_ptr<SQLitePersistence> open() {
        return std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    }
};

TEST_F(SQLitePersistenceOpeningTest, EmptyFileEndsWithFinalSchemaAndTheTemporaryGroup) {
    // Rounds down to whole seconds because createdAt is expected to be a multiple of 1000. For
    // example, a clock reading of 1700000123456 gives 1700000123000, so a created time truncated
    // the same way still passes EXPECT_GE.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    open();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    db::Connection c(env.databasePath, true);
    test::expectFinalSchema(c);
    EXPECT_EQ(appliedSteps(c), LegacySchemas::stepNames());

    const auto rows = c.query(QStringLiteral("SELECT * FROM groups"));
    ASSERT_EQ(rows.size(), 1u);
    const ClipboardGroup group = ClipboardGroup::fromRow(rows[0]);
    EXPECT_EQ(group.id, ClipboardGroup::systemTemporaryId());
    EXPECT_EQ(group.userId, QStringLiteral("local"));
    EXPECT_EQ(group.name, QStringLiteral("临时"));
    EXPECT_TRUE(group.isSystem);
    EXPECT_EQ(group.sortOrder, 0);
    EXPECT_GE(group.createdAt, before);
    EXPECT_LE(group.createdAt, after);
    EXPECT_EQ(group.createdAt % 1000, 0) << "whole seconds";
    EXPECT_EQ(group.dirty, 0);
    EXPECT_EQ(group.isDeleted, 0);
    EXPECT_EQ(group.remoteVersion, 0);
    for (const char* table : {"clipboard_items", "app_settings", "users", "sync_state"})
        EXPECT_EQ(count(c, QString::fromLatin1(table)), 0) << table;
}

TEST_F(SQLitePersistenceOpeningTest, ASecondOpenRunsNoStepAndChangesNothing) {
    open();
    qint64 schemaVersion = 0;
    {
        db::Connection c(env.databasePath, true);
        schemaVersion = c.queryValue(QStringLiteral("PRAGMA schema_version"))->toInt64();
    }
    SystemLog::Capture log;
    open();
    // The v17 step writes a log line when it runs, so its absence shows no migration step ran.
    EXPECT_FALSE(log.contains(QStringLiteral("v17_offload_inline_images_to_disk")));
    db::Connection c(env.databasePath, true);
    EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA schema_version"))->toInt64(), schemaVersion);
    EXPECT_EQ(count(c, QStringLiteral("groups")), 1);
    EXPECT_EQ(appliedSteps(c), LegacySchemas::stepNames());
}

// The other connection holds the write lock through BEGIN IMMEDIATE, so opening an up-to-date file
// must succeed without taking it.
TEST_F(SQLitePersistenceOpeningTest, AnUpToDateFileOpensWhileAnotherProgramWrites) {
    open();
    db::Connection other(env.databasePath, false);
    other.execute(QStringLiteral("BEGIN IMMEDIATE"));
    EXPECT_NO_THROW(open());
    other.execute(QStringLiteral("ROLLBACK"));
}

TEST_F(SQLitePersistenceOpeningTest, LiveOpensInTheDataFolderAndDeletesTheLeftoverBackup) {
    // live() uses the environment's data folder, so this path is the one it is expected to clean
    // up.
    const QString backup = env.databasePath + QStringLiteral(".pre-encryption-backup");
    writeFile(backup, "old plain copy");
    {
        const auto store = SQLitePersistence::live();
        ASSERT_NE(store, nullptr);
        EXPECT_FALSE(QFile::exists(backup));
        EXPECT_TRUE(QFile::exists(env.databasePath));
        EXPECT_EQ(test::fileMode(env.dataFolder), 0700);
        EXPECT_EQ(test::fileMode(env.databasePath), 0600);
        // WAL companions may not exist after the store closes, so only those present are checked
        // for owner-only mode.
        for (const char* suffix : {"-wal", "-shm"}) {
            const QString companion = env.databasePath + QLatin1String(suffix);
            if (QFile::exists(companion)) {
                EXPECT_EQ(test::fileMode(companion), 0600) << suffix;
            }
        }
    }
    // Without a backup the start is the same.
    EXPECT_NE(SQLitePersistence::live(), nullptr);
    db::Connection c(env.databasePath, true);
    EXPECT_EQ(appliedSteps(c), LegacySchemas::stepNames());
}

TEST_F(SQLitePersistenceOpeningTest, AFileThatIsNoDatabaseIsNeverTouched) {
    QByteArray bytes;
    // 8192 bytes of repeating letters, which carry no SQLite header.
    for (int i = 0; i < 8192; ++i) bytes.append(char('a' + i % 26));
    writeFile(env.databasePath, bytes);

    EXPECT_THROW(open(), db::DatabaseError);
    EXPECT_THROW(SQLitePersistence::live(), db::DatabaseError);
    // Byte-for-byte equality shows neither open nor live() wrote or truncated the file.
    EXPECT_EQ(test::fileBytes(env.databasePath), bytes);
}

TEST_F(SQLitePersistenceOpeningTest, ADatabaseOfANewerVersionIsRefusedUntouched) {
    open();
    {
        db::Connection c(env.databasePath, false);
        c.execute(QStringLiteral(
            "INSERT INTO schema_migrations (identifier) VALUES ('v20_from_the_future')"));
        c.execute(QStringLiteral("UPDATE groups SET name = 'kept'"));
    }
    // Taken after the writing connection closed, so the bytes include its changes.
    const QByteArray before = test::fileBytes(env.databasePath);
    try {
        open();
        FAIL() << "a newer database was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(
            QString::fromUtf8(error.what()).contains(QStringLiteral("v20_from_the_future")));
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("更新版本")));
    }
    EXPECT_EQ(test::fileBytes(env.databasePath), before);
}

// A groups table exists but no steps are recorded, so the first step's CREATE collides and the
// open throws. No step may be recorded and the user's row must survive.
TEST_F(SQLitePersistenceOpeningTest, TablesWithoutRecordedStepsFailAtTheFirstStep) {
    {
        db::Connection c(env.databasePath, false);
        c.execute(QStringLiteral("CREATE TABLE groups (id INTEGER PRIMARY KEY, name TEXT)"));
        c.execute(QStringLiteral("INSERT INTO groups (name) VALUES ('mine')"));
    }
    EXPECT_THROW(open(), db::DatabaseError);
    db::Connection c(env.databasePath, true);
    EXPECT_TRUE(appliedSteps(c).isEmpty());
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT name FROM groups"))->toText(),
              QStringLiteral("mine"));
}

// --- Compaction ---

TEST(SQLitePersistenceCompactionDecision,
     CompactsOnlyWhenMoreThanAQuarterOfAtLeast2001PagesIsFree) {
    struct Case {
        qint64 freelist;
        qint64 pages;
        bool compact;
    };
    // The table pins the rule: the freelist must exceed 2000 pages, four times the freelist must
    // exceed the page count, and a page count of 0 never compacts. For example, 2001 with 8004
    // pages is exactly a quarter and stays, while 8003 compacts.
    const Case cases[] = {
        {0, 0, false},         {2000, 2001, false},  {2000, 100000, false}, {2001, 8004, false},
        {2001, 8003, true},    {2001, 2001, true},   {2001, 0, false},      {5000, 0, false},
        {10000, 40000, false}, {10000, 39999, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SQLitePersistence::shouldCompact(c.freelist, c.pages), c.compact)
            << "freelist " << c.freelist << " pages " << c.pages;
    }
}

TEST_F(SQLitePersistenceOpeningTest, CompactionVacuumsAnOversizedFileAndLogsTheCounts) {
    open();
    qint64 freelist = 0;
    qint64 pages = 0;
    {
        db::Connection c(env.databasePath, false);
        c.execute(QStringLiteral("CREATE TABLE scratch (data BLOB)"));
        // 200 blobs of 64 KiB, about 12.5 MiB, are inserted and deleted to leave a large freelist.
        const QByteArray chunk(64 * 1024, 'x');
        c.execute(QStringLiteral("BEGIN"));
        for (int i = 0; i < 200; ++i)
            c.execute(QStringLiteral("INSERT INTO scratch (data) VALUES (?)"), {chunk});
        c.execute(QStringLiteral("COMMIT"));
        c.execute(QStringLiteral("DELETE FROM scratch"));
        // Truncating the WAL moves the freed pages into the main file, so freelist_count and
        // page_count report them before the store opens.
        c.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        freelist = c.queryValue(QStringLiteral("PRAGMA freelist_count"))->toInt64();
        pages = c.queryValue(QStringLiteral("PRAGMA page_count"))->toInt64();
    }
    ASSERT_TRUE(SQLitePersistence::shouldCompact(freelist, pages)) << freelist << "/" << pages;

    SystemLog::Capture log;
    const auto store = open();
    store->compactIfOversized();
    // The logged counts must equal those measured before the VACUUM.
    EXPECT_TRUE(log.contains(
        QStringLiteral("SQLitePersistence.compactIfOversized: VACUUM done (freelist=%1/%2)")
            .arg(freelist)
            .arg(pages)))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    db::Connection c(env.databasePath, true);
    EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA freelist_count"))->toInt64(), 0);
    EXPECT_EQ(count(c, QStringLiteral("groups")), 1);
}

TEST_F(SQLitePersistenceOpeningTest, CompactionLeavesATidyFileAlone) {
    const auto store = open();
    SystemLog::Capture log;
    store->compactIfOversized();
    // A fresh file is below the thresholds, so compactIfOversized must log nothing at all.
    EXPECT_FALSE(log.contains(QStringLiteral("compactIfOversized")));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_opening_test

// A writing connection gathers its log writes in memory. What a commit wrote
// must be in the log file when the write returns, complete and with valid
// checksums: another connection reads it at once, and after a crash SQLite
// rebuilds the log's index from the file alone.
#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/DatabaseTestHelpers.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace corvantile::db;
using corvantile::test::RawConnection;
using corvantile::test::TempDir;

namespace {

constexpr qint64 kNeverDue = qint64(1) << 40;

struct Case {
    const char* name;
    int cacheKiB;  // the writer's page cache
    std::function<void(Connection&)> write;
    qint64 rows;     // in t afterwards
    qint64 lengths;  // the sum of the values' lengths afterwards
};

std::vector<Case> cases() {
    return {
        {"one small row", 16 * 1024,
         [](Connection& c) { c.execute(QStringLiteral("INSERT INTO t (v) VALUES (x'01')")); }, 1,
         1},
        {"many pages in one commit", 16 * 1024,
         [](Connection& c) {
             for (int i = 0; i < 300; ++i)
                 c.cached(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(4000))")).execute();
         },
         300, 300 * 4000},
        {"one value larger than what is gathered at a time", 16 * 1024,
         [](Connection& c) {
             c.execute(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(1500000))"));
         },
         1, 1500000},
        // A cache of a few pages spills the transaction to the log before the
        // commit; changing the rows again overwrites those frames in place,
        // and the commit then rewrites their checksums.
        {"spilled frames overwritten and their checksums rewritten", 64,
         [](Connection& c) {
             for (int i = 0; i < 200; ++i)
                 c.cached(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(3000))")).execute();
             c.execute(QStringLiteral("UPDATE t SET v = randomblob(2000) WHERE id % 3 = 0"));
             c.execute(QStringLiteral("UPDATE t SET v = randomblob(1000) WHERE id % 7 = 0"));
         },
         // 28 rows of 1000 bytes, 57 of 2000, 115 of 3000.
         200, 487'000},
    };
}

qint64 integerOf(RawConnection& raw, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw.handle(), sql, -1, &s, nullptr);
    qint64 result = -1;
    if (s && sqlite3_step(s) == SQLITE_ROW) result = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return result;
}

qint64 countRows(RawConnection& raw) {
    return integerOf(raw, "SELECT count(*) FROM t");
}
qint64 sumOfLengths(RawConnection& raw) {
    return integerOf(raw, "SELECT total(length(v)) FROM t");
}

QString integrity(RawConnection& raw) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw.handle(), "PRAGMA integrity_check", -1, &s, nullptr);
    QString result;
    if (s && sqlite3_step(s) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return result;
}

TEST(DatabaseLogWritesTest, ACommitIsWholeInTheLogFileWhenTheWriteReturns) {
    for (const Case& test : cases()) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const QString path = dir.filePath(QStringLiteral("log.db"));
        PoolConfiguration configuration;
        configuration.checkpointThresholdBytes = kNeverDue;  // the log keeps every commit
        configuration.idleCheckpointDelayMs = 3'600'000;
        configuration.walSizeLimitBytes = kNeverDue;
        DatabasePool pool(path, configuration);
        pool.write([&](Connection& c) {
            c.execute(QStringLiteral("PRAGMA cache_size = -%1").arg(test.cacheKiB));
            c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB NOT NULL)"));
        });
        pool.write(test.write);

        // Another connection, now: it finds the commit through the shared index.
        {
            RawConnection other(path);
            EXPECT_EQ(countRows(other), test.rows);
            EXPECT_EQ(sumOfLengths(other), test.lengths);
        }

        // The files as a crash would leave them: no index, only the log.
        const QString copy = dir.filePath(QStringLiteral("copy.db"));
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        ASSERT_FALSE(QFile::exists(copy + QStringLiteral("-shm")));
        RawConnection recovered(copy);
        EXPECT_EQ(countRows(recovered), test.rows);
        EXPECT_EQ(sumOfLengths(recovered), test.lengths);
        EXPECT_EQ(integrity(recovered), QStringLiteral("ok"));
    }
}

}  // namespace

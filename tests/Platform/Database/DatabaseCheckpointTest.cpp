// Where the write-ahead log goes: folded into the file by the pool's own
// connection, never by a commit, and never left to grow past its bound.
#include "Platform/Database/DatabasePool.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <semaphore>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

using namespace corvantile::db;
using corvantile::test::TempDir;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kNever = qint64(1) << 40;

PoolConfiguration configuration(qint64 threshold, int idleMs, qint64 limit) {
    PoolConfiguration c;
    c.checkpointThresholdBytes = threshold;
    c.idleCheckpointDelayMs = idleMs;
    c.walSizeLimitBytes = limit;
    return c;
}

class DatabaseCheckpointTest : public ::testing::Test {
protected:
    void open(const PoolConfiguration& c) {
        pool = std::make_unique<DatabasePool>(path, c);
        pool->write([](Connection& c) {
            c.execute(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v BLOB NOT NULL)"));
        });
    }

    // One transaction of `rows` rows of 4 KiB each.
    void writeRows(int rows) {
        pool->write([&](Connection& c) {
            for (int i = 0; i < rows; ++i)
                c.cached(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(4096))")).execute();
        });
    }

    qint64 logFileSize() const { return QFileInfo(path + QStringLiteral("-wal")).size(); }

    TempDir dir;
    QString path = dir.filePath(QStringLiteral("log.db"));
    std::unique_ptr<DatabasePool> pool;
};

TEST_F(DatabaseCheckpointTest, CommitsOnlyAppendToTheLogWhileNothingIsDue) {
    open(configuration(kNever, 3'600'000, kNever));
    // Far past SQLite's own automatic checkpoint (1000 pages).
    for (int i = 0; i < 30; ++i) writeRows(50);
    EXPECT_GT(logFileSize(), 1500 * 4096);
    EXPECT_EQ(pool->completedCheckpoints(), 0u);
    EXPECT_EQ(pool->read([](Connection& c) {
        return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
    }),
              1500);
}

TEST_F(DatabaseCheckpointTest, TheOwnConnectionFoldsALogPastTheThreshold) {
    open(configuration(256 * 1024, 3'600'000, kNever));
    writeRows(100);  // about 400 KiB
    const qint64 grown = pool->logBytes();
    ASSERT_GT(grown, 256 * 1024);
    ASSERT_TRUE(pool->waitForCheckpointAfterLastCommit(20s));
    // Everything was copied, so the next write starts the log over.
    writeRows(1);
    EXPECT_LT(pool->logBytes(), grown / 4);
}

TEST_F(DatabaseCheckpointTest, AQuietStoreFoldsEvenASmallLog) {
    open(configuration(kNever, 0, kNever));
    writeRows(20);
    const qint64 grown = pool->logBytes();
    ASSERT_TRUE(pool->waitForCheckpointAfterLastCommit(20s));
    writeRows(1);
    EXPECT_LT(pool->logBytes(), grown / 2);
}

TEST_F(DatabaseCheckpointTest, TheWriterKeepsTheLogWithinItsBoundWhenNothingElseFoldsIt) {
    const qint64 limit = 1024 * 1024;
    open(configuration(kNever, 3'600'000, limit));
    int emptied = 0;
    qint64 previous = 0;
    for (int i = 0; i < 60; ++i) {
        writeRows(10);  // about 40 KiB each
        const qint64 size = logFileSize();
        ASSERT_LE(size, limit) << "after write " << i;
        if (size < previous) ++emptied;
        previous = size;
    }
    // 2.4 MB went through a log of at most 1 MB, emptied at half of it.
    EXPECT_GE(emptied, 3);
    EXPECT_EQ(pool->read([](Connection& c) {
        return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
    }),
              600);
}

// Writes back to back never give SQLite a moment where the log is fully
// copied when a write begins, so without the catch-up wait the log would grow
// until the writer emptied it at half the bound (here: never).
TEST_F(DatabaseCheckpointTest, WritesBackToBackStartTheLogOverOncePastTheCatchUpSize) {
    const qint64 catchUp = 1024 * 1024;
    // A row of 4 KiB takes a page and an overflow page: a write of 100 rows
    // adds some 200 frames of a page and its header each; allowed generously.
    const qint64 oneWrite = 300 * (4096 + 24);
    PoolConfiguration c = configuration(256 * 1024, 3'600'000, kNever);
    c.catchUpLogBytes = catchUp;
    c.catchUpTimeoutMs = 60'000;
    open(c);
    int startedOver = 0;
    qint64 previous = 0;
    for (int i = 0; i < 40; ++i) {
        writeRows(100);
        const qint64 log = pool->logBytes();
        ASSERT_LE(log, catchUp + oneWrite) << "after write " << i;
        ASSERT_LE(logFileSize(), catchUp + oneWrite) << "after write " << i;
        if (log < previous) ++startedOver;
        previous = log;
    }
    EXPECT_GE(startedOver, 5);
    EXPECT_EQ(pool->read([](Connection& c) {
        return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
    }),
              4000);
}

// The first commit after the log starts over cuts the log file back. While
// the store is busy (the last commit came within the idle delay) the file is
// kept for the next writes to write over; after a quiet moment it is cut.
TEST_F(DatabaseCheckpointTest, TheLogFileIsCutBackOnlyAfterAQuietMoment) {
    constexpr qint64 threshold = 64 * 1024;
    struct Case {
        const char* name;
        int idleMs;
        bool cut;
    };
    for (const Case& c : {Case{"busy", 3'600'000, false}, Case{"quiet", 0, true}}) {
        SCOPED_TRACE(c.name);
        pool.reset();
        path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".db"));
        open(configuration(threshold, c.idleMs, kNever));
        for (int i = 0; i < 3; ++i) writeRows(100);  // about 800 KiB of log each
        ASSERT_TRUE(pool->waitForCheckpointAfterLastCommit(20s));
        const qint64 grown = logFileSize();
        ASSERT_GT(grown, 4 * threshold);
        writeRows(1);  // the whole log was copied: this commit starts it over
        EXPECT_LT(pool->logBytes(), threshold);
        if (c.cut)
            EXPECT_LE(logFileSize(), threshold);
        else
            EXPECT_EQ(logFileSize(), grown);
        EXPECT_EQ(pool->read([](Connection& c) {
            return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
        }),
                  301);
    }
}

// A reader on an old snapshot keeps the checkpoint from copying the log: the
// writes then go on without waiting for a copy that cannot happen, and the
// log starts over once the reader has let go.
TEST_F(DatabaseCheckpointTest, AReaderOnAnOldSnapshotDelaysTheStartOverWithoutStallingWrites) {
    PoolConfiguration c = configuration(256 * 1024, 3'600'000, kNever);
    c.catchUpLogBytes = 512 * 1024;
    c.catchUpTimeoutMs = 60'000;
    open(c);
    writeRows(1);
    // Every wait is bounded, so a failure here ends the test instead of
    // leaving it, or the reader thread, waiting for ever.
    constexpr std::chrono::seconds kBound{30};
    std::binary_semaphore reading(0);
    std::binary_semaphore release(0);
    std::thread reader([&] {
        pool->read([&](Connection& c) {
            c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"));
            reading.release();
            (void)release.try_acquire_for(kBound);
        });
    });
    bool letGo = false;
    const auto letReaderGo = [&] {
        if (std::exchange(letGo, true)) return;
        release.release();
        reader.join();
    };
    const auto joinOnExit = qScopeGuard(letReaderGo);
    ASSERT_TRUE(reading.try_acquire_for(kBound)) << "the reader never opened its snapshot";
    for (int i = 0; i < 10; ++i) writeRows(100);
    const qint64 held = pool->logBytes();
    EXPECT_GT(held, 3 * 1024 * 1024);  // nothing could start over
    letReaderGo();
    // The first write finds the last checkpoint done (partial) and appends;
    // the second waits for a full copy and its commit starts the log over.
    writeRows(1);
    writeRows(1);
    EXPECT_LT(pool->logBytes(), held / 4);
    EXPECT_EQ(pool->read([](Connection& c) {
        return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
    }),
              1003);
}

// A child writes and reports each commit while checkpoints run all the time,
// and is killed at some point; every reported row must be in the file.
TEST_F(DatabaseCheckpointTest, NoCommittedRowIsLostWhenTheProcessIsKilledWhileCheckpointing) {
    open(configuration(kNever, 3'600'000, kNever));
    pool.reset();  // no connection of this process crosses the fork
    for (const int killAfter : {7, 40, 113, 260}) {
        SCOPED_TRACE(killAfter);
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reports[0]);
            // A checkpoint after nearly every commit.
            DatabasePool writer(path, configuration(16 * 1024, 0, 64 * 1024 * 1024));
            for (;;) {
                const qint64 id = writer.write([](Connection& c) {
                    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(12000))"));
                    return c.lastInsertRowId();
                });
                if (::write(reports[1], &id, sizeof id) != sizeof id) ::_exit(1);
            }
        }
        ::close(reports[1]);
        std::vector<qint64> committed;
        for (int i = 0; i < killAfter; ++i) {
            qint64 id = 0;
            ASSERT_EQ(::read(reports[0], &id, sizeof id), ssize_t(sizeof id));
            committed.push_back(id);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(reports[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        open(configuration(kNever, 3'600'000, kNever));
        for (const qint64 id : committed) {
            EXPECT_TRUE(pool->read([&](Connection& c) {
                return c.queryOne(QStringLiteral("SELECT 1 FROM t WHERE id = ?"), {id}).has_value();
            })) << "row "
                << id;
        }
        EXPECT_EQ(pool->read([](Connection& c) {
            return c.queryValue(QStringLiteral("PRAGMA integrity_check"))->toText();
        }),
                  QStringLiteral("ok"));
        pool.reset();
    }
}

}  // namespace

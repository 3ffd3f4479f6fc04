#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/DatabaseTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace corvantile::db;
using corvantile::test::BoundedSignal;
using corvantile::test::RawConnection;
using corvantile::test::TempDir;

namespace {

class DatabasePoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The pool is held by unique_ptr so that ReadersAreReusedAndLimitedInNumber can close it
        // and reopen it with another configuration.
        pool = std::make_unique<DatabasePool>(path);
        pool->write([](Connection& c) {
            c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
        });
    }

    qint64 rowCount() {
        return pool->read([](Connection& c) {
            return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
        });
    }

    // It is static and takes the connection, so any write closure can call it, including closures
    // running on other threads.
    static void insert(Connection& c, const QString& v) {
        c.cached(QStringLiteral("INSERT INTO t (v) VALUES (?)")).bind({v}).execute();
    }

    TempDir dir;
    QString path = dir.filePath(QStringLiteral("pool.db"));
    std::unique_ptr<DatabasePool> pool;
};

TEST_F(DatabasePoolTest, ReadersSeeTheStateBeforeAnOpenWriteAndRunBesideIt) {
    BoundedSignal inserted;
    BoundedSignal readsDone;
    std::thread writer([&] {
        pool->write([&](Connection& c) {
            insert(c, QStringLiteral("pending"));
            // The signal is raised after the insert but before the closure returns, so the readers
            // start while the row is still uncommitted.
            inserted.raise();
            // The write stays open while the readers run.
            EXPECT_TRUE(readsDone.wait()) << "the readers did not finish";
        });
    });
    EXPECT_TRUE(inserted.wait()) << "the write did not begin";

    std::atomic<int> zeroCounts{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            // Each reader must count 0: it sees the state from before the open write and is not
            // blocked by it. A reader that waited for the writer would never return, because the
            // writer waits on readsDone.
            if (rowCount() == 0) ++zeroCounts;
        });
    }
    for (auto& r : readers) r.join();
    readsDone.raise();
    writer.join();

    EXPECT_EQ(zeroCounts.load(), 3);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(DatabasePoolTest, OneReadSeesOneSnapshotAcrossACommit) {
    BoundedSignal firstCountTaken;
    BoundedSignal writeCommitted;
    qint64 before = -1;
    qint64 after = -1;
    std::thread reader([&] {
        pool->read([&](Connection& c) {
            before = c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
            firstCountTaken.raise();
            EXPECT_TRUE(writeCommitted.wait()) << "the write did not commit";
            // This second count comes from the same read, after the write has committed, and must
            // still be 0: one read keeps one snapshot for its whole closure.
            after = c.queryValue(QStringLiteral("SELECT COUNT(*) FROM t"))->toInt64();
        });
    });
    EXPECT_TRUE(firstCountTaken.wait()) << "the read did not begin";
    pool->write([](Connection& c) { insert(c, QStringLiteral("x")); });
    writeCommitted.raise();
    reader.join();

    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(DatabasePoolTest, ManyThreadsWritingAtOnceAllCommit) {
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 1000;
    std::atomic<bool> writing{true};
    std::mutex errorMutex;
    QStringList errors;
    auto record = [&](const QString& e) {
        std::lock_guard lock(errorMutex);
        errors.push_back(e);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // 8 threads each make 1000 single-row writes, 8000 commits contending for the one writer.
        // A DatabaseError is recorded instead of rethrown, so the thread ends and every failure is
        // reported together.
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < kRowsEach; ++i)
                    pool->write(
                        [&](Connection& c) { insert(c, QStringLiteral("%1-%2").arg(t).arg(i)); });
            } catch (const DatabaseError& e) {
                record(e.description() + QStringLiteral(" in ") + e.sql());
            }
        });
    }
    // Readers poll meanwhile: each sees committed states that never go back.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            qint64 last = 0;
            try {
                while (writing.load()) {
                    const qint64 now = pool->read([](Connection& c) {
                        return c.queryValue(QStringLiteral("SELECT MAX(id) FROM t"))->toInt64();
                    });
                    // Rows are never deleted, so MAX(id) only grows with commits; a smaller value
                    // would mean a reader saw an older snapshot than before.
                    if (now < last) record(QStringLiteral("a reader went back in time"));
                    last = now;
                }
            } catch (const DatabaseError& e) {
                record(e.description());
            }
        });
    }
    for (auto& t : threads) t.join();
    // This flag is cleared only after every writer has joined, so the readers keep polling through
    // the whole run.
    writing = false;
    for (auto& r : readers) r.join();

    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rowCount(), kThreads * kRowsEach);
}

TEST_F(DatabasePoolTest, AThrowingWriteLeavesNothingAndTheWriterStaysUsable) {
    struct Case {
        const char* name;
        std::function<void(Connection&)> body;
        bool databaseError;
    };
    const std::vector<Case> cases = {
        {"closure throws",
         [](Connection& c) {
             insert(c, QStringLiteral("a"));
             insert(c, QStringLiteral("b"));
             throw std::runtime_error("closure failed");
         },
         false},
        {"statement fails",
         [](Connection& c) {
             insert(c, QStringLiteral("a"));
             // The first insert of the transaction took id 1, so this one breaks the primary key.
             // After rollback both rows are gone, and id 1 is free again for the next case.
             c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (1, 'duplicate')"));
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.databaseError)
            EXPECT_THROW(pool->write(k.body), DatabaseError);
        else
            EXPECT_THROW(pool->write(k.body), std::runtime_error);
        EXPECT_EQ(rowCount(), 0);
        // After the throw, the writer must no longer report an open transaction.
        EXPECT_FALSE(
            pool->writeWithoutTransaction([](Connection& c) { return c.inTransaction(); }));
    }
    pool->write([](Connection& c) { insert(c, QStringLiteral("after")); });
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(DatabasePoolTest, WritesAndReadsReturnTheClosureResult) {
    // The closure's return type passes through write and read, qint64 here and QString below; both
    // closures run inside a transaction, the read as well.
    const qint64 id = pool->write([](Connection& c) {
        EXPECT_TRUE(c.inTransaction());
        insert(c, QStringLiteral("v"));
        return c.lastInsertRowId();
    });
    const QString v = pool->read([&](Connection& c) {
        EXPECT_TRUE(c.inTransaction());
        return c.queryValue(QStringLiteral("SELECT v FROM t WHERE id = ?"), {id})->toText();
    });
    EXPECT_EQ(v, QStringLiteral("v"));
}

TEST_F(DatabasePoolTest, VacuumRunsOnlyOutsideATransaction) {
    // SQLite refuses VACUUM inside a transaction, so it fails inside write but succeeds through
    // writeWithoutTransaction.
    EXPECT_THROW(pool->write([](Connection& c) { c.execute(QStringLiteral("VACUUM")); }),
                 DatabaseError);
    EXPECT_NO_THROW(pool->writeWithoutTransaction([](Connection& c) {
        EXPECT_FALSE(c.inTransaction());
        c.execute(QStringLiteral("VACUUM"));
    }));
}

TEST_F(DatabasePoolTest, AWriteInsideAWriteThrowsInsteadOfWaitingForItself) {
    try {
        pool->write([&](Connection& c) {
            insert(c, QStringLiteral("outer"));
            // The inner write asks for the writer this thread already holds. The test expects
            // SQLITE_MISUSE instead of a deadlock, and the outer write's rollback leaves no row.
            pool->write([](Connection& inner) { insert(inner, QStringLiteral("inner")); });
        });
        FAIL() << "nested write did not throw";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_MISUSE);
    }
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(DatabasePoolTest, AStatementLeftSteppingDoesNotPinAnOldSnapshot) {
    pool->write([](Connection& c) {
        insert(c, QStringLiteral("a"));
        insert(c, QStringLiteral("b"));
    });
    pool->read([](Connection& c) {
        // step() leaves the SELECT part-way through its result when the read ends; the later write
        // and count must still see all three rows.
        ASSERT_TRUE(c.cached(QStringLiteral("SELECT v FROM t")).step());  // never finished
    });
    pool->write([](Connection& c) { insert(c, QStringLiteral("c")); });
    EXPECT_EQ(rowCount(), 3);
}

TEST_F(DatabasePoolTest, ConnectionsCarryTheSettings) {
    pool->writeWithoutTransaction([](Connection& c) {
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA journal_mode"))->toText(),
                  QStringLiteral("wal"));
        // A synchronous value of 1 is NORMAL. The writer's 100 ms busy_timeout makes a locked file
        // fail quickly (see the last test), while readers wait up to 10 s.
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA synchronous"))->toInt64(), 1);  // NORMAL
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA foreign_keys"))->toInt64(), 1);
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA busy_timeout"))->toInt64(), 100);
    });
    pool->read([](Connection& c) {
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA synchronous"))->toInt64(), 1);
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA foreign_keys"))->toInt64(), 1);
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA busy_timeout"))->toInt64(), 10'000);
        try {
            // Readers are read-only connections, so an insert through one must fail with
            // SQLITE_READONLY.
            insert(c, QStringLiteral("from a reader"));
            ADD_FAILURE() << "a reader wrote";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.resultCode(), SQLITE_READONLY);
        }
    });
}

TEST_F(DatabasePoolTest, ReadersAreReusedAndLimitedInNumber) {
    pool.reset();
    // With this configuration the test expects at most 2 reader connections, while six threads
    // each ask for one.
    pool = std::make_unique<DatabasePool>(path, PoolConfiguration{2, 10'000});

    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int mostInside = 0;
    bool gateOpen = false;
    std::set<Connection*> used;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            pool->read([&](Connection& c) {
                std::unique_lock lock(mutex);
                used.insert(&c);
                mostInside = std::max(mostInside, ++inside);
                changed.notify_all();
                // Each reader keeps its connection until the gate opens, and the gate opens only
                // once 2 are inside. The other four must wait for a free connection, which keeps
                // mostInside at 2 and used at 2.
                changed.wait(lock, [&] { return gateOpen; });
                --inside;
            });
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside == 2; });
        gateOpen = true;
        changed.notify_all();
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(mostInside, 2);
    EXPECT_EQ(used.size(), 2u);
    // Two reads in a row get the same connection back.
    Connection* first = pool->read([](Connection& c) { return &c; });
    EXPECT_EQ(pool->read([](Connection& c) { return &c; }), first);
}

TEST_F(DatabasePoolTest, AWriteFailsQuicklyWhileAnotherProgramWrites) {
    RawConnection other(path);
    // The other connection holds the write lock, so the pool's write gives up after its short busy
    // timeout with SQLITE_BUSY instead of waiting.
    other.exec("BEGIN IMMEDIATE");
    try {
        pool->write([](Connection& c) { insert(c, QStringLiteral("x")); });
        FAIL() << "write did not fail";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_BUSY);
    }
    other.exec("ROLLBACK");
    // Once the lock is released, the same write succeeds.
    EXPECT_NO_THROW(pool->write([](Connection& c) { insert(c, QStringLiteral("x")); }));
}

}  // namespace

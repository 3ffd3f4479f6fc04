#pragma once

#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/WalCheckpointer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvantile::db {

struct PoolConfiguration {
    int maximumReaderCount = 5;
    // Readers wait this long on a lock held by another process.
    int readerBusyTimeoutMs = 10'000;
    // The writer gives up almost at once (SQLITE_BUSY) when another program
    // holds the write lock. It still waits this little: our own readers take
    // the WAL write lock for a moment when they catch the WAL index while a
    // commit rewrites it, and a write must not fail because of that.
    int writerBusyTimeoutMs = 100;
    // The writer never checkpoints as part of a commit. A connection of the
    // pool's own folds the log into the file once it passes this size, or once
    // no commit came for idleCheckpointDelayMs.
    qint64 checkpointThresholdBytes = 4 * 1024 * 1024;
    int idleCheckpointDelayMs = 1'000;
    // SQLite starts the log over at a commit whose transaction began with
    // every frame already copied, which writes coming back to back never give
    // it: the copy of one commit is still running when the next write begins.
    // So a write that finds the log past this size (and past the threshold)
    // first waits, at most catchUpTimeoutMs, for the checkpoint of the last
    // commit to end; its own commit then starts the log over, at the cost of
    // the part of one checkpoint that the caller's pause did not cover.
    // That part ends with the checkpoint's file syncs, some 30 ms or more
    // whatever the log's size, so the wait comes late: a pulled page of 500
    // items adds about 4 MB to the log, and pages written back to back wait
    // once in some two dozen instead of once in four. A write with a pause
    // before it (a pull's next request) finds the log copied and never waits.
    qint64 catchUpLogBytes = 96 * 1024 * 1024;
    int catchUpTimeoutMs = 1'000;
    // The log's bound: when a commit leaves it larger than half of this (the
    // checkpoints could not copy it, say because a reader kept an old
    // snapshot), the writer empties it before the write returns, so that the
    // next write (smaller than the other half) keeps the file below the bound.
    // Half of it lies above catchUpLogBytes, so writes that merely come
    // quickly never reach it. When the log starts over after a quiet moment,
    // its file is cut back to the threshold (see sizeLogFile).
    qint64 walSizeLimitBytes = 256 * 1024 * 1024;
};

// One writer connection and up to `maximumReaderCount` read-only readers on one
// database file, in WAL mode ("PRAGMA journal_mode = WAL",
// "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON" on every
// connection).
//
// read(): the closure runs on a reader inside one read transaction, so it sees
// one committed snapshot; a write in progress is invisible until it commits.
// write(): writes are serialised; the closure runs inside one IMMEDIATE
// transaction that commits when it returns and rolls back when it throws.
// writeWithoutTransaction(): the writer, no transaction (VACUUM).
// A write started inside another write on the same thread throws DatabaseError
// (it would wait for itself forever). Any number of threads may call read()
// and write() at the same time; a write does not wait for reads to finish.
//
// A commit never copies the log into the file: a connection and thread of the
// pool's own do that. A write waits for that copy only when the log has grown
// large, and the writer copies it itself only when the log reaches its bound
// (see PoolConfiguration).
//
// Opening never truncates or replaces an existing file: a file that is not a
// database, a newer format or a permission problem is reported as DatabaseError.
// The database file and its -wal/-shm companions are kept 0600.
//
// Once a read or a write has found the file damaged (SQLITE_CORRUPT or
// SQLITE_NOTADB), the pool writes nothing more into it or its log: every
// later write throws that the file is damaged, no checkpoint copies the log
// into it, and closing leaves both as they are. The user is told to replace
// the file from a backup; what was written into it meanwhile would be lost
// with it, or would stand between the backup and what it held.
class DatabasePool {
public:
    explicit DatabasePool(const QString& path, PoolConfiguration configuration = {});
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    template <typename F>
    auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
        Lease lease = acquireReader();
        try {
            return runInTransaction(*lease.connection, QStringLiteral("BEGIN DEFERRED"),
                                    std::forward<F>(body), true);
        } catch (const DatabaseError& error) {
            noteFailure(error);
            throw;
        }
    }

    template <typename F>
    auto write(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLock lock(*this);
        refuseIfDamaged();
        catchUpLog();
        sizeLogFile();
        WriteEnd end(*this);
        auto opened = [this, &body](Connection& c) -> std::invoke_result_t<F, Connection&> {
            if (m_writeOpening) m_writeOpening(c);
            return body(c);
        };
        try {
            return runInTransaction(*m_writer, QStringLiteral("BEGIN IMMEDIATE"), opened, false);
        } catch (const DatabaseError& error) {
            noteFailure(error);
            throw;
        }
    }

    template <typename F>
    auto writeWithoutTransaction(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLock lock(*this);
        refuseIfDamaged();
        WriteEnd end(*this);
        try {
            return body(*m_writer);
        } catch (const DatabaseError& error) {
            noteFailure(error);
            throw;
        }
    }

    // Runs `body` on the writer outside any write, to set it up (functions,
    // temporary triggers) before the first write relies on it.
    template <typename F>
    void configureWriter(F&& body) {
        WriterLock lock(*this);
        body(*m_writer);
    }

    // Runs `opening` at the start of every write() from now on, inside its
    // transaction and before the write's own statements: what it writes
    // commits with them or not at all. For a value the file must hold
    // before anything a write brings may land in it; `opening` itself
    // decides when there is nothing left to do. A throw fails the write.
    template <typename F>
    void setWriteOpening(F&& opening) {
        WriterLock lock(*this);
        m_writeOpening = std::forward<F>(opening);
    }

    // The write-ahead log's size after the last commit.
    qint64 logBytes() const { return m_checkpointer->logBytes(); }
    // Checkpoints the pool's own connection has run so far, and a bounded wait
    // for one that started after the last commit.
    std::uint64_t completedCheckpoints() const { return m_checkpointer->completedCheckpoints(); }
    bool waitForCheckpointAfterLastCommit(std::chrono::milliseconds timeout) const {
        return m_checkpointer->waitForCheckpointAfterLastCommit(timeout);
    }

    // Time threads have held the writer, in total since the pool opened: what
    // every other write had to wait for.
    qint64 writerHeldNanoseconds() const { return m_writerHeldNs.load(); }

private:
    // Holds the writer for one thread; refuses a second hold by the same thread.
    class WriterLock {
    public:
        explicit WriterLock(DatabasePool& pool);
        ~WriterLock();
        WriterLock(const WriterLock&) = delete;
        WriterLock& operator=(const WriterLock&) = delete;

    private:
        DatabasePool& m_pool;
        std::chrono::steady_clock::time_point m_since;
    };

    // Keeps the log within its bound once a write ends, however it ended.
    class WriteEnd {
    public:
        explicit WriteEnd(DatabasePool& pool) : m_pool(pool) {}
        ~WriteEnd() { m_pool.limitLog(); }
        WriteEnd(const WriteEnd&) = delete;
        WriteEnd& operator=(const WriteEnd&) = delete;

    private:
        DatabasePool& m_pool;
    };

    static int walCommitted(void* pool, sqlite3* db, const char* name, int frames);
    // Stops all writing into the file once `error` says it is damaged.
    void noteFailure(const DatabaseError& error) noexcept;
    // Throws, inside a write, when the file was found damaged.
    void refuseIfDamaged() const;
    void catchUpLog() const noexcept;
    void sizeLogFile() noexcept;
    void limitLog() noexcept;

    struct Lease {
        DatabasePool* pool = nullptr;
        Connection* connection = nullptr;
        Lease() = default;
        Lease(DatabasePool* p, Connection* c) : pool(p), connection(c) {}
        Lease(Lease&& o) noexcept : pool(o.pool), connection(o.connection) { o.pool = nullptr; }
        ~Lease();
    };

    Lease acquireReader();
    void releaseReader(Connection* connection);

    template <typename F>
    static auto runInTransaction(Connection& c, const QString& begin, F&& body, bool readOnly)
        -> std::invoke_result_t<F, Connection&> {
        static_assert(!std::is_reference_v<std::invoke_result_t<F, Connection&>>,
                      "a database closure returns a value; nothing of it outlives the closure");
        c.cached(begin).execute();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                body(c);
                finish(c, readOnly);
            } else {
                auto result = body(c);
                finish(c, readOnly);
                return result;
            }
        } catch (...) {
            rollback(c);
            throw;
        }
    }
    static void finish(Connection& c, bool readOnly);
    static void rollback(Connection& c) noexcept;

    QString m_path;
    PoolConfiguration m_configuration;
    std::mutex m_writerMutex;
    std::atomic<std::thread::id> m_writerThread{};
    std::atomic<qint64> m_writerHeldNs{0};
    std::unique_ptr<Connection> m_writer;
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    qint64 m_logFileLimit = -1;  // the writer's journal_size_limit
    std::atomic<bool> m_damaged{false};
    // Guarded by the writer's lock.
    std::function<void(Connection&)> m_writeOpening;

    std::mutex m_readerMutex;
    std::condition_variable m_readerAvailable;
    std::vector<std::unique_ptr<Connection>> m_readers;  // all readers ever opened
    std::vector<Connection*> m_idleReaders;
    int m_openingReaders = 0;  // slots taken by readers being opened right now
};

}  // namespace corvantile::db

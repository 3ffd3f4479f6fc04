#pragma once

#include "Platform/Database/Connection.h"

#include <QString>

#include <atomic>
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
// Opening never truncates or replaces an existing file: a file that is not a
// database, a newer format or a permission problem is reported as DatabaseError.
// The database file and its -wal/-shm companions are kept 0600.
class DatabasePool {
public:
    explicit DatabasePool(const QString& path, PoolConfiguration configuration = {});
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    template <typename F>
    auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
        Lease lease = acquireReader();
        return runInTransaction(*lease.connection, QStringLiteral("BEGIN DEFERRED"),
                                std::forward<F>(body), true);
    }

    template <typename F>
    auto write(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLock lock(*this);
        return runInTransaction(*m_writer, QStringLiteral("BEGIN IMMEDIATE"), std::forward<F>(body),
                                false);
    }

    template <typename F>
    auto writeWithoutTransaction(F&& body) -> std::invoke_result_t<F, Connection&> {
        WriterLock lock(*this);
        return body(*m_writer);
    }

    const QString& path() const { return m_path; }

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
    };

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
    std::unique_ptr<Connection> m_writer;

    std::mutex m_readerMutex;
    std::condition_variable m_readerAvailable;
    std::vector<std::unique_ptr<Connection>> m_readers;  // all readers ever opened
    std::vector<Connection*> m_idleReaders;
    int m_openingReaders = 0;  // slots taken by readers being opened right now
};

}  // namespace corvantile::db

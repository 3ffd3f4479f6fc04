#include "Platform/Database/DatabasePool.h"

#include "Platform/Database/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>

namespace corvantile::db {

DatabasePool::DatabasePool(const QString& path, PoolConfiguration configuration)
    : m_path(path), m_configuration(configuration) {
    m_configuration.maximumReaderCount = std::max(1, m_configuration.maximumReaderCount);
    m_configuration.readerBusyTimeoutMs = std::max(0, m_configuration.readerBusyTimeoutMs);
    m_configuration.writerBusyTimeoutMs = std::max(0, m_configuration.writerBusyTimeoutMs);
    // The writer opens first: it creates the file, checks it and turns on WAL,
    // which readers rely on to run beside a write.
    m_writer = std::make_unique<Connection>(path, false, m_configuration.writerBusyTimeoutMs);
}

DatabasePool::~DatabasePool() {
    // Readers close first, so the writer is the last connection and folds the
    // write-ahead log back into the file.
    m_idleReaders.clear();
    m_readers.clear();
    m_writer.reset();
}

DatabasePool::WriterLock::WriterLock(DatabasePool& pool) : m_pool(pool) {
    if (m_pool.m_writerThread.load() == std::this_thread::get_id()) {
        throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE,
                            QStringLiteral("a write cannot start inside another write"));
    }
    m_pool.m_writerMutex.lock();
    m_pool.m_writerThread.store(std::this_thread::get_id());
}

DatabasePool::WriterLock::~WriterLock() {
    m_pool.m_writerThread.store(std::thread::id());
    m_pool.m_writerMutex.unlock();
}

DatabasePool::Lease::~Lease() {
    if (pool) pool->releaseReader(connection);
}

DatabasePool::Lease DatabasePool::acquireReader() {
    std::unique_lock lock(m_readerMutex);
    for (;;) {
        if (!m_idleReaders.empty()) {
            Connection* reader = m_idleReaders.back();
            m_idleReaders.pop_back();
            return Lease(this, reader);
        }
        if (int(m_readers.size()) + m_openingReaders < m_configuration.maximumReaderCount) break;
        m_readerAvailable.wait(lock);
    }
    // Open a new reader outside the lock: opening touches the file and may wait
    // on another process's lock, and other threads should not wait for that.
    ++m_openingReaders;
    lock.unlock();
    std::unique_ptr<Connection> reader;
    try {
        reader = std::make_unique<Connection>(m_path, true, m_configuration.readerBusyTimeoutMs);
    } catch (...) {
        lock.lock();
        --m_openingReaders;
        m_readerAvailable.notify_one();
        throw;
    }
    lock.lock();
    --m_openingReaders;
    Connection* raw = reader.get();
    m_readers.push_back(std::move(reader));
    return Lease(this, raw);
}

void DatabasePool::releaseReader(Connection* connection) {
    {
        std::lock_guard lock(m_readerMutex);
        m_idleReaders.push_back(connection);
    }
    m_readerAvailable.notify_one();
}

void DatabasePool::finish(Connection& c, bool readOnly) {
    // A statement left stepping would keep the read open past the commit.
    c.resetActiveStatements();
    (void)readOnly;  // a read ends its snapshot the same way
    c.cached(QStringLiteral("COMMIT")).execute();
}

void DatabasePool::rollback(Connection& c) noexcept {
    c.resetActiveStatements();
    if (!c.inTransaction()) return;  // e.g. SQLite rolled back already (SQLITE_FULL)
    try {
        c.cached(QStringLiteral("ROLLBACK")).execute();
    } catch (...) {
        // Nothing more can be done; the closure's own error is what the caller sees.
    }
}

}  // namespace corvantile::db

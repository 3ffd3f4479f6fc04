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
    m_configuration.catchUpTimeoutMs = std::max(0, m_configuration.catchUpTimeoutMs);
    m_configuration.idleCheckpointDelayMs = std::max(0, m_configuration.idleCheckpointDelayMs);
    // The writer opens first: it creates the file, checks it and turns on WAL,
    // which readers rely on to run beside a write.
    m_writer = std::make_unique<Connection>(path, false, m_configuration.writerBusyTimeoutMs);
    // Commits only append to the log; the checkpointer's own connection folds
    // it into the file. How far the log file is cut back when the log starts
    // over is set before each write (sizeLogFile).
    m_writer->queryValue(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
    const int pageSize = int(
        m_writer->queryValue(QStringLiteral("PRAGMA page_size")).value_or(SqlValue()).toInt64());
    WalCheckpointer::Settings settings;
    settings.thresholdBytes = m_configuration.checkpointThresholdBytes;
    settings.idleDelay = std::chrono::milliseconds(m_configuration.idleCheckpointDelayMs);
    settings.busyTimeoutMs = m_configuration.writerBusyTimeoutMs;
    m_checkpointer = std::make_unique<WalCheckpointer>(path, settings, std::max(pageSize, 512));
    // Replaces SQLite's own automatic checkpoint hook (turned off above).
    sqlite3_wal_hook(m_writer->handle(), &DatabasePool::walCommitted, this);
    sizeLogFile();
}

DatabasePool::~DatabasePool() {
    // Readers and the checkpointer close first, so the writer is the last
    // connection and folds the write-ahead log back into the file, unless
    // the file was found damaged: then file and log stay as they are.
    m_idleReaders.clear();
    m_readers.clear();
    m_checkpointer.reset();
    sqlite3_wal_hook(m_writer->handle(), nullptr, nullptr);
    if (m_damaged.load())
        sqlite3_db_config(m_writer->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_writer.reset();
}

void DatabasePool::noteFailure(const DatabaseError& error) noexcept {
    const int code = error.resultCode() & 0xff;
    if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) return;
    if (m_damaged.exchange(true)) return;
    // Returns once a copy in progress has ended: after this, nothing of the
    // log reaches the file.
    m_checkpointer->halt();
}

void DatabasePool::refuseIfDamaged() const {
    if (!m_damaged.load()) return;
    throw DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT,
                        QStringLiteral("the file is damaged; nothing more is written to it"));
}

int DatabasePool::walCommitted(void* pool, sqlite3*, const char*, int frames) {
    static_cast<DatabasePool*>(pool)->m_checkpointer->committed(frames);
    return SQLITE_OK;
}

void DatabasePool::catchUpLog() const noexcept {
    const qint64 from =
        std::max(m_configuration.catchUpLogBytes, m_configuration.checkpointThresholdBytes);
    if (m_checkpointer->logBytes() <= from) return;
    // A reader holding an old snapshot lets the checkpoint copy only part of
    // the log; the log then goes on growing until limitLog() steps in.
    m_checkpointer->waitForCheckpointAfterLastCommit(
        std::chrono::milliseconds(m_configuration.catchUpTimeoutMs));
}

void DatabasePool::sizeLogFile() noexcept {
    // The first commit after the log starts over cuts the log file back to
    // journal_size_limit, so that a burst of writes leaves no large file
    // behind. Cutting a file of many megabytes frees its cached pages and
    // waits for those still being written out: some 30 ms and more, paid by
    // that commit. Writes that come while the store is busy keep the file
    // and write over it; the first write after a quiet moment cuts it back.
    const bool busy = m_checkpointer->sinceLastCommit() <
                      std::chrono::milliseconds(m_configuration.idleCheckpointDelayMs);
    const qint64 limit = std::max<qint64>(
        busy ? m_configuration.walSizeLimitBytes : m_configuration.checkpointThresholdBytes, 0);
    if (limit == m_logFileLimit) return;
    try {
        m_writer->queryValue(QStringLiteral("PRAGMA journal_size_limit = %1").arg(limit));
        m_logFileLimit = limit;
    } catch (const DatabaseError&) {
        // The limit in place stays; the next write tries again.
    }
}

void DatabasePool::limitLog() noexcept {
    if (m_checkpointer->logBytes() <= m_configuration.walSizeLimitBytes / 2) return;
    // A reader holding an old snapshot makes this fail; the next write tries again.
    m_checkpointer->truncate(m_writer->handle());
}

DatabasePool::WriterLock::WriterLock(DatabasePool& pool) : m_pool(pool) {
    if (m_pool.m_writerThread.load() == std::this_thread::get_id()) {
        throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE,
                            QStringLiteral("a write cannot start inside another write"));
    }
    m_pool.m_writerMutex.lock();
    m_pool.m_writerThread.store(std::this_thread::get_id());
    m_since = std::chrono::steady_clock::now();
}

DatabasePool::WriterLock::~WriterLock() {
    m_pool.m_writerHeldNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - m_since)
                                 .count();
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

/*
 * Runs passive checkpoints of the write-ahead log on a background thread that is woken by commit
 * reports. committed() records the log's frame count and time under m_mutex. run() then waits
 * until the estimated log size reaches the threshold or idleDelay has passed since the last
 * commit, and checkpoints with m_mutex released. m_checkpointMutex keeps the thread's checkpoint,
 * the writer's truncate() and halt() from overlapping. Commit and checkpoint counters let a caller
 * wait for a checkpoint that started after its commit.
 */
#include "Platform/Database/WalCheckpointer.h"

#include "Platform/Database/Connection.h"

#include <sqlite3.h>

namespace corvantile::db {

namespace {

// The log's header before its first frame.
constexpr qint64 kWalHeaderBytes = 32;
// Each frame is one page behind a header of its own.
constexpr qint64 kFrameHeaderBytes = 24;

}  // namespace

WalCheckpointer::WalCheckpointer(const QString& path, Settings settings, int pageSize)
    : m_settings(settings),
      m_frameBytes(qint64(pageSize) + kFrameHeaderBytes),
      m_connection(std::make_unique<Connection>(path, false, settings.busyTimeoutMs)),
      m_thread([this] { run(); }) {}

// m_stopping is set under the lock before the notify, so run() either sees it before waiting or is
// woken from its wait; join() lets a running checkpoint end before the connection is destroyed.
WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WalCheckpointer::committed(int frames) {
    {
        std::lock_guard lock(m_mutex);
        m_frames = frames;
        m_uncopiedCommits = true;
        ++m_commits;
        m_lastCommit = std::chrono::steady_clock::now();
    }
    m_changed.notify_all();
}

// With a 4096-byte page a frame is 4120 bytes, so 10 frames give 32 + 41200 = 41232 bytes; an
// empty log counts as 0, header left out.
qint64 WalCheckpointer::bytesOfFrames(int frames) const {
    return frames > 0 ? kWalHeaderBytes + qint64(frames) * m_frameBytes : 0;
}

std::chrono::steady_clock::duration WalCheckpointer::sinceLastCommit() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::steady_clock::now() - m_lastCommit;
}

qint64 WalCheckpointer::logBytes() const {
    std::lock_guard lock(m_mutex);
    return bytesOfFrames(m_frames);
}

void WalCheckpointer::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_uncopiedCommits) {
            m_changed.wait(lock);
            continue;
        }
        // Below the threshold the log waits for a quiet moment: folding it
        // after every small commit would cost a file sync each.
        if (bytesOfFrames(m_frames) < m_settings.thresholdBytes) {
            const auto quietAt = m_lastCommit + m_settings.idleDelay;
            if (std::chrono::steady_clock::now() < quietAt) {
                m_changed.wait_until(lock, quietAt);
                continue;
            }
        }
        m_uncopiedCommits = false;
        // Only commits made before this checkpoint starts count as covered; a commit during the
        // copy sets m_uncopiedCommits again and brings another round, and committed() never waits
        // for the copy since the lock is released.
        const std::uint64_t commits = m_commits;
        lock.unlock();
        checkpointOnce();
        lock.lock();
        ++m_completed;
        m_commitsCheckpointed = commits;
        m_changed.notify_all();
    }
}

void WalCheckpointer::checkpointOnce() {
    std::lock_guard checkpointing(m_checkpointMutex);
    if (m_halted) return;
    int logFrames = 0;
    int copiedFrames = 0;
    // A busy or failed checkpoint changes nothing: the frames stay in the log
    // and the next commit asks again.
    sqlite3_wal_checkpoint_v2(m_connection->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                              &copiedFrames);
}

bool WalCheckpointer::truncate(sqlite3* writer) {
    std::lock_guard checkpointing(m_checkpointMutex);
    if (m_halted) return false;
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(writer, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                             &copiedFrames);
    if (rc != SQLITE_OK) return false;
    // m_mutex is taken inside m_checkpointMutex here, while run() releases m_mutex before
    // checkpointOnce() takes m_checkpointMutex, so neither waits on the other crosswise; clearing
    // the count stops the thread from folding a log just emptied.
    std::lock_guard lock(m_mutex);
    m_frames = 0;
    m_uncopiedCommits = false;
    return true;
}

void WalCheckpointer::halt() {
    std::lock_guard checkpointing(m_checkpointMutex);
    m_halted = true;
}

std::uint64_t WalCheckpointer::completedCheckpoints() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

bool WalCheckpointer::waitForCheckpointAfterLastCommit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    const std::uint64_t commits = m_commits;
    // Example: with 5 commits so far, a checkpoint that started after commit 4 records 4 and the
    // wait goes on; the next one records 5 and it returns true. False on timeout.
    return m_changed.wait_for(lock, timeout, [&] { return m_commitsCheckpointed >= commits; });
}

}  // namespace corvantile::db

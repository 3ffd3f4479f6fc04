#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace corvantile::db {

class Connection;

// Folds the write-ahead log back into the database file away from the
// writer. A commit only appends to the log; copying its pages into the file
// (and the fsync that goes with it) is what made a large commit slow. This
// runs that copy as a passive checkpoint on a connection of its own, on a
// thread of its own, once the log has grown past a threshold or the store has
// had no commit for a short while. A passive checkpoint never waits for
// readers or the writer: whatever it cannot copy now it copies next time.
class WalCheckpointer {
public:
    struct Settings {
        qint64 thresholdBytes = 0;               // log size from which a checkpoint starts at once
        std::chrono::milliseconds idleDelay{0};  // quiet time after which any log is folded
        int busyTimeoutMs = 0;                   // of the checkpointer's connection
    };

    // Opens the connection on `path` (already in WAL mode) and starts the thread.
    WalCheckpointer(const QString& path, Settings settings, int pageSize);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // A commit left `frames` frames in the log (called from the commit itself).
    void committed(int frames);

    // The time since the last commit (a long time before the first).
    std::chrono::steady_clock::duration sinceLastCommit() const;

    // The log's size after the last commit, header included.
    qint64 logBytes() const;
    qint64 bytesOfFrames(int frames) const;

    // Copies the whole log into the file and empties it, on `writer`, waiting
    // for a checkpoint in progress here to end first. Used by the writer when
    // the log has grown too large for passive checkpoints to keep up. Returns
    // whether the log is now empty.
    bool truncate(sqlite3* writer);

    // Copies nothing more into the file from now on, neither here nor in
    // truncate(); returns once a copy in progress has ended.
    void halt();

    // Checkpoints run so far (finished, whatever they could copy).
    std::uint64_t completedCheckpoints() const;
    // Waits, at most `timeout`, until a checkpoint has run that started after
    // the last commit so far.
    bool waitForCheckpointAfterLastCommit(std::chrono::milliseconds timeout) const;

private:
    void run();
    void checkpointOnce();

    const Settings m_settings;
    const qint64 m_frameBytes;
    std::unique_ptr<Connection> m_connection;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_uncopiedCommits = false;  // a commit since the last checkpoint
    int m_frames = 0;
    std::chrono::steady_clock::time_point m_lastCommit;
    std::uint64_t m_completed = 0;
    std::uint64_t m_commits = 0;
    std::uint64_t m_commitsCheckpointed = 0;  // commits before the last checkpoint's start

    // One checkpoint at a time, whichever connection runs it.
    std::mutex m_checkpointMutex;
    bool m_halted = false;  // guarded by m_checkpointMutex
    std::thread m_thread;
};

}  // namespace corvantile::db

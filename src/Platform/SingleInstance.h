#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace corvantile {

// One running program per user. The first process holds an exclusive lock on
// "corvantile.lock" in the user's runtime folder and listens on the local
// socket "corvantile.sock" beside it; a later process finds the lock taken,
// asks the first one to show itself over that socket and exits. Both files
// live in a folder only the user can enter, and the listener also checks the
// peer's user id.
//
// The lock is an flock(2) lock, so the kernel releases it when the holder
// exits, however it exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `directory` empty: runtimeDirectory().
    explicit SingleInstance(const QString& directory = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR (through QStandardPaths); without one, a private
    // per-user folder under the temporary directory (0700, owner checked).
    // Empty when no safe folder can be had.
    static QString runtimeDirectory();

    enum class Result {
        primary,      // this process is the running instance
        secondary,    // another instance holds the lock
        unavailable,  // no safe folder, or the lock or socket cannot be made
    };

    // Becomes the running instance: takes the lock, waiting up to `waitMs`
    // for a previous instance to let go (a relaunch waits for the process
    // that started it), then listens for requests.
    Result acquire(int waitMs = 0);
    bool isPrimary() const { return m_lockFd >= 0; }

    // From a process that did not get the lock: asks the running instance to
    // show itself. True once the running instance confirmed the request.
    bool requestShow(int timeoutMs = 2000);

    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later start asked this instance to show itself.
    void showRequested();

private:
    enum class LockState { locked, busy, failed };
    LockState tryLock();
    bool listen();
    void handleConnection();
    void handleRequest(QLocalSocket* socket);

    QString m_directory;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

}  // namespace corvantile

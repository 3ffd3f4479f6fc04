/*
 * Keeps one running copy of the program per user. acquire() makes sure the folder is private, then
 * tries a non-blocking flock on the lock file every 25 ms until the wait runs out; the process
 * that gets the lock starts listening on the socket beside it. A later process calls
 * requestShow(), which sends "show\n" and waits for "ok\n". The running copy answers only peers
 * with its own user id and emits showRequested. The lock descriptor and the server live as long as
 * this object.
 */
#include "Platform/SingleInstance.h"

#include "Platform/AppDataFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvantile {

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "ok\n";
constexpr int kLockPollMs = 25;
constexpr int kRequestTimeoutMs = 2000;
// A request must end in a newline within this many bytes; a peer that sends more without one is
// aborted.
constexpr qint64 kMaxRequestBytes = 64;

// A folder that is ours alone: a real folder (no symlink), owned by us, with
// no access for anyone else. Made 0700 when missing.
bool ensurePrivateFolder(const QString& path) {
    try {
        AppDataFolder::ensurePrivateDirectory(path);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The kernel reports the peer's user id (SO_PEERCRED). A socket without a descriptor, or a failed
// query, counts as another user.
bool peerIsSameUser(QLocalSocket* socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

}  // namespace

// The default folder can itself be empty, and then acquire() returns unavailable and requestShow()
// returns false.
SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent), m_directory(directory.isEmpty() ? runtimeDirectory() : directory) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    // flock belongs to the open descriptor, so closing it lets a waiting process take over.
    if (m_lockFd >= 0) ::close(m_lockFd);  // also releases the lock
}

QString SingleInstance::runtimeDirectory() {
    // QStandardPaths is asked only when XDG_RUNTIME_DIR is set; otherwise, for uid 1000, the
    // folder is <temp>/corvantile-runtime-1000.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty() && ensurePrivateFolder(runtime)) return runtime;
    }
    const QString fallback =
        QDir::tempPath() + QStringLiteral("/corvantile-runtime-") + QString::number(::getuid());
    return ensurePrivateFolder(fallback) ? fallback : QString();
}

QString SingleInstance::lockPath() const {
    return m_directory + QStringLiteral("/corvantile.lock");
}

QString SingleInstance::socketPath() const {
    return m_directory + QStringLiteral("/corvantile.sock");
}

SingleInstance::Result SingleInstance::acquire(int waitMs) {
    // Calling it again on the running copy neither locks again nor starts a second server.
    if (isPrimary()) return Result::primary;
    if (m_directory.isEmpty() || !ensurePrivateFolder(m_directory)) return Result::unavailable;
    // The lock is always tried at least once. With waitMs 0 a busy lock gives secondary at once;
    // with 100 it is tried about five times, 25 ms apart.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        const LockState state = tryLock();
        if (state == LockState::failed) return Result::unavailable;
        // If the socket cannot be made, listen() has already dropped the lock.
        if (state == LockState::locked) return listen() ? Result::primary : Result::unavailable;
        if (deadline.hasExpired()) return Result::secondary;
        QThread::msleep(kLockPollMs);
    }
}

SingleInstance::LockState SingleInstance::tryLock() {
    const QByteArray path = QFile::encodeName(lockPath());
    // O_NOFOLLOW refuses a symlink at the lock path, and O_CLOEXEC keeps a program started from
    // here from holding the lock on.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return LockState::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close() can change it. Only EWOULDBLOCK means another holder; any
        // other error is a failure.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? LockState::busy : LockState::failed;
    }
    m_lockFd = fd;
    return LockState::locked;
}

// The stale socket file is removed only while the lock is held, so the file of a live instance is
// never removed.
bool SingleInstance::listen() {
    // Holding the lock, any socket file left is from an instance that died.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
    if (m_server->listen(socketPath())) return true;
    delete m_server;
    m_server = nullptr;
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
}

void SingleInstance::handleConnection() {
    // One newConnection signal may stand for several connections, so all of them are taken.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection is dropped by the timer below, by a full request, or by an oversized one,
        // whichever comes first.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleRequest(socket); });
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes may have arrived before readyRead was connected, and no new signal would come for
        // them.
        if (socket->bytesAvailable() > 0) handleRequest(socket);
    }
}

void SingleInstance::handleRequest(QLocalSocket* socket) {
    // A partial line waits for more data until it goes over the limit.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequestBytes);
    // Any other line is answered only by disconnecting, with no signal.
    if (line == kShowRequest) {
        socket->write(kShowAnswer);
        // The reply is written before the slots run, so the caller gets its confirmation however
        // long they take.
        socket->flush();
        emit showRequested();
    }
    socket->disconnectFromServer();
}

bool SingleInstance::requestShow(int timeoutMs) {
    if (m_directory.isEmpty()) return false;
    // One deadline covers connecting, writing and reading together, so the whole exchange takes at
    // most timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    // The answer may come in pieces, so reading goes on until a full line is there or the deadline
    // passes.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine(kMaxRequestBytes) == kShowAnswer;
}

}  // namespace corvantile

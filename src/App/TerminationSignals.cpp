/*
 * Routes SIGTERM and SIGINT through a non-blocking Unix socket pair: the handler writes the signal
 * number as one byte, and a notifier on the main thread drains the other end. The sockets are
 * process-wide, so a second instance only logs, and its destructor does nothing.
 */
#include "App/TerminationSignals.h"

#include "Platform/SystemLog.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace corvantile {

namespace {

// [0] written by the handler, [1] read by the event loop.
int g_signalSockets[2] = {-1, -1};

void handleSignal(int signalNumber) {
    // errno is restored because write() may change it under the code the signal interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe only drops a repeated request.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
    errno = savedErrno;
}

bool install(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = &handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (g_signalSockets[0] >= 0) {
        SystemLog::log(QStringLiteral("Corvantile: termination signals already handled"));
        return;
    }
    // Non-blocking, so a full buffer makes the handler's write fail rather than hang inside the
    // handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) !=
        0) {
        g_signalSockets[0] = g_signalSockets[1] = -1;
        SystemLog::log(QStringLiteral("Corvantile: termination signals not handled"));
        return;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    if (!install(SIGTERM) || !install(SIGINT))
        SystemLog::log(QStringLiteral("Corvantile: termination signals not handled"));
}

TerminationSignals::~TerminationSignals() {
    // Default handlers come back before the sockets close, so no handler writes to a closed
    // descriptor.
    if (!m_notifier) return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    g_signalSockets[0] = g_signalSockets[1] = -1;
}

void TerminationSignals::readSignal() {
    // Reads until the non-blocking read fails, so several pending signals each emit once.
    unsigned char byte = 0;
    while (::read(g_signalSockets[1], &byte, 1) == 1) emit terminationRequested(int(byte));
}

}  // namespace corvantile

/*
 * Wraps a QWebSocket so that a coroutine can await its messages one by one. Signal handlers push
 * each text or binary message onto a queue and resume the single waiting receive(). An end of any
 * kind (a disconnection, a fatal error, the handshake timeout or close()) sets m_finished once and
 * wakes the waiter on a queued call. The first error and its text are kept for httpStatus() and
 * failureCode() after the end.
 */
#include "Account/Realtime/RealtimeSocket.h"

#include "Account/Network/URLError.h"

#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace corvantile {

namespace {

// How long a closed socket may wait for the server's answer to its close
// before it is deleted anyway.
constexpr int kCloseGraceMs = 2000;

}  // namespace

// Awaited as a named local (docs/coroutines.md).
struct RealtimeSocket::ReceiveAwaiter {
    RealtimeSocket* socket;

    // Ready at once when a message is queued or the socket has ended, so receive() never suspends
    // on a socket that will get nothing more.
    bool await_ready() const noexcept { return !socket->m_messages.empty() || socket->m_finished; }
    // Keeps a single handle, which is why receive() allows one caller at a time.
    void await_suspend(std::coroutine_handle<> handle) noexcept { socket->m_waiter = handle; }
    void await_resume() const noexcept {}
};

void RealtimeSocket::Deleter::operator()(RealtimeSocket* socket) const {
    if (!socket) return;
    // Once the waiter is dropped, no later message or end resumes the receive that was waiting.
    socket->m_waiter = {};
    // A socket that is not connected has no close frame to send, so it goes on the next pass of
    // the event loop.
    if (socket->m_socket.state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // Lets a close frame reach the server first.
    QObject::connect(&socket->m_socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Whichever comes first, the disconnection or the two-second grace, deletes it; the other is
    // dropped along with its context object.
    QTimer::singleShot(kCloseGraceMs, socket, &QObject::deleteLater);
}

RealtimeSocket::Owner RealtimeSocket::make(Clock& clock) {
    return Owner(new RealtimeSocket(clock));
}

RealtimeSocket::RealtimeSocket(Clock& clock) : m_clock(clock) {
    // Both limits are 1 MiB: a message over it is refused whether it comes in one frame or in
    // many.
    m_socket.setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingMessageBytes));
    m_socket.setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingMessageBytes));
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        // The handshake has finished: from now on httpStatus() answers 101, and the timeout does
        // nothing.
        m_upgraded = true;
        m_clock.cancel(m_handshakeTimer);
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { enqueue(text.toUtf8()); });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { enqueue(bytes); });
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                // Only the first error is kept, so a later error from the same failure cannot
                // replace the cause that failureCode() reports.
                if (!m_error) {
                    m_error = error;
                    m_errorString = m_socket.errorString();
                }
                // An error of an upgraded socket that still stands is not its end;
                // the disconnection that follows a real one is.
                if (m_socket.state() != QAbstractSocket::ConnectedState || !m_upgraded) fail();
            });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { fail(); });
}

RealtimeSocket::~RealtimeSocket() {
    m_clock.cancel(m_handshakeTimer);
    m_socket.disconnect(this);
}

void RealtimeSocket::open(const QNetworkRequest& request, const QSslConfiguration& ssl) {
    m_socket.setSslConfiguration(ssl);
    QPointer<RealtimeSocket> self(this);
    m_handshakeTimer = m_clock.singleShot(kHandshakeTimeoutMs, this, [self] {
        // The QPointer covers a socket deleted before the timer fires. An upgrade or an end that
        // came first makes the timer do nothing.
        if (!self || self->m_upgraded || self->m_finished) return;
        // Makes failureCode() answer timedOut, whatever error the abort itself raises.
        self->m_timedOut = true;
        self->m_socket.abort();
        self->fail();
    });
    m_socket.open(request);
}

QCoro::Task<std::optional<QByteArray>> RealtimeSocket::receive() {
    ReceiveAwaiter awaiter{this};
    co_await awaiter;
    // Woken by a message or by the end. An empty queue after waking means the socket has ended,
    // hence nullopt.
    if (!m_messages.empty()) {
        QByteArray message = std::move(m_messages.front());
        m_messages.pop_front();
        co_return message;
    }
    co_return std::nullopt;
}

std::optional<int> RealtimeSocket::httpStatus() const {
    // Once upgraded, later error texts are ignored. Before that, the status comes only from Qt's
    // error text; for example, "http status code: 403" gives 403.
    if (m_upgraded) return 101;
    return refusedUpgradeStatus(m_errorString);
}

int RealtimeSocket::failureCode() const {
    if (m_timedOut) return URLError::timedOut;
    // A refused upgrade is an HTTP answer the client cannot use, whatever socket error Qt raised
    // beside it.
    if (!m_upgraded && refusedUpgradeStatus(m_errorString)) return URLError::badServerResponse;
    // With no error recorded the socket only disconnected, which counts as the host closing it:
    // networkConnectionLost.
    switch (m_error.value_or(QAbstractSocket::RemoteHostClosedError)) {
        case QAbstractSocket::ConnectionRefusedError:
            return URLError::cannotConnectToHost;
        case QAbstractSocket::HostNotFoundError:
            return URLError::cannotFindHost;
        case QAbstractSocket::SocketTimeoutError:
            return URLError::timedOut;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return URLError::secureConnectionFailed;
        case QAbstractSocket::NetworkError:
            return URLError::notConnectedToInternet;
        case QAbstractSocket::RemoteHostClosedError:
            return URLError::networkConnectionLost;
        default:
            return URLError::unknown;
    }
}

bool RealtimeSocket::sendText(const QString& text) {
    if (m_finished || m_socket.state() != QAbstractSocket::ConnectedState) return false;
    // sendTextMessage answers the bytes written, so an empty text counts as sent although it
    // reports 0.
    return m_socket.sendTextMessage(text) > 0 || text.isEmpty();
}

void RealtimeSocket::close() {
    m_clock.cancel(m_handshakeTimer);
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.close(QWebSocketProtocol::CloseCodeGoingAway);
        m_socket.flush();
    }
    // Ends the socket from the client's side too, so a pending receive() resumes with nullopt on
    // the queued call.
    fail();
}

std::optional<int> RealtimeSocket::refusedUpgradeStatus(const QString& errorString) {
    // Qt writes "... Unhandled http status code: 401 (Unauthorized)."; the
    // reason in brackets is the server's and is never looked at.
    static const QRegularExpression status(QStringLiteral("http status code: ([1-5][0-9][0-9])\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The pattern wants three digits from 100 to 599 followed by a word boundary, in any letter
    // case. "code: 401 (" yields 401, while "code: 4010" does not match.
    const QRegularExpressionMatch match = status.match(errorString);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

void RealtimeSocket::enqueue(QByteArray message) {
    // No message is queued after the end, so receive() never hands out data that arrived after
    // close() or a failure.
    if (m_finished) return;
    m_messages.push_back(std::move(message));
    wakeWaiter();
}

void RealtimeSocket::fail() {
    if (m_finished) return;
    m_finished = true;
    m_clock.cancel(m_handshakeTimer);
    // Queued: the end may come from inside close(), called by the very code
    // that would be resumed.
    QPointer<RealtimeSocket> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->wakeWaiter();
        },
        Qt::QueuedConnection);
}

void RealtimeSocket::wakeWaiter() {
    // The handle is taken out before resuming, so the resumed coroutine can await again and store
    // a new waiter that nothing clears afterwards.
    const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
    if (waiter) waiter.resume();
}

}  // namespace corvantile

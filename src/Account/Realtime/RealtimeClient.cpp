/*
 * Keeps one realtime socket to the server open while someone is signed in, and reconnects with
 * growing waits after failures. Login and logout notifications queue start() and stop(). start()
 * spawns a single reconnect loop, tagged with a loop id, that repeatedly runs runConnection() and
 * lets reactTo() choose the wait before the next try. Each connection hands its frames to
 * handle(), which starts the heartbeat on the greeting, signs the user out on account events and
 * posts notices. The loop and the heartbeat each stop through their own stop token. After every
 * suspension the coroutines recheck a QPointer to the client.
 */
#include "Account/Realtime/RealtimeClient.h"

#include "Account/Network/APIClient.h"
#include "Account/Network/ClockDelay.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/TokenRefreshing.h"
#include "Account/Network/URLError.h"
#include "Account/Realtime/RealtimeAccount.h"
#include "Account/Realtime/RealtimeError.h"
#include "Account/Realtime/RealtimePingMessage.h"
#include "Models/Json/JsonDecodingError.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace corvantile {

namespace {

const QString kPath = QStringLiteral("realtime/ws");
constexpr int kMaxLoggedTypeLength = 64;

// Compares before it multiplies, so a huge server value cannot overflow. For example, 30 gives
// 30000, and a value at or above kMaxWaitMs/1000 gives kMaxWaitMs. A negative value gives 0.
qint64 secondsToWaitMs(qint64 seconds) {
    if (seconds >= RealtimeClient::kMaxWaitMs / 1000) return RealtimeClient::kMaxWaitMs;
    return std::max<qint64>(seconds, 0) * 1000;
}

}  // namespace

// Runs once per connection, however it ended: the heartbeat of this
// connection stops, its socket closes with 1001, and the client forgets it.
class RealtimeClient::ConnectionCleanup {
public:
    ConnectionCleanup(QPointer<RealtimeClient> client, RealtimeSocket& socket)
        : m_client(std::move(client)), m_socket(socket) {}
    // This is a local of runConnection(), so it also runs when that coroutine's frame is destroyed
    // mid-await. It touches only this socket's heartbeat and pointer, so a newer connection is
    // left alone.
    ~ConnectionCleanup() {
        if (m_client) m_client->cancelHeartbeat(&m_socket);
        m_socket.close();
        if (m_client && m_client->m_currentSocket == &m_socket) m_client->m_currentSocket = nullptr;
        SystemLog::log(QStringLiteral("RT> connection ended (defer cleanup)"));
    }
    ConnectionCleanup(const ConnectionCleanup&) = delete;
    ConnectionCleanup& operator=(const ConnectionCleanup&) = delete;

private:
    QPointer<RealtimeClient> m_client;
    RealtimeSocket& m_socket;
};

// The API client, account and clock are held by reference and must outlive the client. The
// refresher is shared, so a refresh in flight keeps it alive.
RealtimeClient::RealtimeClient(APIClient& apiClient,
                               std::shared_ptr<TokenRefreshing> tokenRefresher,
                               RealtimeAccount& authService, Clock& clock, QObject* parent)
    : QObject(parent),
      m_apiClient(apiClient),
      m_tokenRefresher(std::move(tokenRefresher)),
      m_authService(authService),
      m_clock(clock) {}

RealtimeClient::~RealtimeClient() {
    // Ends a pending receive or wait, so the loop's frame finds the client gone.
    stop();
}

// Doubles per counted failure: attempt 1 gives 1000, 3 gives 4000 and 5 gives 16000, each capped
// at kMaxBackoffMs. Above 5 the cap is returned directly, which also keeps the shift small.
qint64 RealtimeClient::backoffMs(int attempt) {
    if (attempt < 1) return 0;
    if (attempt > 5) return kMaxBackoffMs;
    return std::min<qint64>(qint64(1000) << (attempt - 1), kMaxBackoffMs);
}

// Keeps only printable ASCII and at most 64 characters, so server text never adds a line break or
// control character to the log. For example, "ab\ncd" becomes "abcd".
QString RealtimeClient::logSafe(const QString& serverText) {
    QString safe;
    for (const QChar c : serverText) {
        if (safe.size() == kMaxLoggedTypeLength) break;
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E) safe.append(c);
    }
    return safe;
}

// ---------------------------------------------------------------- life cycle

void RealtimeClient::bootstrap() {
    SystemLog::log(QStringLiteral("RT> bootstrap fired"));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Bound to the client: delivered on its thread and dropped once it is gone.
    center.addObserver(
        NotificationName::userDidLogin,
        [this](const Notification&) {
            SystemLog::log(QStringLiteral("RT> .userDidLogin received -> start()"));
            // Queued, so start() runs on the event loop after the notification delivery returns,
            // not inside the poster's call.
            QMetaObject::invokeMethod(this, &RealtimeClient::start, Qt::QueuedConnection);
        },
        this);
    center.addObserver(
        NotificationName::userDidLogout,
        [this](const Notification&) {
            SystemLog::log(QStringLiteral("RT> .userDidLogout received -> stop()"));
            QMetaObject::invokeMethod(this, &RealtimeClient::stop, Qt::QueuedConnection);
        },
        this);
    // Also queued, so the first check of the sign-in state happens after bootstrap() returns.
    QMetaObject::invokeMethod(this, &RealtimeClient::startIfLoggedIn, Qt::QueuedConnection);
}

void RealtimeClient::startIfLoggedIn() {
    const bool loggedIn = m_authService.isLoggedIn();
    SystemLog::log(QStringLiteral("RT> startIfLoggedIn: isLoggedIn=") +
                   (loggedIn ? QStringLiteral("true") : QStringLiteral("false")));
    if (loggedIn) start();
}

void RealtimeClient::start() {
    // A repeated login notification must not spawn a second loop that shares the socket pointer
    // and the counters.
    if (m_connectionLoop) {
        SystemLog::log(QStringLiteral("RT> start() ignored: connectionTask already set"));
        return;
    }
    SystemLog::log(QStringLiteral("RT> start() spawning reconnect loop"));
    m_reconnectAttempt = 0;
    m_refreshedSinceHello = false;
    m_connectionLoop = LoopHandle{++m_nextLoopId, {}};
    runLoopTask(QPointer<RealtimeClient>(this), m_connectionLoop->id,
                m_connectionLoop->stop.get_token());
}

void RealtimeClient::stop() {
    if (m_connectionLoop) {
        // The loop holds a stop_token that shares state with this source, so it still sees the
        // request after the handle is dropped.
        m_connectionLoop->stop.request_stop();
        m_connectionLoop.reset();
    }
    cancelHeartbeat();
    if (m_currentSocket) {
        // Makes the pending receive end; the loop then reads it as terminated.
        m_currentSocket->close();
        m_currentSocket = nullptr;
    }
}

QCoro::Task<> RealtimeClient::runLoopTask(QPointer<RealtimeClient> self, quint64 loopId,
                                          std::stop_token stop) {
    // The client is checked before the loop starts and again after it, because it may be destroyed
    // while the loop runs.
    if (self) co_await self->runReconnectLoop(stop);
    SystemLog::log(QStringLiteral("RT> reconnect loop exited -> clearing connectionTask handle"));
    // Only the loop's own handle: after stop() and start() it belongs to a newer loop.
    if (self && self->m_connectionLoop && self->m_connectionLoop->id == loopId)
        self->m_connectionLoop.reset();
}

// ---------------------------------------------------------------- the loop

QCoro::Task<> RealtimeClient::runReconnectLoop(std::stop_token stop) {
    QPointer<RealtimeClient> self(this);
    SystemLog::log(QStringLiteral("RT> reconnect loop entered"));
    while (!stop.stop_requested()) {
        SystemLog::log(
            QStringLiteral("RT> attempt #%1 — runConnection()").arg(m_reconnectAttempt + 1));
        std::exception_ptr ended;
        try {
            co_await runConnection(stop);
        } catch (...) {
            ended = std::current_exception();
        }
        // A connection that ends without an exception, or a destroyed client, ends the loop for
        // good.
        if (!self || !ended) co_return;
        const bool goOn = co_await reactTo(ended, stop);
        if (!self || !goOn) co_return;
    }
}

QCoro::Task<bool> RealtimeClient::reactTo(std::exception_ptr ended, std::stop_token stop) {
    QPointer<RealtimeClient> self(this);
    std::optional<RealtimeError::Kind> kind;
    // Only a RealtimeError carries a kind. Any other exception leaves kind empty and takes the
    // unexpected-error branch below.
    try {
        std::rethrow_exception(ended);
    } catch (const RealtimeError& error) {
        kind = error.kind();
    } catch (...) {
    }

    if (kind == RealtimeError::Kind::needsRefresh) co_return co_await refreshAfterRefusal(stop);
    if (kind == RealtimeError::Kind::terminated) co_return false;
    // A refused upgrade waits kForbiddenWaitMs without counting a failure, so it does not raise
    // the ordinary backoff.
    if (kind == RealtimeError::Kind::accountForbidden) {
        SystemLog::log(QStringLiteral("RealtimeClient: upgrade forbidden (403) — long backoff"));
        co_await ClockDelay::wait(m_clock, kForbiddenWaitMs, stop);
        co_return bool(self);
    }
    if (kind == RealtimeError::Kind::transport) {
        SystemLog::log(QStringLiteral("RealtimeClient transport retry"));
    } else {
        if (stop.stop_requested()) co_return false;
        SystemLog::log(QStringLiteral("RealtimeClient unexpected error code=") +
                       SecurityLogSanitizer::errorCode(ended));
    }
    // The count is raised before the wait, so the first failure already waits backoffMs(1), which
    // is one second. After the wait the loop's own stop check decides whether to go on.
    countFailure();
    co_await ClockDelay::wait(m_clock, backoffMs(m_reconnectAttempt), stop);
    co_return bool(self);
}

QCoro::Task<bool> RealtimeClient::refreshAfterRefusal(std::stop_token stop) {
    QPointer<RealtimeClient> self(this);
    // A refusal although a refresh already succeeded since the last greeting:
    // fresh tokens do not help, so wait as after any failure before trading
    // the tokens again, rather than refreshing in a tight circle.
    const bool refusedFreshTokens = m_refreshedSinceHello;
    if (refusedFreshTokens) {
        countFailure();
        const bool waited = co_await ClockDelay::wait(m_clock, backoffMs(m_reconnectAttempt), stop);
        if (!self || !waited) co_return false;
    }
    // The local copy keeps the refresher alive across the suspension, even if the client is
    // destroyed meanwhile.
    std::shared_ptr<TokenRefreshing> refresher = m_tokenRefresher;
    bool refreshed = false;
    try {
        co_await refresher->refresh();
        refreshed = true;
    } catch (...) {
        // The refresher reports a session-ending refusal to the account,
        // whose sign-out stops this loop.
    }
    if (!self || stop.stop_requested()) co_return false;
    if (refreshed) {
        m_refreshedSinceHello = true;
        // After the first refresh since a greeting the count restarts. After a repeated refusal it
        // stays raised, so the next wait grows.
        if (!refusedFreshTokens) m_reconnectAttempt = 0;
        co_return true;
    }
    countFailure();
    // A failed refresh waits at least kRefreshFailureWaitMs, even when the backoff for the current
    // count is shorter.
    co_await ClockDelay::wait(m_clock,
                              std::max(kRefreshFailureWaitMs, backoffMs(m_reconnectAttempt)), stop);
    co_return bool(self);
}

void RealtimeClient::countFailure() {
    m_reconnectAttempt = std::min(m_reconnectAttempt + 1, kMaxReconnectAttempt);
}

QCoro::Task<> RealtimeClient::runConnection(std::stop_token stop) {
    QPointer<RealtimeClient> self(this);
    QNetworkRequest request;
    try {
        request = co_await m_apiClient.makeWebSocketRequest(kPath);
    } catch (...) {
        SystemLog::log(QStringLiteral("RealtimeClient request setup failed code=") +
                       SecurityLogSanitizer::errorCode(std::current_exception()));
        // Any setup failure becomes a transport error that reactTo() retries with backoff, and
        // only the sanitized code is logged.
        throw RealtimeError::transport(QStringLiteral("request-setup"));
    }
    // Stopped while the request was built: a newer loop may own the current
    // socket by now, so this one opens none.
    if (!self || stop.stop_requested()) throw RealtimeError::terminated();
    request.setRawHeader("Accept", "*/*");

    SystemLog::log(QStringLiteral("RealtimeClient connecting"));
    RealtimeSocket::Owner socket = RealtimeSocket::make(m_clock);
    // Recorded before open(), so stop() can close this socket while it is still connecting.
    m_currentSocket = socket.get();
    socket->open(request, m_apiClient.sslConfiguration());
    SystemLog::log(QStringLiteral("RT> task.resume() called, awaiting first message"));

    // Declared after the socket owner, so it is destroyed first and closes a socket that still
    // exists. The stop check below comes after it for that reason.
    const ConnectionCleanup cleanup(self, *socket);
    if (stop.stop_requested()) throw RealtimeError::terminated();
    bool firstFrame = true;
    while (true) {
        // An empty result means the socket ended. The ending is then classified from its HTTP
        // status.
        std::optional<QByteArray> frame = co_await socket->receive();
        if (!self) throw RealtimeError::terminated();
        if (!frame) break;
        if (firstFrame) {
            SystemLog::log(QStringLiteral("RT> upgrade SUCCESS, first frame received"));
            firstFrame = false;
        }
        // handle() throws RealtimeError::terminated on account events, which leaves this coroutine
        // through the cleanup.
        handle(*frame, *socket);
        if (stop.stop_requested()) throw RealtimeError::terminated();
    }
    if (stop.stop_requested()) throw RealtimeError::terminated();
    const std::optional<int> status = socket->httpStatus();
    if (status) {
        SystemLog::log(QStringLiteral("RealtimeClient receive failed status=%1 code=%2")
                           .arg(*status)
                           .arg(SecurityLogSanitizer::errorCode(URLError(socket->failureCode()))));
    }
    throw RealtimeError::forUpgradeStatus(status);
}

// ---------------------------------------------------------------- frames

void RealtimeClient::handle(const QByteArray& data, RealtimeSocket& socket) {
    std::optional<RealtimeEnvelope> envelope;
    // A frame that is not valid JSON is dropped, and the connection stays open.
    try {
        envelope = RealtimeEnvelope::decode(data);
    } catch (const JsonDecodingError&) {
        SystemLog::log(QStringLiteral("RealtimeClient envelope decode failed"));
        return;
    }
    const std::optional<RealtimeEventType> type = envelope->eventType();
    if (!type) {
        SystemLog::log(QStringLiteral("RealtimeClient: unknown event type=") +
                       logSafe(envelope->type));
        return;
    }
    switch (*type) {
        case RealtimeEventType::hello: {
            const int previousAttempt = m_reconnectAttempt;
            // The server's interval is adopted only when it is at least one second; otherwise the
            // previous value stays. It is kept in a member, so later connections use it too.
            const std::optional<qint64> interval =
                envelope->data ? envelope->data->heartbeatIntervalSeconds : std::nullopt;
            if (interval && *interval >= 1) m_heartbeatIntervalSeconds = *interval;
            m_reconnectAttempt = 0;
            m_refreshedSinceHello = false;
            startHeartbeat(std::max(kMinimumHeartbeatIntervalSeconds, m_heartbeatIntervalSeconds),
                           socket);
            // previousAttempt counts the failures since the last greeting. The reconnect notice is
            // therefore posted only when this greeting follows a counted failure, never on a first
            // clean connection.
            if (previousAttempt >= 1)
                NotificationCenter::defaultCenter().post(NotificationName::realtimeDidReconnect);
            return;
        }
        case RealtimeEventType::pong:
            return;
        case RealtimeEventType::error:
            SystemLog::log(QStringLiteral("RealtimeClient server error event"));
            return;
        case RealtimeEventType::accountBanned:
        case RealtimeEventType::accountCancelled:
            signOut(LogoutReason::accountDisabled);
            return;
        case RealtimeEventType::deviceKicked:
            signOut(LogoutReason::deviceRevoked);
            return;
        case RealtimeEventType::forceLogout:
            signOut(LogoutReason::tokenInvalid);
            return;
        case RealtimeEventType::notification:
            handleNotice(*envelope);
            return;
    }
}

void RealtimeClient::signOut(LogoutReason reason) {
    // Not awaited: the connection ends now, the sign-out follows on the
    // event loop and its userDidLogout stops the client.
    RealtimeAccount* account = &m_authService;
    // The call runs in the application object's context and captures the account rather than this,
    // so the sign-out still happens if the client is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [account, reason] { account->finalizeLogout(reason); },
        Qt::QueuedConnection);
    throw RealtimeError::terminated();
}

void RealtimeClient::handleNotice(const RealtimeEnvelope& envelope) {
    // Notices that have an id are delivered once. The set answers lookups and the queue keeps
    // arrival order, so when the queue is full the oldest id leaves both, which holds at most
    // kMaxSeenNotificationIds.
    if (envelope.eventId && !envelope.eventId->isEmpty()) {
        const QString& id = *envelope.eventId;
        if (m_seenNotificationIds.contains(id)) return;
        if (int(m_seenNotificationOrder.size()) >= kMaxSeenNotificationIds) {
            m_seenNotificationIds.remove(m_seenNotificationOrder.front());
            m_seenNotificationOrder.pop_front();
        }
        // The id is recorded even for a notice without a title, so a later copy of that notice is
        // still dropped.
        m_seenNotificationIds.insert(id);
        m_seenNotificationOrder.push_back(id);
    }
    // A notice without a title posts nothing. A missing body, link, type or version becomes an
    // empty string.
    if (!envelope.data || !envelope.data->title || envelope.data->title->isEmpty()) return;
    const RealtimeEventData& data = *envelope.data;
    NotificationCenter::defaultCenter().post(RealtimeUserNotification{
        .title = *data.title,
        .body = data.body.value_or(QString()),
        .link = data.link.value_or(QString()),
        .type = data.notificationType.value_or(QString()),
        .version = data.version.value_or(QString()),
    });
}

// ---------------------------------------------------------------- heartbeat

void RealtimeClient::startHeartbeat(qint64 intervalSeconds, RealtimeSocket& socket) {
    // Only one heartbeat runs at a time. Recording its socket lets a connection's cleanup cancel
    // just its own heartbeat.
    cancelHeartbeat();
    m_heartbeatTask = Heartbeat{&socket, {}};
    runHeartbeat(m_clock, QPointer<RealtimeSocket>(&socket), secondsToWaitMs(intervalSeconds),
                 m_heartbeatTask->stop.get_token());
}

void RealtimeClient::cancelHeartbeat(const RealtimeSocket* onlyFor) {
    if (!m_heartbeatTask) return;
    // With no socket given, any heartbeat is cancelled; with a socket, only that socket's
    // heartbeat is.
    if (onlyFor && m_heartbeatTask->socket != onlyFor) return;
    m_heartbeatTask->stop.request_stop();
    m_heartbeatTask.reset();
}

QCoro::Task<> RealtimeClient::runHeartbeat(Clock& clock, QPointer<RealtimeSocket> socket,
                                           qint64 intervalMs, std::stop_token stop) {
    while (true) {
        const bool waited = co_await ClockDelay::wait(clock, intervalMs, stop);
        if (!waited || stop.stop_requested()) co_return;
        const QString ping = RealtimePingMessage::at(clock.nowMs()).encoded();
        // A failed send ends only the heartbeat and leaves the socket to the receive loop. A
        // socket that is already gone is logged as networkConnectionLost.
        if (!socket || !socket->sendText(ping)) {
            SystemLog::log(QStringLiteral("RealtimeClient heartbeat send failed code=") +
                           SecurityLogSanitizer::errorCode(URLError(
                               socket ? socket->failureCode() : URLError::networkConnectionLost)));
            co_return;
        }
        if (stop.stop_requested()) co_return;
    }
}

}  // namespace corvantile

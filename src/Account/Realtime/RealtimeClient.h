#pragma once

#include "Account/Auth/LogoutReason.h"
#include "Account/Realtime/RealtimeEnvelope.h"
#include "Account/Realtime/RealtimeSocket.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

class APIClient;
class Clock;
class RealtimeAccount;
class TokenRefreshing;

// Keeps one WebSocket to the server's "realtime/ws" open while a user is
// signed in. Over it the server greets the client ("hello", with the
// heartbeat interval), answers its pings, signs out a banned, cancelled or
// removed account, and pushes notices, which are posted as
// realtimeUserNotification. The client reconnects on its own with an
// exponential back-off, refreshes the access token when the upgrade is
// refused with HTTP 401, waits a minute after HTTP 403, and posts
// realtimeDidReconnect when a greeting follows failures.
//
// Lives on the GUI thread and is reentrant at every co_await: while the loop
// waits for a frame, a back-off or a refresh, start() and stop() run. Only
// one reconnect loop runs at a time: each loop carries an id, and only the
// current loop clears the handle when it ends. Every wait comes from the
// injected clock. Logs never hold a token, an address or server text.
class RealtimeClient : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kInitialHeartbeatIntervalSeconds = 30;
    static constexpr qint64 kMinimumHeartbeatIntervalSeconds = 5;
    static constexpr int kMaxReconnectAttempt = 6;
    static constexpr qint64 kMaxBackoffMs = 30'000;
    static constexpr qint64 kForbiddenWaitMs = 60'000;
    static constexpr qint64 kRefreshFailureWaitMs = 2'000;
    static constexpr int kMaxSeenNotificationIds = 200;
    // Longest wait handed to a timer; longer ones are cut to it.
    static constexpr qint64 kMaxWaitMs = 2'147'483'647;

    // Everything given must outlive the client.
    RealtimeClient(APIClient& apiClient, std::shared_ptr<TokenRefreshing> tokenRefresher,
                   RealtimeAccount& authService, Clock& clock, QObject* parent = nullptr);
    ~RealtimeClient() override;

    // Once, after the account was restored: observes sign-in and sign-out,
    // then starts the channel if someone is signed in.
    void bootstrap();
    // Starts the reconnect loop unless one runs.
    void start();
    // Ends the loop, the heartbeat and the socket at once.
    void stop();

    bool isRunning() const { return m_connectionLoop.has_value(); }
    qint64 heartbeatIntervalSeconds() const { return m_heartbeatIntervalSeconds; }
    int reconnectAttempt() const { return m_reconnectAttempt; }
    // How many notice ids are held for de-duplication (at most 200).
    int seenNotificationIdCount() const { return int(m_seenNotificationIds.size()); }

    // The wait after the n-th failure in a row (n from 1): 1, 2, 4, 8, 16,
    // then 30 seconds.
    static qint64 backoffMs(int attempt);
    // A server text made fit for a log line: printable ASCII only, at most
    // 64 characters.
    static QString logSafe(const QString& serverText);

private:
    struct LoopHandle {
        quint64 id = 0;
        std::stop_source stop;
    };
    struct Heartbeat {
        RealtimeSocket* socket = nullptr;  // the connection it serves; never dereferenced
        std::stop_source stop;
    };
    class ConnectionCleanup;

    void startIfLoggedIn();
    static QCoro::Task<> runLoopTask(QPointer<RealtimeClient> self, quint64 loopId,
                                     std::stop_token stop);
    QCoro::Task<> runReconnectLoop(std::stop_token stop);
    // Returns false when the loop is to end.
    QCoro::Task<bool> reactTo(std::exception_ptr ended, std::stop_token stop);
    QCoro::Task<bool> refreshAfterRefusal(std::stop_token stop);
    QCoro::Task<> runConnection(std::stop_token stop);
    void handle(const QByteArray& data, RealtimeSocket& socket);
    void handleNotice(const RealtimeEnvelope& envelope);
    void signOut(LogoutReason reason);
    void startHeartbeat(qint64 intervalSeconds, RealtimeSocket& socket);
    void cancelHeartbeat(const RealtimeSocket* onlyFor = nullptr);
    static QCoro::Task<> runHeartbeat(Clock& clock, QPointer<RealtimeSocket> socket,
                                      qint64 intervalMs, std::stop_token stop);
    void countFailure();

    APIClient& m_apiClient;
    std::shared_ptr<TokenRefreshing> m_tokenRefresher;
    RealtimeAccount& m_authService;
    Clock& m_clock;

    std::optional<LoopHandle> m_connectionLoop;
    quint64 m_nextLoopId = 0;
    std::optional<Heartbeat> m_heartbeatTask;
    QPointer<RealtimeSocket> m_currentSocket;
    qint64 m_heartbeatIntervalSeconds = kInitialHeartbeatIntervalSeconds;
    int m_reconnectAttempt = 0;
    // A refresh succeeded since the last "hello": a further 401 means the
    // server refuses even fresh tokens, so the next refresh waits its turn.
    bool m_refreshedSinceHello = false;
    QSet<QString> m_seenNotificationIds;
    std::deque<QString> m_seenNotificationOrder;
};

}  // namespace corvantile

#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace corvantile {
class Clock;
}

namespace corvantile::server {

class ServerWebSocket;

// The server end of the realtime channel. Each accepted socket belongs to one
// account and device. On connection it sends "hello" with the heartbeat
// interval; it answers every "ping" with a "pong"; events for an account
// ("notification", "account_banned", "force_logout", ...) go to all of its
// sockets. Every frame is {"type", "event_id"?, "server_time", "data"?}.
//
// A client may send little (ServerWebSocket): a message over 64 KiB closes
// its socket, and so does leaving more than a little of what the server
// sent unread. A socket whose client sends no heartbeat ("ping") for longer
// than the silence limit is closed: nothing else it sends (pongs, binary
// frames, pings of the protocol) keeps it open. The hub keeps no frame it
// receives (tests may ask it to).
class RealtimeHub : public QObject {
    Q_OBJECT

public:
    RealtimeHub(Clock& clock, qint64 heartbeatIntervalSeconds, QObject* parent = nullptr);
    ~RealtimeHub() override;

    // `sessionId` names the session the socket was opened with; signing it
    // out closes the socket.
    void attach(ServerWebSocket* socket, const QString& userId, const QString& deviceId,
                quint64 sessionId);

    // Sends one event to every socket of the account; returns how many got it.
    int sendEvent(const QString& userId, const QString& type,
                  const std::optional<QJsonObject>& data = std::nullopt,
                  const std::optional<QString>& eventId = std::nullopt);
    // Sends a text frame as it stands (for frames the contract would never make).
    int sendRaw(const QString& userId, const QString& text);
    // Sends a binary frame as it stands.
    int sendBinary(const QString& userId, const QByteArray& bytes);
    // Closes every socket of the account.
    void disconnectAccount(const QString& userId);
    // Closes the sockets opened with one session.
    void disconnectSession(quint64 sessionId);

    int connectionCount(const QString& userId) const;
    // For tests, which read what clients sent: from now on the hub keeps the
    // text frames it receives and the close code of each connection that
    // ends. A server for clients keeps neither, or they would grow with
    // every frame.
    void setKeepsRecords(bool keeps) { m_keepsRecords = keeps; }
    // The text frames received from clients, oldest first.
    QStringList receivedFrames() const { return m_received; }
    // The close code of every connection that ended, oldest first.
    QList<int> closeCodes() const { return m_closeCodes; }

    void setSendsHello(bool sends) { m_sendsHello = sends; }
    void setHeartbeatIntervalSeconds(qint64 seconds) { m_heartbeatIntervalSeconds = seconds; }
    // How long a socket may stay silent before it is closed (real time).
    void setSilenceLimitMs(qint64 ms) { m_silenceLimitMs = ms; }

signals:
    void frameReceived(const QString& userId, const QString& text);
    void connectionsChanged();

private:
    struct Connection {
        QPointer<ServerWebSocket> socket;
        ServerWebSocket* key = nullptr;  // the socket, also once it went
        QString userId;
        QString deviceId;
        quint64 sessionId = 0;
        QTimer* silence = nullptr;  // a child of the socket
    };

    QJsonObject frame(const QString& type, const std::optional<QJsonObject>& data,
                      const std::optional<QString>& eventId) const;
    void received(ServerWebSocket* socket, const QByteArray& text);
    void drop(ServerWebSocket* socket, int closeCode);
    // The open sockets of the connections `matches` picks, picked before
    // any is written to or closed (closing may drop a connection at once).
    QList<ServerWebSocket*> socketsWhere(
        const std::function<bool(const Connection&)>& matches) const;
    // The open sockets of an account.
    QList<ServerWebSocket*> socketsOf(const QString& userId) const;

    Clock& m_clock;
    qint64 m_heartbeatIntervalSeconds;
    bool m_sendsHello = true;
    bool m_keepsRecords = false;
    qint64 m_silenceLimitMs = 120'000;
    std::vector<Connection> m_connections;
    QStringList m_received;
    QList<int> m_closeCodes;
};

}  // namespace corvantile::server

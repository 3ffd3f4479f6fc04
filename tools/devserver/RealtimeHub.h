#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace corvantile {
class Clock;
}

namespace corvantile::server {

// The server end of the realtime channel. Each accepted socket belongs to one
// account and device. On connection it sends "hello" with the heartbeat
// interval; it answers every "ping" with a "pong"; events for an account
// ("notification", "account_banned", "force_logout", ...) go to all of its
// sockets. Every frame is {"type", "event_id"?, "server_time", "data"?}.
class RealtimeHub : public QObject {
    Q_OBJECT

public:
    RealtimeHub(Clock& clock, qint64 heartbeatIntervalSeconds, QObject* parent = nullptr);
    ~RealtimeHub() override;

    void attach(std::unique_ptr<QWebSocket> socket, const QString& userId, const QString& deviceId);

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

    int connectionCount(const QString& userId) const;
    // The text frames received from clients, oldest first.
    QStringList receivedFrames() const { return m_received; }
    // The close code of every connection that ended, oldest first.
    QList<int> closeCodes() const { return m_closeCodes; }

    void setSendsHello(bool sends) { m_sendsHello = sends; }
    void setHeartbeatIntervalSeconds(qint64 seconds) { m_heartbeatIntervalSeconds = seconds; }

signals:
    void frameReceived(const QString& userId, const QString& text);
    void connectionsChanged();

private:
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        QString userId;
        QString deviceId;
    };

    QJsonObject frame(const QString& type, const std::optional<QJsonObject>& data,
                      const std::optional<QString>& eventId) const;
    void received(QWebSocket* socket, const QString& text);
    void drop(QWebSocket* socket);

    Clock& m_clock;
    qint64 m_heartbeatIntervalSeconds;
    bool m_sendsHello = true;
    std::vector<Connection> m_connections;
    QStringList m_received;
    QList<int> m_closeCodes;
};

}  // namespace corvantile::server

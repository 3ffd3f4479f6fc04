#include "devserver/RealtimeHub.h"

#include "Platform/Clock.h"

#include <QJsonDocument>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>

namespace corvantile::server {

namespace {

// How long a socket the server closes may take to end: a client that reads
// nothing never takes the close frame, and its socket would stay for ever.
constexpr int kCloseLingerMs = 10'000;

void closeSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode code) {
    socket->close(code);
    QTimer::singleShot(kCloseLingerMs, socket, [socket] { socket->abort(); });
}

}  // namespace

RealtimeHub::RealtimeHub(Clock& clock, qint64 heartbeatIntervalSeconds, QObject* parent)
    : QObject(parent), m_clock(clock), m_heartbeatIntervalSeconds(heartbeatIntervalSeconds) {}

RealtimeHub::~RealtimeHub() {
    for (Connection& connection : m_connections) connection.socket->disconnect(this);
}

void RealtimeHub::attach(std::unique_ptr<QWebSocket> socket, const QString& userId,
                         const QString& deviceId, quint64 sessionId, QAbstractSocket* transport) {
    QWebSocket* raw = socket.get();
    // The socket takes in a message whole before it hands it over: a larger
    // one closes it instead (the client sends pings of a few dozen bytes).
    raw->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingMessageBytes));
    raw->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingMessageBytes));
    auto* silence = new QTimer(raw);
    silence->setSingleShot(true);
    silence->setInterval(std::chrono::milliseconds(m_silenceLimitMs));
    connect(silence, &QTimer::timeout, raw,
            [raw] { closeSocket(raw, QWebSocketProtocol::CloseCodePolicyViolated); });
    silence->start();
    connect(raw, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { received(raw, text); });
    connect(raw, &QWebSocket::binaryMessageReceived, this, [this, raw] { heard(raw); });
    connect(raw, &QWebSocket::pong, this, [this, raw] { heard(raw); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { drop(raw); });
    m_connections.push_back(
        Connection{std::move(socket), userId, deviceId, sessionId, silence, transport});
    if (m_sendsHello) {
        const QJsonObject hello = frame(
            QStringLiteral("hello"),
            QJsonObject{{"user_id", userId},
                        {"device_id", deviceId},
                        {"heartbeat_interval_seconds", QJsonValue(m_heartbeatIntervalSeconds)}},
            std::nullopt);
        raw->sendTextMessage(
            QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
    }
    emit connectionsChanged();
}

int RealtimeHub::sendEvent(const QString& userId, const QString& type,
                           const std::optional<QJsonObject>& data,
                           const std::optional<QString>& eventId) {
    return sendRaw(userId,
                   QString::fromUtf8(
                       QJsonDocument(frame(type, data, eventId)).toJson(QJsonDocument::Compact)));
}

int RealtimeHub::sendRaw(const QString& userId, const QString& text) {
    int sent = 0;
    for (Connection& connection : m_connections) {
        if (connection.userId != userId) continue;
        connection.socket->sendTextMessage(text);
        ++sent;
    }
    return sent;
}

int RealtimeHub::sendBinary(const QString& userId, const QByteArray& bytes) {
    int sent = 0;
    for (Connection& connection : m_connections) {
        if (connection.userId != userId) continue;
        connection.socket->sendBinaryMessage(bytes);
        ++sent;
    }
    return sent;
}

void RealtimeHub::disconnectAccount(const QString& userId) {
    // Closing may drop the connection at once, so the sockets are picked first.
    QList<QWebSocket*> sockets;
    for (const Connection& connection : m_connections)
        if (connection.userId == userId) sockets.append(connection.socket.get());
    for (QWebSocket* socket : sockets) closeSocket(socket, QWebSocketProtocol::CloseCodeNormal);
}

void RealtimeHub::disconnectSession(quint64 sessionId) {
    QList<QWebSocket*> sockets;
    for (const Connection& connection : m_connections)
        if (connection.sessionId == sessionId) sockets.append(connection.socket.get());
    for (QWebSocket* socket : sockets) closeSocket(socket, QWebSocketProtocol::CloseCodeNormal);
}

int RealtimeHub::connectionCount(const QString& userId) const {
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [&](const Connection& c) { return c.userId == userId; }));
}

QJsonObject RealtimeHub::frame(const QString& type, const std::optional<QJsonObject>& data,
                               const std::optional<QString>& eventId) const {
    QJsonObject object{{"type", type}, {"server_time", QJsonValue(m_clock.nowMs())}};
    if (eventId) object.insert(QStringLiteral("event_id"), *eventId);
    if (data) object.insert(QStringLiteral("data"), *data);
    return object;
}

void RealtimeHub::heard(QWebSocket* socket) {
    for (const Connection& connection : m_connections)
        if (connection.socket.get() == socket) connection.silence->start();
}

void RealtimeHub::received(QWebSocket* socket, const QString& text) {
    const auto connection =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [&](const Connection& c) { return c.socket.get() == socket; });
    if (connection == m_connections.end()) return;
    connection->silence->start();
    if (m_keepsRecords) m_received.append(text);
    const QString userId = connection->userId;
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.value(QStringLiteral("type")).toString() == QStringLiteral("ping")) {
        // A client that pings and never reads the pongs would have them
        // pile up here: what waits to be encrypted (the socket's count) and
        // what waits, encrypted, for the kernel (the transport's). A close
        // frame would wait behind them, unread as well: the socket is cut.
        qint64 unread = socket->bytesToWrite();
        if (const auto* tls = qobject_cast<const QSslSocket*>(connection->transport.data()))
            unread += tls->encryptedBytesToWrite();
        if (unread > kMaxUnreadBytes) {
            socket->abort();
            return;
        }
        QJsonObject data;
        if (message.contains(QStringLiteral("client_time")))
            data.insert(QStringLiteral("client_time"),
                        message.value(QStringLiteral("client_time")));
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(frame(QStringLiteral("pong"), data, std::nullopt))
                                  .toJson(QJsonDocument::Compact)));
    }
    emit frameReceived(userId, text);
}

void RealtimeHub::drop(QWebSocket* socket) {
    const auto connection =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [&](const Connection& c) { return c.socket.get() == socket; });
    if (connection == m_connections.end()) return;
    if (m_keepsRecords) m_closeCodes.append(int(socket->closeCode()));
    // Deleted later: this runs inside the socket's own signal.
    connection->socket.release()->deleteLater();
    m_connections.erase(connection);
    emit connectionsChanged();
}

}  // namespace corvantile::server

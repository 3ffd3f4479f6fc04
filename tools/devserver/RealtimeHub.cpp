/*
 * Tracks each attached socket as a Connection in m_connections, with its account, device, session
 * and a silence timer. attach arms the timer, routes the socket's text to received and its end to
 * drop, and may send "hello". Every send or close goes through socketsWhere, which collects the
 * matching live sockets first and acts on them afterwards. received restarts the timer and answers
 * "pong" when a "ping" arrives. drop removes the entry once the socket has ended, and emits
 * connectionsChanged.
 */
#include "devserver/RealtimeHub.h"

#include "Platform/Clock.h"

#include "devserver/ServerWebSocket.h"

#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace corvantile::server {

namespace {

// These are the WebSocket close codes for a normal closure and for a policy violation.
constexpr quint16 kNormalClosure = 1000;
constexpr quint16 kPolicyViolated = 1008;

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

RealtimeHub::RealtimeHub(Clock& clock, qint64 heartbeatIntervalSeconds, QObject* parent)
    : QObject(parent), m_clock(clock), m_heartbeatIntervalSeconds(heartbeatIntervalSeconds) {}

RealtimeHub::~RealtimeHub() {
    for (Connection& connection : m_connections)
        if (connection.socket) connection.socket->disconnect(this);
}

void RealtimeHub::attach(ServerWebSocket* socket, const QString& userId, const QString& deviceId,
                         quint64 sessionId) {
    // The timer is a child of the socket, so it goes when the socket goes; it fires once unless a
    // ping restarts it.
    auto* silence = new QTimer(socket);
    silence->setSingleShot(true);
    silence->setInterval(std::chrono::milliseconds(m_silenceLimitMs));
    // The socket is the context, so the close never runs after the socket is gone.
    connect(silence, &QTimer::timeout, socket, [socket] { socket->close(kPolicyViolated); });
    silence->start();
    connect(socket, &ServerWebSocket::textReceived, this,
            [this, socket](const QByteArray& text) { received(socket, text); });
    // Later: the socket may end while the hub writes to it.
    connect(
        socket, &ServerWebSocket::ended, this,
        [this, socket](int closeCode) { drop(socket, closeCode); }, Qt::QueuedConnection);
    // The socket is stored twice: as a guard that reads null once it is gone, and as a raw key
    // that received and drop still match.
    m_connections.push_back(Connection{socket, socket, userId, deviceId, sessionId, silence});
    if (m_sendsHello) {
        const QJsonObject hello = frame(
            QStringLiteral("hello"),
            QJsonObject{{"user_id", userId},
                        {"device_id", deviceId},
                        {"heartbeat_interval_seconds", QJsonValue(m_heartbeatIntervalSeconds)}},
            std::nullopt);
        socket->sendText(compact(hello));
    }
    emit connectionsChanged();
}

QList<ServerWebSocket*> RealtimeHub::socketsWhere(
    const std::function<bool(const Connection&)>& matches) const {
    QList<ServerWebSocket*> sockets;
    for (const Connection& connection : m_connections)
        if (connection.socket && matches(connection)) sockets.append(connection.socket);
    return sockets;
}

QList<ServerWebSocket*> RealtimeHub::socketsOf(const QString& userId) const {
    return socketsWhere([&](const Connection& c) { return c.userId == userId; });
}

int RealtimeHub::sendEvent(const QString& userId, const QString& type,
                           const std::optional<QJsonObject>& data,
                           const std::optional<QString>& eventId) {
    // The frame is encoded as compact JSON, for example {"type":"notification","server_time":...},
    // and sendRaw turns it back into UTF-8.
    return sendRaw(userId, QString::fromUtf8(compact(frame(type, data, eventId))));
}

int RealtimeHub::sendRaw(const QString& userId, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    int sent = 0;
    for (ServerWebSocket* socket : socketsOf(userId))
        if (socket->sendText(utf8)) ++sent;
    return sent;
}

int RealtimeHub::sendBinary(const QString& userId, const QByteArray& bytes) {
    int sent = 0;
    for (ServerWebSocket* socket : socketsOf(userId))
        if (socket->sendBinary(bytes)) ++sent;
    return sent;
}

void RealtimeHub::disconnectAccount(const QString& userId) {
    for (ServerWebSocket* socket : socketsOf(userId)) socket->close(kNormalClosure);
}

void RealtimeHub::disconnectSession(quint64 sessionId) {
    for (ServerWebSocket* socket :
         socketsWhere([&](const Connection& c) { return c.sessionId == sessionId; }))
        socket->close(kNormalClosure);
}

// This counts every entry, including one whose socket went before its queued drop ran.
int RealtimeHub::connectionCount(const QString& userId) const {
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [&](const Connection& c) { return c.userId == userId; }));
}

QJsonObject RealtimeHub::frame(const QString& type, const std::optional<QJsonObject>& data,
                               const std::optional<QString>& eventId) const {
    // server_time is the injected clock's time in ms, so tests can fix it.
    QJsonObject object{{"type", type}, {"server_time", QJsonValue(m_clock.nowMs())}};
    if (eventId) object.insert(QStringLiteral("event_id"), *eventId);
    if (data) object.insert(QStringLiteral("data"), *data);
    return object;
}

void RealtimeHub::received(ServerWebSocket* socket, const QByteArray& text) {
    const auto connection = std::find_if(m_connections.begin(), m_connections.end(),
                                         [&](const Connection& c) { return c.key == socket; });
    if (connection == m_connections.end()) return;
    // The values are copied out because a frameReceived slot may attach a socket, and pushing onto
    // the vector can move its elements.
    const QString userId = connection->userId;
    QTimer* silence = connection->silence;
    const QString message = QString::fromUtf8(text);
    if (m_keepsRecords) m_received.append(message);
    // Text that is not a JSON object gives an empty object, so it gets no pong, but it is still
    // emitted.
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    if (object.value(QStringLiteral("type")).toString() == QStringLiteral("ping")) {
        // The client's heartbeat, the one thing that keeps its socket open.
        silence->start();
        QJsonObject data;
        // Without client_time the pong still carries "data":{}, because the optional holds an
        // empty object.
        if (object.contains(QStringLiteral("client_time")))
            data.insert(QStringLiteral("client_time"), object.value(QStringLiteral("client_time")));
        socket->sendText(compact(frame(QStringLiteral("pong"), data, std::nullopt)));
    }
    emit frameReceived(userId, message);
}

void RealtimeHub::drop(ServerWebSocket* socket, int closeCode) {
    const auto connection = std::find_if(m_connections.begin(), m_connections.end(),
                                         [&](const Connection& c) { return c.key == socket; });
    if (connection == m_connections.end()) return;
    // The close code is recorded only when records are kept.
    if (m_keepsRecords) m_closeCodes.append(closeCode);
    // The silence timer belongs to the socket and is not deleted here.
    m_connections.erase(connection);
    emit connectionsChanged();
}

}  // namespace corvantile::server

#include "devserver/LocalServer.h"

#include "devserver/ServerContract.h"

#include "Platform/Clock.h"

#include <QHash>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvantile::server {

// The connections open now, in all and per peer.
struct LocalServer::ConnectionCounts {
    int open = 0;
    QHash<QString, int> byAddress;
    QHash<uint, int> byUser;
};

namespace {

// One counted connection: a child of its socket, so the count goes down
// whoever ends the socket (the HTTP side or, after an upgrade, the realtime
// side).
class ConnectionTicket : public QObject {
public:
    ConnectionTicket(QObject* socket, std::shared_ptr<LocalServer::ConnectionCounts> counts,
                     PeerIdentity peer)
        : QObject(socket), m_counts(std::move(counts)), m_peer(std::move(peer)) {}

    ~ConnectionTicket() override {
        --m_counts->open;
        if (--m_counts->byAddress[m_peer.address] <= 0) m_counts->byAddress.remove(m_peer.address);
        if (m_peer.otherUser && --m_counts->byUser[*m_peer.otherUser] <= 0)
            m_counts->byUser.remove(*m_peer.otherUser);
    }

private:
    std::shared_ptr<LocalServer::ConnectionCounts> m_counts;
    PeerIdentity m_peer;
};

}  // namespace

// Takes each connection as the kernel hands it over, before any TLS: the
// count is checked first, and the handshake is the connection's own, under
// its time limit.
class LocalServer::Listener : public QTcpServer {
public:
    explicit Listener(LocalServer& server) : QTcpServer(&server), m_server(server) {
        // Connections the kernel holds until they are accepted: a burst of
        // them (a client opening many at once) would otherwise have the
        // kernel drop the connection attempts of others for a second each.
        setListenBacklogSize(1024);
        // An accept that fails (no descriptor left) pauses accepting; it
        // resumes after a moment instead of never.
        connect(this, &QTcpServer::acceptError, this,
                [this] { QTimer::singleShot(1000, this, [this] { resumeAccepting(); }); });
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_server.accept(descriptor); }

private:
    LocalServer& m_server;
};

ContractResponse LocalServer::Exchange::contractAnswer() const {
    if (!m_request.isWebSocketUpgrade) return m_server.m_contract.handle(m_request);
    return m_server.m_contract.decideUpgrade(m_request).refusal;
}

QTcpSocket* LocalServer::Exchange::socket() const {
    return m_connection.socket();
}

LocalServer::LocalServer(ServerContract& contract, const ServerCertificate& certificate,
                         QObject* parent)
    : QObject(parent),
      m_contract(contract),
      m_sslConfiguration(certificate.serverConfiguration()),
      m_counts(std::make_shared<ConnectionCounts>()),
      m_passwordChecks(m_limits.passwordChecksInParallel),
      m_webSockets(QStringLiteral("corvantile-devserver"), QWebSocketServer::NonSecureMode) {
    m_contract.realtime().setSilenceLimitMs(m_limits.realtimeSilenceMs);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &LocalServer::acceptWebSockets);
}

LocalServer::~LocalServer() {
    // The connections (children of the listener's) go before what they use.
    delete m_listener;
}

void LocalServer::setLimits(const ConnectionLimits& limits) {
    m_limits = limits;
    m_passwordChecks.setParallel(m_limits.passwordChecksInParallel);
    m_contract.realtime().setSilenceLimitMs(m_limits.realtimeSilenceMs);
}

quint16 LocalServer::start(const QHostAddress& address, quint16 port) {
    auto* listener = new Listener(*this);
    if (!listener->listen(address, port)) {
        delete listener;
        return 0;
    }
    m_listener = listener;
    const quint16 bound = listener->serverPort();
    m_origin = QUrl(QStringLiteral("https://%1:%2")
                        .arg(address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + address.toString() + u']'
                                 : address.toString())
                        .arg(bound));
    return bound;
}

void LocalServer::accept(qintptr descriptor) {
    auto* socket = new QSslSocket(m_listener);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const PeerIdentity peer = PeerIdentity::of(*socket);
    ConnectionCounts& counts = *m_counts;
    const bool admitted =
        counts.open < m_limits.maxConnections &&
        counts.byAddress.value(peer.address) < m_limits.maxConnectionsPerPeer &&
        (!peer.otherUser || counts.byUser.value(*peer.otherUser) < m_limits.maxConnectionsPerPeer);
    if (!admitted) {
        // Closed before any TLS: it costs the server nothing more.
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++counts.open;
    ++counts.byAddress[peer.address];
    if (peer.otherUser) ++counts.byUser[*peer.otherUser];
    new ConnectionTicket(socket, m_counts, peer);
    socket->setSslConfiguration(m_sslConfiguration);
    new HttpConnection(socket, *this, m_limits, peer);
    socket->startServerEncryption();
}

QByteArray LocalServer::serialize(const ContractResponse& response, qsizetype bodyBytes) {
    return HttpConnection::serialize(response, bodyBytes);
}

void LocalServer::write(QTcpSocket* socket, const ContractResponse& response) {
    if (HttpConnection* connection = HttpConnection::of(socket)) {
        connection->answer(response);
        return;
    }
    if (socket) socket->write(serialize(response));
}

// ---------------------------------------------------------------- requests

std::optional<ContractResponse> LocalServer::refuseHead(const ContractRequest& head,
                                                        qint64 bodyBytes) {
    if (auto refused = m_contract.refuseBodyLength(head.route, bodyBytes)) return refused;
    // A WebSocket handshake is a GET without a body; a body announced with
    // it would be read by nobody.
    if (head.isWebSocketUpgrade && (bodyBytes > 0 || head.method != "GET"))
        return ContractResponse::envelope(40000, QStringLiteral("参数错误"),
                                          QJsonValue(QJsonValue::Undefined), 400);
    // Whoever holds no session may send what a sign-in sends, no more: a
    // larger body is read only after its session was checked, from the head.
    if (bodyBytes > m_contract.options().maxUnsignedBodyBytes)
        return m_contract.refuseSession(head);
    return std::nullopt;
}

// A client with a session reads its refusal (a picture too large, say) after
// sending its body, however large. Anyone else is read only what a sign-in
// may send, then cut: at the least progress a window allows, 64 MiB would
// hold the connection for days.
qint64 LocalServer::drainAllowance(const ContractRequest& head) {
    if (ServerContract::needsSession(head.route) && !m_contract.refuseSession(head))
        return HttpConnection::kMaxDrainedBytes;
    return m_contract.options().maxUnsignedBodyBytes;
}

void LocalServer::headRefused(const ContractRequest& head) {
    if (m_refusalObserver) m_refusalObserver(head);
}

void LocalServer::requestArrived(HttpConnection& connection, const ContractRequest& request) {
    Exchange exchange(*this, connection, request);
    if (m_interceptor && m_interceptor(exchange)) {
        if (request.isWebSocketUpgrade) connection.refuseUpgrade(exchange.m_upgradeRefusal);
        return;
    }
    if (request.isWebSocketUpgrade) {
        const ServerContract::UpgradeDecision decision = m_contract.decideUpgrade(request);
        if (!decision.session) {
            connection.refuseUpgrade(decision.refusal);
            return;
        }
        QSslSocket* socket = connection.socket();
        connection.handOver();
        m_webSockets.handleConnection(socket);
        // The handshake is in the socket already: no further signal would
        // tell the WebSocket layer.
        emit socket->readyRead();
        return;
    }
    if (ServerContract::isSignIn(request)) {
        signIn(connection, request);
        return;
    }
    connection.answer(m_contract.handle(request));
}

void LocalServer::signIn(HttpConnection& connection, const ContractRequest& request) {
    auto begun = m_contract.beginSignIn(request);
    if (const auto* answer = std::get_if<ContractResponse>(&begun)) {
        connection.answer(*answer);
        return;
    }
    const ServerContract::PasswordCheck check = std::get<ServerContract::PasswordCheck>(begun);
    QPointer<HttpConnection> target(&connection);
    auto work = [check] { return check.matches(); };
    auto done = [this, target, check](std::optional<bool> matches) {
        const ServerContract::SignInAnswer answer = m_contract.finishSignIn(check, matches);
        if (!target) return;
        if (answer.delayMs <= 0) {
            target->answer(answer.response);
            return;
        }
        // Only a wrong password's answer waits, on its own: the next
        // attempt is checked as soon as its turn comes.
        m_contract.clock().singleShot(answer.delayMs, target, [target, response = answer.response] {
            if (target) target->answer(response);
        });
    };
    m_passwordChecks.enqueue(connection.peer().key(), &connection, std::move(work),
                             std::move(done));
}

bool LocalServer::reserveBody(HttpConnection& connection, qint64 bytes) {
    if (m_waitingBodies.empty() &&
        (m_bodiesHeld == 0 || m_bodiesHeld + bytes <= m_limits.largeBodiesBytes)) {
        m_bodiesHeld += bytes;
        return true;
    }
    m_waitingBodies.push_back(&connection);
    return false;
}

void LocalServer::releaseBody(qint64 bytes) {
    m_bodiesHeld -= bytes;
    // Later: this may run while a connection is being destroyed.
    QMetaObject::invokeMethod(this, &LocalServer::admitWaitingBodies, Qt::QueuedConnection);
}

void LocalServer::admitWaitingBodies() {
    while (!m_waitingBodies.empty()) {
        const QPointer<HttpConnection> next = m_waitingBodies.front();
        if (!next) {
            m_waitingBodies.pop_front();
            continue;
        }
        const qint64 bytes = next->bodyBytesWaiting();
        if (m_bodiesHeld > 0 && m_bodiesHeld + bytes > m_limits.largeBodiesBytes) return;
        m_waitingBodies.pop_front();
        m_bodiesHeld += bytes;
        next->resumeBody();
    }
}

void LocalServer::acceptWebSockets() {
    while (m_webSockets.hasPendingConnections()) {
        std::unique_ptr<QWebSocket> socket(m_webSockets.nextPendingConnection());
        if (!socket) continue;
        // The connection it was upgraded from, still the listener's child.
        QSslSocket* transport = nullptr;
        for (QSslSocket* candidate :
             m_listener->findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (candidate->peerPort() == socket->peerPort() &&
                candidate->peerAddress() == socket->peerAddress() &&
                candidate->localPort() == socket->localPort()) {
                transport = candidate;
                break;
            }
        }
        m_contract.attachRealtime(std::move(socket), transport);
    }
}

}  // namespace corvantile::server

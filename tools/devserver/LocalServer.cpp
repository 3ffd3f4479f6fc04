#include "devserver/LocalServer.h"

#include "devserver/ServerContract.h"
#include "devserver/ServerWebSocket.h"

#include "Platform/Clock.h"

#include <QHash>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

namespace corvantile::server {

// The connections open now: in all, of other users than the server's own
// (and strangers), and per peer.
struct LocalServer::ConnectionCounts {
    int open = 0;
    int others = 0;
    QHash<QString, int> byPeer;
};

namespace {

// The refusal of a realtime upgrade that is no proper handshake.
ContractResponse malformedUpgrade() {
    return ContractResponse::envelope(40000, QStringLiteral("参数错误"),
                                      QJsonValue(QJsonValue::Undefined), 400);
}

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
        if (!m_peer.isOwnUser()) --m_counts->others;
        const QString key = m_peer.key();
        if (--m_counts->byPeer[key] <= 0) m_counts->byPeer.remove(key);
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
      m_bodyRoom(m_limits.largeBodiesBytes, m_limits.roomWaitMs / 2),
      m_answerRoom(m_limits.queuedAnswersBytes, m_limits.roomWaitMs / 2) {
    m_contract.realtime().setSilenceLimitMs(m_limits.realtimeSilenceMs);
}

LocalServer::~LocalServer() {
    // The connections (children of the listener's) go before what they use.
    delete m_listener;
}

void LocalServer::setLimits(const ConnectionLimits& limits) {
    m_limits = limits;
    m_passwordChecks.setParallel(m_limits.passwordChecksInParallel);
    m_contract.realtime().setSilenceLimitMs(m_limits.realtimeSilenceMs);
    m_bodyRoom.setBound(m_limits.largeBodiesBytes);
    m_bodyRoom.setHoldLimitMs(m_limits.roomWaitMs / 2);
    m_answerRoom.setBound(m_limits.queuedAnswersBytes);
    m_answerRoom.setHoldLimitMs(m_limits.roomWaitMs / 2);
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
    const PeerIdentity peer = PeerIdentity::of(*socket, m_otherUserPorts, m_socketDiagnostics);
    if (!admits(peer)) {
        // Closed before any TLS: it costs the server nothing more.
        socket->abort();
        socket->deleteLater();
        return;
    }
    ConnectionCounts& counts = *m_counts;
    ++counts.open;
    if (!peer.isOwnUser()) ++counts.others;
    ++counts.byPeer[peer.key()];
    new ConnectionTicket(socket, m_counts, peer);
    socket->setSslConfiguration(m_sslConfiguration);
    new HttpConnection(socket, *this, m_limits, peer, m_bodyRoom, m_answerRoom);
    socket->startServerEncryption();
}

bool LocalServer::admits(const PeerIdentity& peer) const {
    const ConnectionCounts& counts = *m_counts;
    if (counts.open >= m_limits.maxConnections ||
        counts.byPeer.value(peer.key()) >= m_limits.maxConnectionsPerPeer)
        return false;
    if (peer.isOwnUser()) return true;
    // What the server's own user needs (one peer's share) stays free of
    // everybody else, however many users and addresses they bring.
    const int ownShare = std::min(m_limits.maxConnectionsPerPeer, m_limits.maxConnections / 4);
    return counts.others < m_limits.maxConnections - ownShare;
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
        return malformedUpgrade();
    // Whoever holds no session may send what a sign-in sends, no more: a
    // larger body is read only after its session was checked, from the head.
    if (bodyBytes > m_contract.options().maxUnsignedBodyBytes) {
        if (auto refused = m_contract.refuseSession(head)) return refused;
    }
    // A picture for no item is not read either.
    return m_contract.refusePicture(head);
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
        upgrade(connection, request);
        return;
    }
    if (ServerContract::isSignIn(request)) {
        signIn(connection, request);
        return;
    }
    const std::optional<qint64> large = largeAnswerBytes(request);
    if (!large) {
        connection.answer(m_contract.handle(request));
        return;
    }
    QPointer<HttpConnection> target(&connection);
    connection.withAnswerRoom(*large, [this, target, request] {
        if (target) target->answer(m_contract.handle(request));
    });
}

std::optional<qint64> LocalServer::largeAnswerBytes(const ContractRequest& request) const {
    if (request.route == QStringLiteral("sync/pull") ||
        request.route == QStringLiteral("sync/push"))
        return m_contract.options().maxPullPageBytes;
    // A picture is read from its file as it goes out.
    if (request.route.startsWith(QStringLiteral("sync/blob/")) && request.method == "GET")
        return HttpConnection::kFileAnswerHeldBytes;
    return std::nullopt;
}

void LocalServer::upgrade(HttpConnection& connection, const ContractRequest& request) {
    // The handshake of the protocol first: a key and the one version.
    const QByteArray key = request.header("Sec-WebSocket-Key").value_or(QByteArray());
    if (!ServerWebSocket::isHandshakeKey(key) ||
        request.header("Sec-WebSocket-Version") != QByteArrayLiteral("13")) {
        ContractResponse refused = malformedUpgrade();
        refused.headers.append(std::pair<QByteArray, QByteArray>("Sec-WebSocket-Version", "13"));
        connection.refuseUpgrade(refused);
        return;
    }
    const ServerContract::UpgradeDecision decision = m_contract.decideUpgrade(request);
    if (!decision.session) {
        connection.refuseUpgrade(decision.refusal);
        return;
    }
    // The socket joins by the session just checked, at once: nothing read
    // afterwards (nor a second field of the handshake) can change whose it is.
    const ServerContract::Session& session = *decision.session;
    auto* socket = new ServerWebSocket(connection.handOver(), key);
    m_contract.realtime().attach(socket, session.userId, session.deviceId, session.sessionId);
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

}  // namespace corvantile::server

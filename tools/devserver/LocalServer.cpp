#include "devserver/LocalServer.h"

#include "devserver/ServerContract.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include <deque>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace corvantile::server {

namespace {

const QString kApiPrefix = QStringLiteral("/api/v1/");

// Acknowledges what arrived at once. A client hands a request body to its
// socket in pieces, and the last piece waits until the previous one is
// acknowledged; with the kernel's delayed acknowledgement (about 40 ms) every
// larger request on a kept-alive connection would stall that long. The flag
// does not stay set, so it is renewed after every read.
void acknowledgePromptly(QTcpSocket* socket) {
#ifdef TCP_QUICKACK
    if (socket->property("acknowledgesPromptly").toBool()) return;
    socket->setProperty("acknowledgesPromptly", true);
    const auto acknowledge = [socket] {
        const int on = 1;
        ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    };
    QObject::connect(socket, &QIODevice::readyRead, socket, acknowledge);
    acknowledge();
#else
    Q_UNUSED(socket);
#endif
}

// A large body goes to the socket a piece at a time as the socket drains,
// not in one write: the TLS layer would otherwise encrypt the whole body into
// a buffer that grows (and is copied) step by step, and hold it twice more
// on its way to the kernel. Pieces keep each buffer at a few megabytes.
constexpr qsizetype kBodyPieceBytes = qsizetype(1) << 20;
constexpr qint64 kQueuedBytesLimit = qint64(2) << 20;

// The rest of the bodies being written on one socket, in order. A child of
// the socket, so it goes with it.
class PacedWriter : public QObject {
public:
    static PacedWriter* of(QTcpSocket* socket) {
        for (QObject* child : socket->children())
            if (auto* writer = dynamic_cast<PacedWriter*>(child)) return writer;
        return new PacedWriter(socket);
    }

    bool idle() const { return m_pending.empty(); }

    void append(QByteArray bytes) {
        if (bytes.isEmpty()) return;
        m_pending.push_back(std::move(bytes));
        topUp();
    }

private:
    explicit PacedWriter(QTcpSocket* socket) : QObject(socket), m_socket(socket) {
        connect(socket, &QIODevice::bytesWritten, this, &PacedWriter::topUp);
        if (auto* secure = qobject_cast<QSslSocket*>(socket))
            connect(secure, &QSslSocket::encryptedBytesWritten, this, &PacedWriter::topUp);
    }

    qint64 queued() const {
        const auto* secure = qobject_cast<const QSslSocket*>(m_socket);
        return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    }

    void topUp() {
        while (!m_pending.empty() && queued() < kQueuedBytesLimit) {
            const QByteArray& front = m_pending.front();
            const qsizetype piece = std::min(kBodyPieceBytes, front.size() - m_offset);
            m_socket->write(front.constData() + m_offset, piece);
            m_offset += piece;
            if (m_offset == front.size()) {
                m_pending.pop_front();
                m_offset = 0;
            }
        }
    }

    QTcpSocket* m_socket;
    std::deque<QByteArray> m_pending;
    qsizetype m_offset = 0;
};

}  // namespace

ContractResponse LocalServer::Exchange::contractAnswer() const {
    if (!m_request.isWebSocketUpgrade) return m_server.m_contract.handle(m_request);
    return m_server.m_contract.decideUpgrade(m_request).refusal;
}

LocalServer::LocalServer(ServerContract& contract, const ServerCertificate& certificate,
                         QObject* parent)
    : QAbstractHttpServer(parent), m_contract(contract) {
    sslSetup(certificate.serverConfiguration());
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &LocalServer::acceptWebSockets);
}

quint16 LocalServer::start(const QHostAddress& address, quint16 port) {
    const quint16 bound = listen(address, port);
    if (bound == 0) return 0;
    m_origin = QUrl(QStringLiteral("https://%1:%2")
                        .arg(address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + address.toString() + u']'
                                 : address.toString())
                        .arg(bound));
    return bound;
}

QByteArray LocalServer::serialize(const ContractResponse& response, qsizetype bodyBytes) {
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {413, "Payload Too Large"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                       reasons.value(response.status, "Status") + "\r\n";
    for (const auto& [name, value] : response.headers) bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    bytes += response.body.left(bodyBytes < 0 ? response.body.size() : bodyBytes);
    return bytes;
}

void LocalServer::write(QTcpSocket* socket, const ContractResponse& response) {
    PacedWriter* writer = PacedWriter::of(socket);
    if (response.body.size() <= kBodyPieceBytes && writer->idle()) {
        socket->write(serialize(response));
        return;
    }
    // The head goes with the first piece of the body, the rest as it drains.
    writer->append(serialize(response, 0));
    writer->append(response.body);
}

ContractRequest LocalServer::copy(const QHttpServerRequest& request) {
    ContractRequest copied;
    static const char* const methods[] = {"GET",     "PUT",   "DELETE",  "POST", "HEAD",
                                          "OPTIONS", "PATCH", "CONNECT", "TRACE"};
    const auto method = static_cast<unsigned>(request.method());
    for (unsigned bit = 0; bit < 9; ++bit)
        if (method == (1u << bit)) copied.method = methods[bit];
    const QUrl url = request.url();
    copied.path = url.path();
    copied.route =
        copied.path.startsWith(kApiPrefix) ? copied.path.mid(kApiPrefix.size()) : copied.path;
    copied.query = request.query();
    copied.headers = request.headers();
    copied.body = request.body();
    const std::optional<QByteArray> upgrade = copied.header("Upgrade");
    copied.isWebSocketUpgrade = upgrade && upgrade->compare("websocket", Qt::CaseInsensitive) == 0;
    return copied;
}

bool LocalServer::handleRequest(const QHttpServerRequest& httpRequest, QTcpSocket* socket) {
    acknowledgePromptly(socket);
    const ContractRequest request = copy(httpRequest);
    Exchange exchange(*this, socket, request);
    if (m_interceptor && m_interceptor(exchange)) {
        if (!request.isWebSocketUpgrade) return true;
        return refuseUpgrade(socket, exchange.m_upgradeRefusal);
    }
    if (request.isWebSocketUpgrade) {
        // Reported as handled with nothing written: the HTTP layer completes
        // the upgrade and hands the socket to acceptWebSockets().
        const ServerContract::UpgradeDecision decision = m_contract.decideUpgrade(request);
        if (decision.session) return true;
        return refuseUpgrade(socket, decision.refusal);
    }
    write(socket, m_contract.handle(request));
    return true;
}

bool LocalServer::refuseUpgrade(QTcpSocket* socket, std::optional<ContractResponse> response) {
    m_upgradeRefusals.insert(socket, std::move(response));
    return false;
}

void LocalServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    if (const auto refusal = m_upgradeRefusals.find(socket); refusal != m_upgradeRefusals.end()) {
        if (*refusal) write(socket, **refusal);
        m_upgradeRefusals.erase(refusal);
        return;
    }
    write(socket, ContractResponse::envelope(40000, QStringLiteral("接口不存在"),
                                             QJsonValue(QJsonValue::Undefined), 404));
}

void LocalServer::acceptWebSockets() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (socket) m_contract.attachRealtime(std::move(socket));
    }
}

}  // namespace corvantile::server

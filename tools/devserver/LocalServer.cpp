#include "devserver/LocalServer.h"

#include "devserver/ServerContract.h"

#include "Platform/Clock.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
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

// The most a request's line and header fields may take.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// What a refused connection still reads (and drops) of a body it announced,
// so the client gets to read the refusal instead of a reset; a larger body is
// cut there.
constexpr qint64 kMaxDrainedBytes = qint64(64) << 20;
// What a refused connection holds of that body at a time.
constexpr qint64 kDrainBufferBytes = 256 * 1024;
// How long a refused connection whose body is through waits for the client
// to close it (the refusal says "Connection: close") before cutting it.
constexpr int kLingerMs = 10000;

// Watches what arrives on one connection before the HTTP layer reads it (it
// is connected to the socket first): the HTTP layer keeps a request's whole
// body in memory, twice, before the contract sees it. A body whose
// Content-Length is over the contract's limit is refused as soon as its head
// is in, and a body without a length (chunked) is not taken at all; the
// refused connection reads the announced body into nothing and is left for
// the client to close.
// A WebSocket upgrade ends the watch (what follows is no HTTP) once its head
// passed the same checks and announced no body.
class RequestGuard : public QObject {
public:
    RequestGuard(QTcpSocket* socket, const ServerContract& contract,
                 const LocalServer::RefusalObserver& observer)
        : QObject(socket), m_socket(socket), m_contract(contract), m_observer(observer) {
        connect(socket, &QIODevice::readyRead, this, &RequestGuard::inspect);
    }

private:
    void inspect() {
        if (m_refused) {
            drain();
            return;
        }
        const QByteArray arrived = m_socket->peek(m_socket->bytesAvailable());
        qsizetype at = 0;
        while (at < arrived.size() && !m_refused && !m_detached) {
            if (m_bodyLeft > 0) {
                const qsizetype taken =
                    qsizetype(std::min<qint64>(m_bodyLeft, arrived.size() - at));
                m_bodyLeft -= taken;
                at += taken;
                continue;
            }
            const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
            const qsizetype taken =
                std::min(arrived.size() - at, kMaxHeadBytes + 1 - m_head.size());
            m_head.append(arrived.constData() + at, taken);
            const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
            if (end < 0) {
                if (m_head.size() > kMaxHeadBytes) refuse(tooLarge(431, "请求头过大"), 0);
                at += taken;
                continue;
            }
            // Only the head's own bytes were taken; the rest is body or the
            // next request.
            at += taken - (m_head.size() - (end + 4));
            m_head.truncate(end + 4);
            checkHead();
            m_head.clear();
        }
        if (m_refused) {
            // The head's bytes of this read are still there to be drained.
            m_drainLeft += at;
            drain();
        }
        if (m_detached) deleteLater();
    }

    void checkHead() {
        const QList<QByteArray> lines = m_head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_request = ContractRequest();
        m_request.method = requestLine.value(0);
        m_request.path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
        m_request.route = m_request.path.startsWith(kApiPrefix)
                              ? m_request.path.mid(kApiPrefix.size())
                              : m_request.path;
        std::optional<qint64> length;
        bool upgrade = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            m_request.headers.append(
                {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        for (const auto& [field, value] : m_request.headers) {
            const QByteArray name = field.toLower();
            if (name == "transfer-encoding") {
                refuse(tooLarge(411, "需要 Content-Length"), 0);
                return;
            }
            if (name == "upgrade" && value.compare("websocket", Qt::CaseInsensitive) == 0)
                upgrade = true;
            if (name == "content-length") {
                bool ok = false;
                const qint64 parsed = value.toLongLong(&ok);
                // Two lengths that differ, or one that is no number, frame
                // nothing that can be trusted.
                if (!ok || parsed < 0 || (length && *length != parsed)) {
                    refuse(tooLarge(400, "参数错误"), 0);
                    return;
                }
                length = parsed;
            }
        }
        if (const auto refused = m_contract.refuseBodyLength(m_request.route, length.value_or(0))) {
            refuse(*refused, length.value_or(0));
            return;
        }
        if (upgrade) {
            // A WebSocket handshake has no body. The HTTP layer would read
            // one announced with it whole, past the end of this watch.
            if (length.value_or(0) > 0) {
                refuse(tooLarge(400, "参数错误"), *length);
                return;
            }
            m_detached = true;
            return;
        }
        m_bodyLeft = length.value_or(0);
    }

    static ContractResponse tooLarge(int status, const char* message) {
        return ContractResponse::envelope(40000, QString::fromUtf8(message),
                                          QJsonValue(QJsonValue::Undefined), status);
    }

    void refuse(ContractResponse response, qint64 announcedBody) {
        m_refused = true;
        if (m_observer && !m_request.method.isEmpty()) m_observer(m_request);
        m_drainLeft = std::min(announcedBody, kMaxDrainedBytes);
        m_bodyThrough = announcedBody <= kMaxDrainedBytes;
        // The socket otherwise takes in all that arrives, however fast the
        // client sends it; bounded, the client waits for the drain instead.
        m_socket->setReadBufferSize(kDrainBufferBytes);
        response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
        LocalServer::write(m_socket, response);
    }

    // Reads what arrived into nothing, so the HTTP layer sees none of it.
    // Once the announced body is through, the client is left to close the
    // connection: cut while its client still counts itself sending, an HTTP
    // client takes the close for a lost connection and sends the whole
    // request again. A body over the allowance is cut at its end.
    void drain() {
        // The HTTP layer reads inside a transaction of the socket, which
        // keeps every byte read until it ends: ended here, so what is
        // drained is gone (the HTTP layer starts its next one on its own and
        // never sees any of it).
        if (m_socket->isTransactionStarted()) m_socket->commitTransaction();
        char sink[1 << 16];
        while (m_socket->bytesAvailable() > 0) {
            const qint64 read = m_socket->read(sink, sizeof sink);
            if (read <= 0) break;
            m_drainLeft -= read;
        }
        if (m_drainLeft > 0 || m_lingering) return;
        if (!m_bodyThrough) {
            m_socket->disconnectFromHost();
            return;
        }
        m_lingering = true;
        QTimer::singleShot(kLingerMs, m_socket,
                           [socket = m_socket] { socket->disconnectFromHost(); });
    }

    QTcpSocket* m_socket;
    const ServerContract& m_contract;
    const LocalServer::RefusalObserver& m_observer;
    ContractRequest m_request;  // the head being checked
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    qint64 m_drainLeft = 0;
    bool m_refused = false;
    bool m_bodyThrough = true;  // the announced body is within the allowance
    bool m_lingering = false;   // waiting for the client to close
    bool m_detached = false;
};

// Hands out each accepted connection with its guard connected first.
class GuardedServer : public QSslServer {
public:
    GuardedServer(const ServerContract& contract, const LocalServer::RefusalObserver& observer,
                  QObject* parent)
        : QSslServer(parent), m_contract(contract), m_observer(observer) {}

    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = QSslServer::nextPendingConnection();
        if (socket) new RequestGuard(socket, m_contract, m_observer);
        return socket;
    }

private:
    const ServerContract& m_contract;
    const LocalServer::RefusalObserver& m_observer;
};

}  // namespace

ContractResponse LocalServer::Exchange::contractAnswer() const {
    if (!m_request.isWebSocketUpgrade) return m_server.m_contract.handle(m_request);
    return m_server.m_contract.decideUpgrade(m_request).refusal;
}

LocalServer::LocalServer(ServerContract& contract, const ServerCertificate& certificate,
                         QObject* parent)
    : QAbstractHttpServer(parent),
      m_contract(contract),
      m_sslConfiguration(certificate.serverConfiguration()) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &LocalServer::acceptWebSockets);
}

quint16 LocalServer::start(const QHostAddress& address, quint16 port) {
    // Our own listener rather than listen(): each connection gets its guard
    // before the HTTP layer reads from it.
    auto* listener = new GuardedServer(m_contract, m_refusalObserver, this);
    listener->setSslConfiguration(m_sslConfiguration);
    if (!listener->listen(address, port)) {
        delete listener;
        return 0;
    }
    bind(listener);
    const quint16 bound = listener->serverPort();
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
        {411, "Length Required"},
        {413, "Payload Too Large"},
        {431, "Request Header Fields Too Large"},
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
    answerWhenDue(socket, request);
    return true;
}

void LocalServer::answerWhenDue(QTcpSocket* socket, const ContractRequest& request) {
    const qint64 wait = m_contract.waitBeforeHandling(request);
    if (wait <= 0) {
        write(socket, m_contract.handle(request));
        return;
    }
    // Asked again when the wait is over: another attempt for the same
    // address may have lengthened it meanwhile. Dropped with the socket.
    m_contract.clock().singleShot(wait, socket,
                                  [this, socket, request] { answerWhenDue(socket, request); });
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

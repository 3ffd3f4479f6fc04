#include "devserver/HttpConnection.h"

#include "devserver/RoomPool.h"

#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace corvantile::server {

namespace {

const QString kApiPrefix = QStringLiteral("/api/v1/");

// A large body goes to the socket a piece at a time as the socket drains,
// not in one write: the TLS layer would otherwise encrypt the whole body into
// a buffer that grows (and is copied) step by step, and hold it twice more
// on its way to the kernel. Pieces (HttpConnection::kBodyPieceBytes) keep
// each buffer at a few megabytes.
// How long a refused connection whose body is through waits for the client
// to close it (the refusal says "Connection: close") before cutting it, and
// how long a closing connection waits for what it wrote to leave.
constexpr int kLingerMs = 10000;

// Acknowledges what arrived at once. A client hands a request body to its
// socket in pieces, and the last piece waits until the previous one is
// acknowledged; with the kernel's delayed acknowledgement (about 40 ms) every
// larger request on a kept-alive connection would stall that long. The flag
// does not stay set, so it is renewed after every read.
void acknowledgePromptly(QTcpSocket* socket) {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    Q_UNUSED(socket);
#endif
}

ContractResponse protocolRefusal(int status, const char* message) {
    return ContractResponse::envelope(40000, QString::fromUtf8(message),
                                      QJsonValue(QJsonValue::Undefined), status);
}

ContractResponse busyRefusal() {
    return ContractResponse::envelope(50000, QStringLiteral("服务器繁忙，请稍后重试"),
                                      QJsonValue(QJsonValue::Undefined), 503);
}

bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    });
}

// A field value of visible characters, blanks and bytes above ASCII: a
// control (a NUL, a lone CR) means something else to another reader.
bool isFieldValue(const QByteArray& value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = quint8(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// A request target of visible ASCII only.
bool isPlainTarget(const QByteArray& target) {
    return std::all_of(target.begin(), target.end(),
                       [](char c) { return quint8(c) > 0x20 && quint8(c) < 0x7f; });
}

// The fields the server reads: each may come once. With two, one reader
// takes the first and another the last (a session checked by one value and
// used by the other).
bool isSingleField(const QByteArray& name) {
    static const QList<QByteArray> single = {
        "authorization",
        "x-device-id",
        "content-length",
        "transfer-encoding",
        "host",
        "connection",
        "upgrade",
        "sec-websocket-key",
        "sec-websocket-version",
        "x-blob-sha256",
        "if-none-match",
    };
    return single.contains(name.toLower());
}

// Whether a comma-separated field lists `token` (without regard to case).
bool listsToken(const QByteArray& value, const char* token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

HttpConnection::HttpConnection(QSslSocket* socket, Delegate& delegate,
                               const ConnectionLimits& limits, PeerIdentity peer,
                               RoomPool& bodyRoom, RoomPool& answerRoom)
    : QObject(socket),
      m_socket(socket),
      m_delegate(delegate),
      m_limits(limits),
      m_peer(std::move(peer)),
      m_bodyRoom(bodyRoom),
      m_answerRoom(answerRoom) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        switch (m_state) {
            case State::handshaking:
            case State::awaitingHead:
                // A handshake that does not end, a kept-alive connection
                // without a next request, a head that does not end.
                close();
                return;
            case State::lingering:
                finish();
                return;
            case State::closing:
                m_socket->abort();
                return;
            case State::waitingForRoom:
                refuseAsBusy();
                return;
            default:
                checkProgress();
        }
    });
    // The socket holds only so much of what arrives before it is read; a
    // client that sends more waits, held back by TCP.
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        if (m_state == State::handshaking) setState(State::awaitingHead);
        onReadable();
    });
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnection::onReadable);
    // A connection that ended (either side, a failed handshake too) goes.
    connect(m_socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState) {
                    m_timer.stop();
                    m_socket->deleteLater();
                }
            });
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpConnection::onWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64 written) {
        m_progress += written;
        onWritten();
    });
    armTimer();
}

HttpConnection::~HttpConnection() {
    releaseRoom();
}

void HttpConnection::releaseRoom() {
    m_bodyRoom.release(this);
    m_answerRoom.release(this);
}

HttpConnection* HttpConnection::of(QTcpSocket* socket) {
    if (!socket) return nullptr;
    for (QObject* child : socket->children())
        if (auto* connection = dynamic_cast<HttpConnection*>(child)) return connection;
    return nullptr;
}

void HttpConnection::setState(State state) {
    m_state = state;
    m_progress = 0;
    armTimer();
}

void HttpConnection::armTimer() {
    qint64 ms = -1;
    switch (m_state) {
        case State::handshaking:
            ms = m_limits.handshakeTimeoutMs;
            break;
        case State::awaitingHead:
            ms = m_head.isEmpty() ? m_limits.idleTimeoutMs : m_limits.headTimeoutMs;
            break;
        case State::readingBody:
        case State::sending:
        case State::draining:
            ms = m_limits.progressWindowMs;
            break;
        case State::lingering:
        case State::closing:
            ms = kLingerMs;
            break;
        case State::waitingForRoom:
            ms = m_limits.roomWaitMs;
            break;
        case State::handling:
            // The server's own wait: no time runs against the client.
            break;
    }
    if (ms < 0)
        m_timer.stop();
    else
        m_timer.start(std::chrono::milliseconds(ms));
}

void HttpConnection::checkProgress() {
    qint64 left = 0;
    switch (m_state) {
        case State::readingBody:
            left = m_bodyLeft;
            break;
        case State::draining:
            left = m_drainLeft;
            break;
        case State::sending:
            left = queuedBytes() + outputLeft();
            break;
        default:
            return;
    }
    // Every byte of the window counts, also those of an answer's end: a
    // window with less than its due means a client that stalled or trickles.
    if (m_progress < std::min(m_limits.minProgressBytes, std::max<qint64>(left, 1))) {
        close();
        return;
    }
    m_progress = 0;
    armTimer();
}

void HttpConnection::close() {
    m_timer.stop();
    m_state = State::closing;
    m_socket->abort();
}

// ---------------------------------------------------------------- reading

void HttpConnection::onReadable() {
    switch (m_state) {
        case State::awaitingHead:
            readHead();
            break;
        case State::readingBody:
            readBody();
            break;
        case State::draining:
        case State::lingering:
            drain();
            break;
        default:
            // Later requests wait in the socket (and behind it, in TCP)
            // until this one is answered.
            break;
    }
}

void HttpConnection::readHead() {
    // Read inside a transaction: a WebSocket handshake goes to its layer as
    // it arrived, and the bytes after the head stay in the socket.
    if (!m_socket->isTransactionStarted()) {
        m_socket->startTransaction();
        m_head.clear();
    }
    const bool first = m_head.isEmpty();
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    const qint64 room = kMaxHeadBytes + 1 - m_head.size();
    m_head += m_socket->read(std::min(room, m_socket->bytesAvailable()));
    if (m_head.isEmpty()) return;
    if (first) armTimer();  // the head's own time starts
    const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        if (m_head.size() > kMaxHeadBytes) {
            m_request = ContractRequest();
            refuse(protocolRefusal(431, "请求头过大"), 0);
        }
        return;
    }
    // Only the head's own bytes are taken; the rest is body or the next
    // request.
    m_socket->rollbackTransaction();
    QByteArray head = m_head.left(end + 4);
    m_head.clear();
    acceptHead(std::move(head));
}

bool HttpConnection::parseHead(const QByteArray& head, std::optional<qint64>& length, bool& chunked,
                               QByteArray& version) {
    // Every line ends in CRLF (the head's last one with the head's end): a
    // bare LF would end a field for one reader and not for another.
    QList<QByteArray> lines = head.left(head.size() - 4).split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].endsWith('\r')) return false;
        lines[i].chop(1);
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    m_request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    version = requestLine.value(2);
    if (requestLine.size() != 3 || !isToken(m_request.method) || !target.startsWith('/') ||
        !isPlainTarget(target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    // The path as sent is the path: an encoded byte in it ("%2F", "%00")
    // would be decoded after it was checked. No route of the server's has one.
    const qsizetype queryAt = target.indexOf('?');
    if (target.left(queryAt < 0 ? target.size() : queryAt).contains('%')) return false;
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid()) return false;
    m_request.path = url.path();
    m_request.route = m_request.path.startsWith(kApiPrefix) ? m_request.path.mid(kApiPrefix.size())
                                                            : m_request.path;
    m_request.query = QUrlQuery(url);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A field folded onto a second line, or a name with blanks, frames
        // nothing that can be trusted.
        if (colon <= 0 || !isToken(line.left(colon))) return false;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) return false;
        if (isSingleField(name) && m_request.header(name)) return false;
        m_request.headers.append({name, value});
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) chunked = true;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // Plain digits: no sign, no blank, no second number.
            const bool digits = !value.isEmpty() && value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!digits) return false;
            length = value.toLongLong();
        }
    }
    return true;
}

void HttpConnection::acceptHead(QByteArray head) {
    m_request = ContractRequest();
    const auto consumeHead = [&] { m_socket->read(head.size()); };
    std::optional<qint64> length;
    bool chunked = false;
    QByteArray version;
    if (!parseHead(head, length, chunked, version)) {
        consumeHead();
        refuse(protocolRefusal(400, "参数错误"), 0);
        return;
    }
    const std::optional<QByteArray> connection = m_request.header("Connection");
    m_closeAfterAnswer = version == "HTTP/1.0" || (connection && listsToken(*connection, "close"));
    const qint64 bodyBytes = length.value_or(0);
    // A body without a length is never taken, whatever else the head says.
    if (chunked) {
        consumeHead();
        refuse(protocolRefusal(411, "需要 Content-Length"), 0);
        return;
    }
    // A WebSocket handshake asks for the upgrade in both fields (the
    // delegate refuses one that is no GET or carries a body). An "Upgrade"
    // field alone asks for nothing: the request is answered as any other,
    // and its body watched as any other.
    const std::optional<QByteArray> upgrade = m_request.header("Upgrade");
    m_request.isWebSocketUpgrade = upgrade && listsToken(*upgrade, "websocket") && connection &&
                                   listsToken(*connection, "upgrade");
    consumeHead();
    if (auto refused = m_delegate.refuseHead(m_request, bodyBytes)) {
        refuse(std::move(*refused), bodyBytes, m_delegate.drainAllowance(m_request));
        return;
    }
    if (m_request.isWebSocketUpgrade) {
        setState(State::handling);
        m_delegate.requestArrived(*this, m_request);
        return;
    }
    m_bodyLeft = bodyBytes;
    if (bodyBytes > kSmallBodyBytes) {
        QPointer<HttpConnection> self(this);
        const bool room = m_bodyRoom.take(
            this, m_peer.isOwnUser(), bodyBytes,
            [self] {
                if (self) self->resumeBody();
            },
            [self] {
                if (self) self->close();
            });
        if (!room) {
            setState(State::waitingForRoom);
            return;
        }
    }
    // Held in one piece of its announced size, which costs memory only as
    // it is filled, never copied as it grows.
    m_request.body.reserve(bodyBytes);
    setState(State::readingBody);
    readBody();
}

void HttpConnection::resumeBody() {
    if (m_state != State::waitingForRoom) {
        m_bodyRoom.release(this);
        return;
    }
    m_request.body.reserve(m_bodyLeft);
    setState(State::readingBody);
    readBody();
}

void HttpConnection::readBody() {
    if (m_bodyLeft > 0 && m_socket->bytesAvailable() > 0) {
        const QByteArray piece = m_socket->read(std::min(m_bodyLeft, m_socket->bytesAvailable()));
        m_bodyLeft -= piece.size();
        m_progress += piece.size();
        m_request.body += piece;
        acknowledgePromptly(m_socket);
    }
    if (m_bodyLeft > 0) return;
    setState(State::handling);
    const ContractRequest request = std::exchange(m_request, ContractRequest());
    m_delegate.requestArrived(*this, request);
}

void HttpConnection::withAnswerRoom(qint64 bytes, std::function<void()> handle) {
    QPointer<HttpConnection> self(this);
    const auto granted = [self, handle] {
        if (!self || self->m_state != State::waitingForRoom) return;
        self->setState(State::handling);
        handle();
    };
    const auto cut = [self] {
        if (self) self->close();
    };
    if (m_answerRoom.take(this, m_peer.isOwnUser(), bytes, granted, cut)) {
        handle();
        return;
    }
    setState(State::waitingForRoom);
}

// A request that found no room in time: its client tries again later. What
// it may still send of its body is read into nothing, as for any refusal.
void HttpConnection::refuseAsBusy() {
    releaseRoom();
    refuse(busyRefusal(), m_bodyLeft, m_delegate.drainAllowance(m_request));
}

// ---------------------------------------------------------------- refusing

void HttpConnection::refuse(ContractResponse response, qint64 announcedBody, qint64 allowance) {
    if (m_socket->isTransactionStarted()) m_socket->commitTransaction();
    m_head.clear();
    if (!m_request.method.isEmpty()) m_delegate.headRefused(m_request);
    allowance = std::min(allowance, kMaxDrainedBytes);
    m_drainLeft = std::min(announcedBody, allowance);
    m_drainedBodyWhole = announcedBody <= allowance;
    response.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    queueAnswer(response);
    setState(State::draining);
    drain();
}

// Reads what arrived into nothing. Once the announced body is through, the
// client is left to close the connection: cut while its client still counts
// itself sending, an HTTP client takes the close for a lost connection and
// sends the whole request again. A body over the allowance is cut at its end.
void HttpConnection::drain() {
    char sink[1 << 16];
    while (m_socket->bytesAvailable() > 0) {
        const qint64 read = m_socket->read(sink, sizeof sink);
        if (read <= 0) break;
        m_drainLeft -= read;
        m_progress += read;
    }
    if (m_state != State::draining || m_drainLeft > 0) return;
    if (!m_drainedBodyWhole) {
        finish();
        return;
    }
    setState(State::lingering);
}

void HttpConnection::finish() {
    // Closed once what was written has left; a client that reads none of
    // it does not keep the connection open for that.
    setState(State::closing);
    m_socket->disconnectFromHost();
}

// ---------------------------------------------------------------- writing

QByteArray HttpConnection::serialize(const ContractResponse& response, qsizetype bodyBytes) {
    static const QHash<int, QByteArray> reasons = {
        {101, "Switching Protocols"},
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
    bytes += "Content-Length: " + QByteArray::number(response.bodySize()) + "\r\n\r\n";
    bytes += response.body.left(bodyBytes < 0 ? response.body.size() : bodyBytes);
    return bytes;
}

void HttpConnection::answer(const ContractResponse& response) {
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_state == State::closing) return;
    // The request's body is no longer held.
    m_bodyRoom.release(this);
    for (const auto& [name, value] : response.headers)
        if (name.compare("Connection", Qt::CaseInsensitive) == 0 && listsToken(value, "close"))
            m_closeAfterAnswer = true;
    // What the answer holds until it has left: a file's part no more than
    // the connection hands the socket at once.
    m_answerRoom.resize(
        this, response.body.size() + std::min(response.bodyFileBytes, kFileAnswerHeldBytes));
    queueAnswer(response);
    if (m_state == State::handling) setState(State::sending);
    onWritten();
}

void HttpConnection::refuseUpgrade(const std::optional<ContractResponse>& response) {
    if (m_socket->state() != QAbstractSocket::ConnectedState) return;
    if (!response) {
        close();
        return;
    }
    ContractResponse refusal = *response;
    refusal.headers.append(std::pair<QByteArray, QByteArray>("Connection", "close"));
    answer(refusal);
}

QSslSocket* HttpConnection::handOver() {
    m_timer.stop();
    m_state = State::closing;
    releaseRoom();
    disconnect(m_socket, nullptr, this, nullptr);
    // What is left of the connection's own belongs to the WebSocket now.
    deleteLater();
    return m_socket;
}

void HttpConnection::queueAnswer(const ContractResponse& response) {
    // An answer of up to a piece goes in one write: a client reading a
    // refused upgrade does not cope with a status line that arrives alone.
    if (response.body.size() <= kBodyPieceBytes && !response.bodyFile) {
        queue(Piece{serialize(response), nullptr, 0});
        return;
    }
    queue(Piece{serialize(response, 0), nullptr, 0});
    if (!response.body.isEmpty()) queue(Piece{response.body, nullptr, 0});
    if (response.bodyFile && response.bodyFileBytes > 0)
        queue(Piece{{}, response.bodyFile, response.bodyFileBytes});
}

void HttpConnection::queue(Piece piece) {
    if (!piece.bytes.isEmpty() || piece.fileLeft > 0) m_output.push_back(std::move(piece));
    topUp();
}

qint64 HttpConnection::queuedBytes() const {
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

qint64 HttpConnection::outputLeft() const {
    qint64 left = 0;
    for (const Piece& piece : m_output) left += piece.left(0);
    return left - m_outputOffset;
}

void HttpConnection::topUp() {
    while (!m_output.empty() && queuedBytes() < kQueuedBytesLimit) {
        Piece& front = m_output.front();
        if (front.file) {
            const QByteArray read = front.file->read(std::min(kBodyPieceBytes, front.fileLeft));
            if (read.isEmpty()) {
                // The file gave less than it held when the answer began: the
                // client reads an answer cut short, as from a lost line.
                m_output.clear();
                close();
                return;
            }
            m_socket->write(read);
            front.fileLeft -= read.size();
            if (front.fileLeft == 0) m_output.pop_front();
            continue;
        }
        const qsizetype piece =
            std::min<qsizetype>(kBodyPieceBytes, front.bytes.size() - m_outputOffset);
        m_socket->write(front.bytes.constData() + m_outputOffset, piece);
        m_outputOffset += piece;
        if (m_outputOffset == front.bytes.size()) {
            m_output.pop_front();
            m_outputOffset = 0;
        }
    }
}

void HttpConnection::onWritten() {
    topUp();
    if (m_state != State::sending || !m_output.empty()) return;
    if (m_closeAfterAnswer) {
        if (queuedBytes() == 0) {
            m_answerRoom.release(this);
            finish();
        }
        return;
    }
    // The answer is in the socket's hands, and no more than a little of
    // what it holds waits: the next request may come (a client that reads
    // no answers stops here once the kernel's buffers are full). The room
    // the answer held is the next one's.
    if (queuedBytes() > kUnreadAnswerBytes) return;
    m_answerRoom.release(this);
    setState(State::awaitingHead);
    QMetaObject::invokeMethod(this, &HttpConnection::onReadable, Qt::QueuedConnection);
}

}  // namespace corvantile::server

#include "devserver/ServerWebSocket.h"

#include <QCryptographicHash>
#include <QSslSocket>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <optional>

namespace corvantile::server {

namespace {

constexpr quint16 kProtocolError = 1002;
constexpr quint16 kInvalidText = 1007;
constexpr quint16 kMessageTooBig = 1009;
constexpr quint16 kNoCode = 1005;
constexpr qint64 kMaxControlBytes = 125;

QByteArray frameOf(quint8 opcode, const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame += char(0x80 | opcode);
    const qint64 size = payload.size();
    if (size < 126) {
        frame += char(size);
    } else if (size <= 0xffff) {
        frame += char(126);
        frame += char(size >> 8);
        frame += char(size & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((size >> shift) & 0xff);
    }
    return frame + payload;
}

bool isUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder(bytes);
    return !decoder.hasError();
}

QByteArray closePayload(quint16 code) {
    QByteArray payload;
    payload += char(code >> 8);
    payload += char(code & 0xff);
    return payload;
}

// The code a client may close with: one the protocol defines for a peer to
// send, or one of those registered for applications and private use. 1005,
// 1006 and 1015 stand for a close without a code, a lost connection and a
// failed TLS handshake: no endpoint ever sends them.
bool isClientCloseCode(quint16 code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// The code of a client's close payload: kNoCode for an empty one; none for
// one the protocol does not allow (a single byte, a code no client may
// send, a reason that is no UTF-8).
std::optional<quint16> closeCodeOf(const QByteArray& payload) {
    if (payload.isEmpty()) return kNoCode;
    if (payload.size() < 2) return std::nullopt;
    const auto code = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
    if (!isClientCloseCode(code) || !isUtf8(QByteArrayView(payload).sliced(2))) return std::nullopt;
    return code;
}

}  // namespace

ServerWebSocket::ServerWebSocket(QSslSocket* socket, const QByteArray& key)
    : QObject(socket), m_socket(socket) {
    m_linger.setSingleShot(true);
    connect(&m_linger, &QTimer::timeout, this, &ServerWebSocket::abort);
    connect(m_socket, &QIODevice::readyRead, this, &ServerWebSocket::onReadable);
    connect(m_socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState) onDisconnected();
            });
    m_socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        acceptOf(key) + "\r\n\r\n");
    // Frames the client sent right behind its handshake are in the socket
    // already: no further signal would tell.
    QMetaObject::invokeMethod(this, &ServerWebSocket::onReadable, Qt::QueuedConnection);
}

ServerWebSocket::~ServerWebSocket() = default;

bool ServerWebSocket::isHandshakeKey(const QByteArray& key) {
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16 && key.size() == 24;
}

QByteArray ServerWebSocket::acceptOf(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

bool ServerWebSocket::sendText(const QByteArray& utf8) {
    return send(text, utf8);
}

bool ServerWebSocket::sendBinary(const QByteArray& bytes) {
    return send(binary, bytes);
}

bool ServerWebSocket::send(quint8 opcode, const QByteArray& payload) {
    if (m_state != State::open && !(opcode == closeFrame && m_state == State::closing))
        return false;
    // What waits to be encrypted, and what waits, encrypted, for the kernel.
    const qint64 unread = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    if (unread > kMaxUnreadBytes) {
        abort();
        return false;
    }
    m_socket->write(frameOf(opcode, payload));
    return true;
}

void ServerWebSocket::close(quint16 code) {
    if (m_state != State::open) return;
    m_state = State::closing;
    m_closeCode = code;
    send(closeFrame, closePayload(code));
    m_linger.start(std::chrono::milliseconds(kCloseLingerMs));
}

void ServerWebSocket::abort() {
    if (m_state == State::ended) return;
    m_socket->abort();
}

void ServerWebSocket::fail(quint16 code) {
    close(code);
    // Nothing more of this client is read but its close.
    m_inFrame = false;
    m_message.clear();
    m_messageOpcode = 0;
}

void ServerWebSocket::onDisconnected() {
    if (m_state == State::ended) return;
    m_state = State::ended;
    m_linger.stop();
    emit ended(m_closeCode);
    m_socket->deleteLater();
}

void ServerWebSocket::onReadable() {
    while (m_state != State::ended) {
        if (!m_inFrame && !readFrameHead()) return;
        if (!m_inFrame) continue;  // the head closed the socket
        const bool isControl = m_opcode >= closeFrame;
        if (m_frameLeft > 0) {
            if (m_socket->bytesAvailable() <= 0) return;
            QByteArray piece = m_socket->read(std::min(m_frameLeft, m_socket->bytesAvailable()));
            for (qsizetype i = 0; i < piece.size(); ++i)
                piece[i] = char(piece[i] ^ m_mask[(m_maskAt + i) % 4]);
            m_maskAt += piece.size();
            m_frameLeft -= piece.size();
            // While closing only the client's close is of use.
            if (isControl)
                m_control += piece;
            else if (m_state == State::open)
                m_message += piece;
        }
        if (m_frameLeft > 0) return;
        frameDone();
    }
}

bool ServerWebSocket::readFrameHead() {
    const QByteArray head = m_socket->peek(14);
    if (head.size() < 2) return false;
    const quint8 first = quint8(head[0]);
    const quint8 second = quint8(head[1]);
    qsizetype size = 2;
    qint64 length = second & 0x7f;
    if (length == 126) size += 2;
    if (length == 127) size += 8;
    const bool masked = (second & 0x80) != 0;
    if (masked) size += 4;
    if (head.size() < size) return false;
    m_socket->skip(size);
    if (length == 126) length = (quint8(head[2]) << 8) | quint8(head[3]);
    if (length == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | quint8(head[i]);
    }
    m_final = (first & 0x80) != 0;
    m_opcode = first & 0x0f;
    const bool isControl = m_opcode >= closeFrame;
    const bool knownOpcode = m_opcode <= binary || (m_opcode >= closeFrame && m_opcode <= pong);
    // A client masks every frame; anything else is no client of ours (or a
    // proxy that rewrote the stream).
    if (!masked || (first & 0x70) != 0 || !knownOpcode || length < 0 ||
        (isControl && (!m_final || length > kMaxControlBytes)) ||
        (m_opcode == continuation && m_messageOpcode == 0) ||
        (!isControl && m_opcode != continuation && m_messageOpcode != 0)) {
        fail(kProtocolError);
        return m_state != State::ended;
    }
    if (!isControl && m_state == State::open) {
        if (m_opcode != continuation) m_messageOpcode = m_opcode;
        // Against the room the message has left: a sum with a length near
        // 2^63 would wrap and let the frame through.
        if (length > kMaxMessageBytes - m_message.size()) {
            fail(kMessageTooBig);
            return m_state != State::ended;
        }
    }
    std::copy(head.constData() + size - 4, head.constData() + size, m_mask);
    m_inFrame = true;
    m_frameLeft = length;
    m_maskAt = 0;
    m_control.clear();
    return true;
}

void ServerWebSocket::frameDone() {
    m_inFrame = false;
    switch (m_opcode) {
        case closeFrame: {
            if (m_state == State::open) {
                // The client's close is answered with its code, a close
                // without a code with none, one the protocol does not
                // allow with 1002; then the server ends the connection.
                m_state = State::closing;
                const std::optional<quint16> code = closeCodeOf(m_control);
                m_closeCode = code.value_or(kProtocolError);
                send(closeFrame, m_control.isEmpty() ? QByteArray() : closePayload(m_closeCode));
            }
            m_linger.start(std::chrono::milliseconds(kCloseLingerMs));
            m_socket->disconnectFromHost();
            break;
        }
        case ping:
            if (m_state == State::open) send(pong, m_control);
            break;
        case pong:
            break;
        default:
            if (!m_final || m_state != State::open) break;
            const QByteArray message = std::exchange(m_message, QByteArray());
            const quint8 kind = std::exchange(m_messageOpcode, quint8(0));
            if (kind == binary) break;
            if (!isUtf8(message))
                fail(kInvalidText);
            else
                emit textReceived(message);
    }
    m_control.clear();
}

}  // namespace corvantile::server

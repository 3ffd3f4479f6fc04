#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QSslSocket;

namespace corvantile::server {

// The server end of one WebSocket (RFC 6455) on an accepted TLS connection
// whose handshake the HTTP side has read and accepted. It is written here,
// not taken from a library, because what a client may cost is the server's
// to decide: a library answers a client's pings on its own, queues without
// bound what a client leaves unread, and takes frames a client must not
// send.
//
// - Every frame the server writes (answers to pings included) counts
//   against its client: a frame that finds more than `kMaxUnreadBytes`
//   waiting unread cuts the connection instead (a close frame would wait
//   behind them, unread too).
// - A client frame must be masked; an unmasked one, reserved bits or
//   opcodes, a fragment out of place or a control frame over 125 bytes
//   close the socket with 1002, a message over `kMaxMessageBytes` with
//   1009, text that is no UTF-8 with 1007. A message is read in whole only
//   up to that size, never more.
// - A client's close is answered with its code when it is one a client may
//   send and its reason is UTF-8, with 1002 otherwise: the server never
//   sends back a code that stands for no close frame (1005, 1006, 1015) or
//   one the protocol does not know.
// - Pings are answered with pongs; pongs and binary messages the client
//   sends are read into nothing (the channel speaks text).
//
// A child of its socket; the socket goes when the connection has ended.
class ServerWebSocket : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;
    static constexpr qint64 kMaxUnreadBytes = 256 * 1024;
    // How long a socket the server closes waits for its client's close.
    static constexpr int kCloseLingerMs = 10'000;

    // Takes over `socket`, whose handshake carried `key`
    // ("Sec-WebSocket-Key"), and accepts the handshake.
    ServerWebSocket(QSslSocket* socket, const QByteArray& key);
    ~ServerWebSocket() override;

    // Whether `key` is a handshake key (16 bytes in base64).
    static bool isHandshakeKey(const QByteArray& key);
    // The "Sec-WebSocket-Accept" of a key.
    static QByteArray acceptOf(const QByteArray& key);

    // False when the frame was not sent (the socket is closing, or it was
    // cut for what its client left unread).
    bool sendText(const QByteArray& utf8);
    bool sendBinary(const QByteArray& bytes);
    // Sends a close frame, then ends the connection once the client answers
    // it (or after a while).
    void close(quint16 code);
    void abort();

signals:
    void textReceived(const QByteArray& utf8);
    // The connection has ended, with the code of its close (the client's
    // when it closed first, else the server's; 1006 for a connection that
    // ended without one); the socket (and this) go later.
    void ended(int closeCode);

private:
    enum class State { open, closing, ended };
    enum Opcode : quint8 {
        continuation = 0x0,
        text = 0x1,
        binary = 0x2,
        closeFrame = 0x8,
        ping = 0x9,
        pong = 0xA,
    };

    void onReadable();
    // Reads the next frame's head; false while it is not all there.
    bool readFrameHead();
    void frameDone();
    bool send(quint8 opcode, const QByteArray& payload);
    void fail(quint16 code);
    void onDisconnected();

    QSslSocket* m_socket;
    State m_state = State::open;
    int m_closeCode = 1006;
    QTimer m_linger;

    // The frame being read.
    bool m_inFrame = false;
    quint8 m_opcode = 0;
    bool m_final = false;
    quint8 m_mask[4] = {};
    qint64 m_frameLeft = 0;
    qint64 m_maskAt = 0;
    QByteArray m_control;  // a control frame's payload
    // The data message being read: its first frame's opcode, none between
    // messages.
    quint8 m_messageOpcode = 0;
    QByteArray m_message;
};

}  // namespace corvantile::server

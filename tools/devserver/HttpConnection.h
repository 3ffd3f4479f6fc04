#pragma once

#include "devserver/ConnectionLimits.h"
#include "devserver/ContractRequest.h"
#include "devserver/ContractResponse.h"
#include "devserver/PeerIdentity.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QSslSocket;
class QTcpSocket;

namespace corvantile::server {

class RoomPool;

// One accepted HTTPS connection, HTTP/1.1 with keep-alive: it reads one
// request, hands it over whole, writes its answer, and reads the next request
// only once that answer has (nearly) left, so a client that sends requests
// without reading the answers holds the server to about one answer and is
// itself held back by TCP. What it takes in is bounded before it is read: a
// head of 64 KiB framed one way only (every line ends in CRLF, one length of
// plain digits, no field the server reads twice, no control in a value, no
// encoded byte in the path), a body whose announced length the delegate
// allowed (none without a length).
// Bodies larger than a sign-in's take room of the shared body pool before
// they are read, and answers that may be large take room of the answer pool
// until they have left; a request that finds no room waits for it a bounded
// time (ConnectionLimits::roomWaitMs), then is refused as busy.
// A WebSocket handshake is handed over, once accepted, with the socket;
// any other request, with or without an "Upgrade" field, stays under this
// watch. Its times are those of ConnectionLimits; it is a child of its socket
// and goes with it.
class HttpConnection : public QObject {
public:
    // What the connection asks of the server.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The refusal of a request by its head (`head` carries no body yet),
        // before any of its `bodyBytes` is read; nothing to read the body.
        virtual std::optional<ContractResponse> refuseHead(const ContractRequest& head,
                                                           qint64 bodyBytes) = 0;
        // How much of a body refused by its head is read into nothing before
        // the connection closes: a client left to read its refusal, within
        // what its sender may hold the connection for.
        virtual qint64 drainAllowance(const ContractRequest& head) = 0;
        // Told of every head refused (by the connection or the delegate).
        virtual void headRefused(const ContractRequest& head) = 0;
        // A whole request (a WebSocket handshake: its head). The delegate
        // answers it, now or later, with answer(), refuseUpgrade() or
        // handOver().
        virtual void requestArrived(HttpConnection& connection, const ContractRequest& request) = 0;
    };

    // Bodies up to this size are read without asking for room.
    static constexpr qint64 kSmallBodyBytes = 64 * 1024;
    // What a refused connection still reads (and drops) of a body it
    // announced, so the client gets to read the refusal instead of a reset;
    // a larger body is cut there. Above the largest picture taken (64 MiB),
    // so a client sending one just over it reads why it was refused.
    static constexpr qint64 kMaxDrainedBytes = qint64(80) << 20;
    // The most a request's line and header fields may take.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    // What the socket holds of what arrived before it is read.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    // Answers that may wait in the socket, unsent, while the next request is
    // read.
    static constexpr qint64 kUnreadAnswerBytes = 256 * 1024;
    // What the connection hands the socket at most, unsent: an answer read
    // from a file holds no more than this of it (and one piece read).
    static constexpr qint64 kQueuedBytesLimit = qint64(2) << 20;
    static constexpr qint64 kBodyPieceBytes = qint64(1) << 20;
    // The most of an answer's file part it holds at once.
    static constexpr qint64 kFileAnswerHeldBytes = kQueuedBytesLimit + kBodyPieceBytes;

    // Takes over a socket whose TLS handshake has started.
    HttpConnection(QSslSocket* socket, Delegate& delegate, const ConnectionLimits& limits,
                   PeerIdentity peer, RoomPool& bodyRoom, RoomPool& answerRoom);
    ~HttpConnection() override;

    // The connection of a socket, if it has one.
    static HttpConnection* of(QTcpSocket* socket);

    QSslSocket* socket() const { return m_socket; }
    const PeerIdentity& peer() const { return m_peer; }

    // Room in the answer pool for an answer of up to `bytes`, before the
    // request handed over is handled: `handle` runs now, or once there is
    // room; not at all when the connection ended or waited too long (it is
    // refused as busy then).
    void withAnswerRoom(qint64 bytes, std::function<void()> handle);

    // The answer to the request handed over; the next request is read once
    // it has left. An answer "Connection: close" closes the connection then.
    void answer(const ContractResponse& response);
    // Refuses the WebSocket handshake handed over with this answer and
    // closes the connection once it left; without one, closes at once.
    void refuseUpgrade(const std::optional<ContractResponse>& response);
    // Gives the socket up for the WebSocket accepted on it; the connection
    // ends.
    QSslSocket* handOver();

    // The answer as it goes on the wire, but for its file part; `bodyBytes`
    // cuts the body short while the header still announces all of it.
    static QByteArray serialize(const ContractResponse& response, qsizetype bodyBytes = -1);

private:
    enum class State {
        handshaking,     // TLS
        awaitingHead,    // between requests, or a head partly in
        readingBody,     // the body of an accepted head
        waitingForRoom,  // a large body unread, or a request unhandled, waits for room
        handling,        // the request is the server's; nothing is read
        sending,         // its answer is leaving; nothing is read
        draining,        // a refused head's body is read into nothing
        lingering,       // refused and drained: the client closes
        closing,         // ends once written out, or cut after a while
    };
    // Part of an answer still to hand to the socket.
    struct Piece {
        QByteArray bytes;
        std::shared_ptr<QIODevice> file;
        qint64 fileLeft = 0;
        qint64 left(qsizetype offset) const { return bytes.size() - offset + fileLeft; }
    };

    void setState(State state);
    void onReadable();
    void readHead();
    void acceptHead(QByteArray head);
    // Whether a head is framed so that every reader reads it alike.
    bool parseHead(const QByteArray& head, std::optional<qint64>& length, bool& chunked,
                   QByteArray& version);
    void resumeBody();
    void readBody();
    void drain();
    void refuse(ContractResponse response, qint64 announcedBody,
                qint64 allowance = kMaxDrainedBytes);
    void refuseAsBusy();
    // Closes once what was written has left (or after a while, left or not).
    void finish();
    void queueAnswer(const ContractResponse& response);
    void queue(Piece piece);
    void topUp();
    void onWritten();
    qint64 queuedBytes() const;
    qint64 outputLeft() const;
    void close();
    void releaseRoom();
    // The window of progress ended: enough moved, or the connection ends.
    void checkProgress();
    void armTimer();

    QSslSocket* m_socket;
    Delegate& m_delegate;
    const ConnectionLimits& m_limits;
    PeerIdentity m_peer;
    RoomPool& m_bodyRoom;
    RoomPool& m_answerRoom;
    State m_state = State::handshaking;
    QTimer m_timer;

    QByteArray m_head;          // the head as read so far (inside a socket transaction)
    ContractRequest m_request;  // the request being read
    qint64 m_bodyLeft = 0;
    bool m_closeAfterAnswer = false;

    // Answers still to hand to the socket, in order.
    std::deque<Piece> m_output;
    qsizetype m_outputOffset = 0;

    qint64 m_drainLeft = 0;
    bool m_drainedBodyWhole = true;  // the announced body is within the allowance

    // Bytes moved (read or written) in the current progress window.
    qint64 m_progress = 0;
};

}  // namespace corvantile::server

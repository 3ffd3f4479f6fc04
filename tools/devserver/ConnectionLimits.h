#pragma once

#include <QtGlobal>

namespace corvantile::server {

// What the listener grants one connection and all of them together. Every
// process of the machine can reach the server on 127.0.0.1, so none of it is
// left to the client: a connection that stops sending while the server waits
// for it ends, and no client holds more than its share.
//
// The times bound a lack of progress, never a whole transfer: a 64 MiB
// picture sent over a slow line takes as long as it takes while it keeps
// moving. While the server itself works on a request (a password check, a
// delayed answer) no time runs against the client.
struct ConnectionLimits {
    // Open connections in all (accepted, handshaking or upgraded) and from
    // one peer: one source address of the server's own user, or one other
    // local user whatever its addresses (PeerIdentity). All other users
    // together hold no more than the total less one peer's share (a quarter
    // of the total at most), which stays the server's own user's. A
    // connection beyond a bound is closed as soon as it is accepted.
    int maxConnections = 512;
    int maxConnectionsPerPeer = 64;
    // The TLS handshake, from the accept on.
    qint64 handshakeTimeoutMs = 10'000;
    // A kept-alive connection with no byte of a next request.
    qint64 idleTimeoutMs = 60'000;
    // A request's line and header fields, from their first byte to the end.
    // A client writes them at once.
    qint64 headTimeoutMs = 30'000;
    // A body the server reads, an answer the client reads, and a refused
    // body the server drains each move at least `minProgressBytes` (or what
    // is left of them) per window. The window is the client's own wait for
    // an image transfer that stalls (two minutes).
    qint64 progressWindowMs = 120'000;
    qint64 minProgressBytes = 16 * 1024;
    // A realtime socket whose client sends no heartbeat (it pings every
    // 30 s); nothing else it sends counts.
    qint64 realtimeSilenceMs = 120'000;
    // Password derivations (600,000 rounds each) that run at once, off the
    // serving thread.
    int passwordChecksInParallel = 2;
    // Bodies larger than a sign-in (uploads, pushes) held at once, in bytes
    // announced, and answers that may be large (pulls, pushes, pictures)
    // not yet read by their clients. A quarter of each is kept for the
    // server's own user (RoomPool). A body beyond waits unread, its sender
    // held back by TCP, and a request beyond waits unhandled, until there
    // is room.
    qint64 largeBodiesBytes = qint64(256) << 20;
    qint64 queuedAnswersBytes = qint64(64) << 20;
    // The longest a request waits for room before it is refused as busy.
    // While one waits, a body or an answer that has held its room for half
    // of it is cut: on 127.0.0.1 it moves in a moment, unless its client
    // holds it back.
    qint64 roomWaitMs = 30'000;
};

}  // namespace corvantile::server

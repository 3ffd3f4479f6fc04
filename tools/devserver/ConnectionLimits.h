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
    // one peer: one source address, and one local user other than the
    // server's own, who could otherwise take a new loopback address
    // (127.0.0.2, ...) for every share. A connection beyond either is closed
    // as soon as it is accepted.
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
    // A realtime socket that sends nothing (the client pings every 30 s).
    qint64 realtimeSilenceMs = 120'000;
    // Password derivations (600,000 rounds each) that run at once, off the
    // serving thread.
    int passwordChecksInParallel = 2;
    // Bodies larger than a sign-in (uploads, pushes) held at once, in bytes
    // announced; a body beyond waits unread, its sender held back by TCP,
    // until one is handled. One body always fits.
    qint64 largeBodiesBytes = qint64(256) << 20;
};

}  // namespace corvantile::server

#pragma once

#include <QString>

#include <optional>

class QAbstractSocket;

namespace corvantile::server {

// Who is at the other end of an accepted connection. On 127.0.0.1 every
// client shares one address, and any local user can pick another loopback
// address for each connection; the kernel still knows which user owns the
// connecting socket, so a user other than the server's own counts as one
// peer whatever the addresses. The server's own user is told apart by
// address only: its processes can read the server's folder anyway.
struct PeerIdentity {
    QString address;                // the source address, "127.0.0.1"
    std::optional<uint> otherUser;  // the owner's user id when it is not ours

    // The one key that shares out work between peers: the other user, else
    // the address.
    QString key() const;

    static PeerIdentity of(const QAbstractSocket& socket);
};

// The socket at the other end of a TCP connection that this process
// accepted, as the kernel's socket diagnostics tell: its owner and its inode.
// None when the kernel does not tell (another network namespace, a
// connection already gone, no support).
struct ConnectingSocket {
    uint user = 0;
    quint64 inode = 0;
};
std::optional<ConnectingSocket> connectingSocket(const QAbstractSocket& socket);

}  // namespace corvantile::server

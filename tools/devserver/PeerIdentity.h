#pragma once

#include <QString>

#include <optional>
#include <utility>

class QAbstractSocket;

namespace corvantile::server {

// Who is at the other end of an accepted connection. On 127.0.0.1 every
// client shares one address, whichever local user runs it, and any local
// user can pick another loopback address for each connection; the kernel
// still knows which user owns the connecting socket. So the server's own
// user is told apart from every other user by that owner, never by the
// address: a user other than the server's own counts as one peer whatever
// the addresses, and what it holds never takes what the server's own user
// needs. The server's own user is told apart by address among its
// processes only (they can read the server's folder anyway). A connection
// whose owner the kernel does not tell counts as a stranger's.
struct PeerIdentity {
    enum class Kind { ownUser, otherUser, unknown };

    QString address;  // the source address, "127.0.0.1"
    Kind kind = Kind::unknown;
    uint user = 0;  // the owner's user id, unless unknown

    bool isOwnUser() const { return kind == Kind::ownUser; }

    // The one key that shares out work between peers: the other user, else
    // the address.
    QString key() const;

    // Source ports whose connections count as another user's whatever the
    // kernel tells: for tests that cannot connect as another user. Without
    // `socketDiagnostics` the owner is looked up in the connection table
    // alone, as where the kernel's diagnostics are not to be had (for tests
    // of that way).
    using PortRange = std::pair<quint16, quint16>;
    static PeerIdentity of(const QAbstractSocket& socket,
                           const std::optional<PortRange>& otherUserPorts = std::nullopt,
                           bool socketDiagnostics = true);
};

// The socket at the other end of a TCP connection that this process
// accepted: its owner and its inode, as the kernel's socket diagnostics tell
// (or, where those are not to be had, /proc/net/tcp and tcp6 by the pair of
// ends: an IPv4 peer may be an IPv6 socket that reached 127.0.0.1, listed in
// tcp6). None when the kernel does not tell (another network namespace, a
// connection already gone, no support).
struct ConnectingSocket {
    uint user = 0;
    quint64 inode = 0;
};
std::optional<ConnectingSocket> connectingSocket(const QAbstractSocket& socket);
// The same from the connection table alone.
std::optional<ConnectingSocket> connectingSocketFromTable(const QAbstractSocket& socket);

}  // namespace corvantile::server

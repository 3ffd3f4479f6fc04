// Who connected to the local server, as the kernel tells: the socket at the
// other end of an accepted connection, and the local user who owns it.

#include "devserver/PeerIdentity.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::peer_identity_test {
namespace {

// A client's socket connected to `port` on 127.0.0.1 from 127.0.0.3: an
// IPv4 socket, or an IPv6 one that reaches both addresses in their mapped
// form (::ffff:127.0.0.3). -1 when the system has no such socket.
int connectedFrom(bool ipv6, quint16 port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bool connected = false;
    if (ipv6) {
        const int both = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "::ffff:127.0.0.3", &local.sin6_addr);
        sockaddr_in6 server{};
        server.sin6_family = AF_INET6;
        server.sin6_port = htons(port);
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &server.sin6_addr);
        connected = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000003);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    if (connected) return fd;
    ::close(fd);
    return -1;
}

quint16 localPortOf(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

TEST(PeerIdentityTest, TheKernelNamesTheConnectingSocketNotTheAcceptedOne) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QHostAddress::LocalHost)));
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "an IPv6 socket on the mapped addresses" : "an IPv4 socket");
        const int client = connectedFrom(ipv6, listener.serverPort());
        if (client < 0 && ipv6) {
            std::printf("[skipped] no IPv6 sockets here\n");
            continue;
        }
        ASSERT_GE(client, 0);
        ASSERT_TRUE(listener.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        ASSERT_NE(accepted, nullptr);

        struct stat connecting {};
        struct stat own {};
        ASSERT_EQ(::fstat(client, &connecting), 0);
        ASSERT_EQ(::fstat(int(accepted->socketDescriptor()), &own), 0);
        // The kernel's socket diagnostics where it gives them, and its table
        // of connections, which it always has, tell the same.
        const std::optional<server::ConnectingSocket> diagnosed =
            server::connectingSocket(*accepted);
        const std::optional<server::ConnectingSocket> listed =
            server::connectingSocketFromTable(*accepted);
        ASSERT_TRUE(listed.has_value());
        for (const auto& found : {diagnosed, listed}) {
            if (!found) continue;
            EXPECT_EQ(found->inode, quint64(connecting.st_ino));
            EXPECT_NE(found->inode, quint64(own.st_ino));
            EXPECT_EQ(found->user, uint(::getuid()));
        }

        // The server's own user is told apart by its address only, with
        // the diagnostics or without.
        for (const bool diagnostics : {true, false}) {
            const server::PeerIdentity peer =
                server::PeerIdentity::of(*accepted, std::nullopt, diagnostics);
            EXPECT_EQ(peer.address, QStringLiteral("127.0.0.3"));
            EXPECT_TRUE(peer.isOwnUser()) << "diagnostics: " << diagnostics;
            EXPECT_EQ(peer.key(), QStringLiteral("address:127.0.0.3"));
        }
        // A port set aside for tests counts as another user's.
        const quint16 port = localPortOf(client);
        const server::PeerIdentity standIn =
            server::PeerIdentity::of(*accepted, server::PeerIdentity::PortRange(port, port));
        EXPECT_EQ(standIn.kind, server::PeerIdentity::Kind::otherUser);
        EXPECT_TRUE(standIn.key().startsWith(QStringLiteral("user:")));
        ::close(client);
    }
}

}  // namespace
}  // namespace corvantile::peer_identity_test

// Who connected to the local server, as the kernel tells: the socket at the
// other end of an accepted connection, and the local user who owns it.

#include "devserver/PeerIdentity.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::peer_identity_test {
namespace {

TEST(PeerIdentityTest, TheKernelNamesTheConnectingSocketNotTheAcceptedOne) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QHostAddress::LocalHost)));
    QTcpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(listener.waitForNewConnection(5000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    struct stat connecting {};
    struct stat own {};
    ASSERT_EQ(::fstat(int(client.socketDescriptor()), &connecting), 0);
    ASSERT_EQ(::fstat(int(accepted->socketDescriptor()), &own), 0);
    // The kernel's socket diagnostics where it gives them, and its table of
    // connections, which it always has, tell the same.
    const std::optional<server::ConnectingSocket> diagnosed = server::connectingSocket(*accepted);
    const std::optional<server::ConnectingSocket> listed =
        server::connectingSocketFromTable(*accepted);
    ASSERT_TRUE(listed.has_value());
    for (const auto& found : {diagnosed, listed}) {
        if (!found) continue;
        EXPECT_EQ(found->inode, quint64(connecting.st_ino));
        EXPECT_NE(found->inode, quint64(own.st_ino));
        EXPECT_EQ(found->user, uint(::getuid()));
    }

    // The server's own user is told apart by its address only.
    const server::PeerIdentity peer = server::PeerIdentity::of(*accepted);
    EXPECT_EQ(peer.address, QStringLiteral("127.0.0.3"));
    EXPECT_TRUE(peer.isOwnUser());
    EXPECT_EQ(peer.key(), QStringLiteral("address:127.0.0.3"));
    // A port set aside for tests counts as another user's.
    const quint16 port = client.localPort();
    const server::PeerIdentity standIn =
        server::PeerIdentity::of(*accepted, server::PeerIdentity::PortRange(port, port));
    EXPECT_EQ(standIn.kind, server::PeerIdentity::Kind::otherUser);
    EXPECT_TRUE(standIn.key().startsWith(QStringLiteral("user:")));
}

}  // namespace
}  // namespace corvantile::peer_identity_test

#include "devserver/PeerIdentity.h"

#include <QAbstractSocket>
#include <QFile>
#include <QHostAddress>

#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvantile::server {

namespace {

// How an address is written: IPv4, IPv6, or IPv4 as an IPv6 socket that
// reaches it holds it (::ffff:a.b.c.d).
enum class Form { v4, v6, mappedV4 };

// Fills one end of a lookup; false for an address that has no such form.
bool put(const QHostAddress& address, __be32 (&field)[4], Form form) {
    if (form == Form::v6) {
        if (address.protocol() != QAbstractSocket::IPv6Protocol) return false;
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(field, ip.c, sizeof ip.c);
        return true;
    }
    bool ok = false;
    const quint32 ip = address.toIPv4Address(&ok);
    if (!ok) return false;
    if (form == Form::v4) {
        field[0] = htonl(ip);
        return true;
    }
    field[0] = 0;
    field[1] = 0;
    field[2] = htonl(0xffff);
    field[3] = htonl(ip);
    return true;
}

// An address as the connection table writes it: each 32-bit word of the
// address in the machine's own byte order, in hexadecimal.
QByteArray tableAddress(const QHostAddress& address, Form form) {
    __be32 words[4] = {};
    if (!put(address, words, form)) return {};
    QByteArray text;
    for (int i = 0; i < (form == Form::v4 ? 1 : 4); ++i)
        text += QByteArray::number(quint32(words[i]), 16).rightJustified(8, '0').toUpper();
    return text;
}

QByteArray tableEnd(const QHostAddress& address, quint16 port, Form form) {
    const QByteArray text = tableAddress(address, form);
    if (text.isEmpty()) return {};
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The longest line of a connection table (the kernel writes some 150
// bytes): a longer one is no connection, and is skipped.
constexpr qsizetype kMaxTableLine = 4096;

// The socket of one line of a connection table, when it joins `near` to
// `far`.
std::optional<ConnectingSocket> socketOfLine(const QByteArray& line, const QByteArray& near,
                                             const QByteArray& far) {
    if (!line.contains(near)) return std::nullopt;
    // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode"
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 10 || fields[1] != near || fields[2] != far) return std::nullopt;
    bool userOk = false, inodeOk = false;
    const uint user = fields[7].toUInt(&userOk);
    const quint64 inode = fields[9].toULongLong(&inodeOk);
    if (!userOk || !inodeOk) return std::nullopt;
    return ConnectingSocket{user, inode};
}

// The socket that `path` lists as joining `near` to `far`. The table is
// read until a read returns nothing: a file of /proc tells no size, and a
// reader that asks whether it is at the end (QFile::atEnd) is told so long
// before it is (after 8,191 lines of 13,400 on a busy machine).
std::optional<ConnectingSocket> findInTable(const QString& path, const QByteArray& near,
                                            const QByteArray& far) {
    if (near.isEmpty() || far.isEmpty()) return std::nullopt;
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    char chunk[16 * 1024];
    QByteArray line;
    bool tooLong = false;
    for (qint64 read = 0; (read = table.read(chunk, sizeof chunk)) > 0;) {
        for (QByteArrayView rest(chunk, read); !rest.isEmpty();) {
            const qsizetype end = rest.indexOf('\n');
            const QByteArrayView piece = end < 0 ? rest : rest.first(end);
            rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
            tooLong = tooLong || piece.size() > kMaxTableLine - line.size();
            if (!tooLong) line.append(piece);
            if (end < 0) break;
            if (!tooLong) {
                if (auto found = socketOfLine(line, near, far)) return found;
            }
            line.clear();
            tooLong = false;
        }
    }
    if (tooLong) return std::nullopt;
    return socketOfLine(line, near, far);
}

}  // namespace

QString PeerIdentity::key() const {
    switch (kind) {
        case Kind::otherUser:
            return QStringLiteral("user:%1").arg(user);
        case Kind::ownUser:
            return QStringLiteral("address:") + address;
        case Kind::unknown:
            break;
    }
    return QStringLiteral("unknown:") + address;
}

PeerIdentity PeerIdentity::of(const QAbstractSocket& socket,
                              const std::optional<PortRange>& otherUserPorts,
                              bool socketDiagnostics) {
    PeerIdentity peer;
    peer.address = socket.peerAddress().toString();
    const quint16 port = socket.peerPort();
    if (otherUserPorts && port >= otherUserPorts->first && port <= otherUserPorts->second) {
        // The stand-in for another user: any id but the server's own.
        peer.kind = Kind::otherUser;
        peer.user = ::getuid() + 1;
        return peer;
    }
    std::optional<ConnectingSocket> found;
    if (socketDiagnostics) found = connectingSocket(socket);
    if (!found) found = connectingSocketFromTable(socket);
    if (!found) return peer;
    peer.user = found->user;
    peer.kind = found->user == ::getuid() ? Kind::ownUser : Kind::otherUser;
    return peer;
}

std::optional<ConnectingSocket> connectingSocketFromTable(const QAbstractSocket& socket) {
    const QHostAddress peer = socket.peerAddress();
    bool isV4 = false;
    peer.toIPv4Address(&isV4);
    // The connecting socket's own end is the peer's; its far end is ours.
    const auto find = [&](const QString& path, Form form) {
        return findInTable(path, tableEnd(peer, socket.peerPort(), form),
                           tableEnd(socket.localAddress(), socket.localPort(), form));
    };
    if (!isV4) return find(QStringLiteral("/proc/net/tcp6"), Form::v6);
    if (auto found = find(QStringLiteral("/proc/net/tcp"), Form::v4)) return found;
    // A client's IPv6 socket that reached an IPv4 address is listed among
    // the IPv6 ones, both its ends in the mapped form.
    return find(QStringLiteral("/proc/net/tcp6"), Form::mappedV4);
}

std::optional<ConnectingSocket> connectingSocket(const QAbstractSocket& socket) {
    const QHostAddress peer = socket.peerAddress();
    bool isV4 = false;
    peer.toIPv4Address(&isV4);

    // The kernel looks up the socket that a packet from `dst` to `src`
    // would reach: with the peer's end as the source, that is the peer's
    // own socket, not the one this process accepted.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = isV4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = htons(socket.peerPort());
    request.body.id.idiag_dport = htons(socket.localPort());
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const Form form = isV4 ? Form::v4 : Form::v6;
    if (!put(peer, request.body.id.idiag_src, form) ||
        !put(socket.localAddress(), request.body.id.idiag_dst, form))
        return std::nullopt;

    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0) return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<ConnectingSocket> found;
    if (::sendto(channel, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == ssize_t(sizeof request)) {
        // The kernel answers while it takes the request: the answer is
        // there already, and the serving thread never waits for it.
        alignas(nlmsghdr) char answer[4096];
        const ssize_t received = ::recv(channel, answer, sizeof answer, MSG_DONTWAIT);
        if (received >= ssize_t(sizeof(nlmsghdr))) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len <= received &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* diagnosis = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                found = ConnectingSocket{diagnosis->idiag_uid, diagnosis->idiag_inode};
            }
        }
    }
    ::close(channel);
    return found;
}

}  // namespace corvantile::server

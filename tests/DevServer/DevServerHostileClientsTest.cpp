// The local account server against clients that do not play by the rules:
// any process of the machine reaches it on 127.0.0.1. Each case attacks the
// built program over TLS as such a client would and checks what the attack
// may cost: the server's memory (its peak while the attack runs) and another
// client's wait for an answer meanwhile. Time limits are made small through
// the program's options, so no case waits minutes.

#include "support/DevServerProcess.h"

#include "Platform/Database/DatabasePool.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkRequest>
#include <QSslCipher>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvantile::devserver_hostile_clients_test {
namespace {

using test::DevServerClient;
using test::DevServerProcess;

const QString kEmail = QStringLiteral("me@localhost");
constexpr qint64 kMiB = qint64(1) << 20;

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's quarantine keeps freed memory: peaks say nothing there.
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// One answer read off a raw connection.
struct RawAnswer {
    QByteArray head;
    QByteArray body;
    int status() const { return head.mid(9, 3).toInt(); }
    qint64 code() const {
        return QJsonDocument::fromJson(body).object().value("code").toInteger(-1);
    }
};

// A connection written byte for byte, as a hostile client writes it: from
// any loopback address, with or without TLS, reading its answers or not.
class RawConnection {
public:
    explicit RawConnection(const DevServerProcess& server,
                           const QHostAddress& from = QHostAddress(QHostAddress::LocalHost))
        : m_socket(std::make_unique<QSslSocket>()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromData(server.authorityPem()));
        m_socket->setSslConfiguration(configuration);
        m_origin = server.origin();
        m_from = from;
        QObject::connect(m_socket.get(), &QSslSocket::encrypted, m_socket.get(),
                         [this] { m_wasEncrypted = true; });
        resumeReading();
    }

    // The TLS handshake went through at some point.
    bool wasEncrypted() const { return m_wasEncrypted; }

    QSslSocket& socket() { return *m_socket; }

    // A client that reads nothing: the socket takes in a few KiB, then TCP
    // holds the server back.
    void pauseReading() {
        m_socket->setReadBufferSize(4096);
        QObject::disconnect(m_reading);
        m_reading = {};
    }
    void resumeReading() {
        m_socket->setReadBufferSize(0);
        m_reading = QObject::connect(m_socket.get(), &QIODevice::readyRead, m_socket.get(),
                                     [this] { m_in += m_socket->readAll(); });
        if (m_socket->isOpen()) m_in += m_socket->readAll();
    }

    // Starts the TLS handshake on a connection made elsewhere (another
    // local user's, see OtherUsers). A hostile client trusts anything.
    void startOpening(int connectedDescriptor) {
        m_socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        if (m_socket->setSocketDescriptor(connectedDescriptor))
            m_socket->startClientEncryption();
        else
            ::close(connectedDescriptor);
    }
    bool open(int connectedDescriptor) {
        startOpening(connectedDescriptor);
        (void)QTest::qWaitFor([&] { return settled(); }, 20000);
        return isEncrypted();
    }

    // Starts connecting (and the TLS handshake, unless `encrypted` is false).
    void startOpening(bool encrypted = true) {
        m_socket->bind(m_from);
        if (encrypted)
            m_socket->connectToHostEncrypted(m_origin.host(), quint16(m_origin.port()));
        else
            m_socket->connectToHost(m_origin.host(), quint16(m_origin.port()));
    }
    bool isEncrypted() const {
        return m_socket->isEncrypted() && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    bool isClosed() const { return m_socket->state() == QAbstractSocket::UnconnectedState; }
    // Opening ended one way or the other.
    bool settled() const {
        return isClosed() || isEncrypted() ||
               (m_socket->mode() == QSslSocket::UnencryptedMode &&
                m_socket->state() == QAbstractSocket::ConnectedState);
    }
    bool open() {
        startOpening();
        (void)QTest::qWaitFor([&] { return settled(); }, 20000);
        return isEncrypted();
    }

    void send(const QByteArray& bytes) { m_socket->write(bytes); }
    // Writes `bytes` as the connection takes them, while it is open.
    qint64 sendAll(const QByteArray& bytes, int timeoutMs = 20000) {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 sent = 0;
        for (qsizetype at = 0; at < bytes.size() && !isClosed() && elapsed.elapsed() < timeoutMs;
             at += 256 * 1024) {
            const qsizetype piece = std::min<qsizetype>(256 * 1024, bytes.size() - at);
            m_socket->write(bytes.constData() + at, piece);
            (void)QTest::qWaitFor(
                [&] { return m_socket->bytesToWrite() < 1024 * 1024 || isClosed(); }, timeoutMs);
            sent += piece;
        }
        return sent;
    }

    // The next whole answer (head and the body its length announces).
    std::optional<RawAnswer> nextAnswer(int timeoutMs = 20000) {
        std::optional<RawAnswer> answer;
        (void)QTest::qWaitFor(
            [&] {
                answer = takeAnswer();
                return answer.has_value() || (isClosed() && m_socket->bytesAvailable() == 0);
            },
            timeoutMs);
        if (!answer) answer = takeAnswer();
        return answer;
    }
    std::optional<RawAnswer> takeAnswer() {
        if (m_reading) m_in += m_socket->readAll();
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        const QByteArray head = m_in.left(end);
        const qsizetype at = head.toLower().indexOf("content-length: ");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
        if (m_in.size() < end + 4 + length) return std::nullopt;
        RawAnswer answer{head, m_in.mid(end + 4, length)};
        m_in.remove(0, end + 4 + length);
        return answer;
    }
    bool waitForClose(int timeoutMs) {
        return QTest::qWaitFor([&] { return isClosed(); }, timeoutMs);
    }
    // What arrived and was not taken as an answer.
    QByteArray received() {
        if (m_reading) m_in += m_socket->readAll();
        return m_in;
    }

private:
    std::unique_ptr<QSslSocket> m_socket;
    QUrl m_origin;
    QHostAddress m_from;
    QByteArray m_in;
    QMetaObject::Connection m_reading;
    bool m_wasEncrypted = false;
};

// Connections that other local users make. As root, a child process takes
// the user's id, makes the sockets and hands them back (SCM_RIGHTS): the
// kernel counts a socket as its maker's, whoever uses it afterwards.
// Elsewhere no other user is at hand: the server is told to count a range of
// source ports (below those the kernel picks itself) as another user's, and
// the sockets are bound to those ports; there is one such user then.
class OtherUsers {
public:
    OtherUsers() {
        const std::vector<int> probe = socketsOf(kFirstUser, 1);
        m_real = probe.size() == 1;
        for (int fd : probe) ::close(fd);
        if (!m_real) {
            QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
            const int low = range.open(QIODevice::ReadOnly)
                                ? range.readAll().simplified().split(' ').value(0).toInt()
                                : 32768;
            m_ports = {quint16(std::max(1025, low - 2000)), quint16(std::max(2024, low - 1))};
            m_nextPort = m_ports.first;
        }
    }
    ~OtherUsers() {
        for (int fd : m_held) ::close(fd);
        for (const std::vector<int>& spare : m_spare)
            for (int fd : spare) ::close(fd);
    }

    bool areReal() const { return m_real; }
    // How many users there are to connect as.
    int count() const { return m_real ? 4 : 1; }
    // What the server needs to be told.
    QStringList serverOptions() const {
        if (m_real) return {};
        return {QStringLiteral("--other-user-ports"),
                QStringLiteral("%1-%2").arg(m_ports.first).arg(m_ports.second)};
    }
    QString describe() const {
        return m_real ? QStringLiteral("as real other users")
                      : QStringLiteral("as a stand-in (source ports) for one other user");
    }

    // A TCP connection to the server, made as user `user` (0 to count() - 1);
    // -1 when none could be made. The descriptor is the caller's.
    int connect(const QUrl& origin, int user) {
        int fd = -1;
        if (m_real) {
            // Made a few dozen at a time: a fork of this process is not cheap.
            std::vector<int>& spare = m_spare[user];
            if (spare.empty()) spare = socketsOf(kFirstUser - uint(user), 32);
            if (spare.empty()) return -1;
            fd = spare.back();
            spare.pop_back();
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool bound = false;
            while (!bound && m_nextPort <= m_ports.second) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                local.sin_port = htons(m_nextPort++);
                bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
            }
            if (!bound) {
                ::close(fd);
                return -1;
            }
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(quint16(origin.port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // A connection that never starts TLS, held until this goes.
    void holdBare(const QUrl& origin, int user) {
        const int fd = connect(origin, user);
        if (fd >= 0) m_held.push_back(fd);
    }
    // How many of those the server has not closed.
    int bareStillOpen() const {
        int open = 0;
        for (int fd : m_held) {
            char byte = 0;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
        }
        return open;
    }

private:
    static constexpr uint kFirstUser = 65534;  // "nobody", then the ids below it

    // One byte that carries one descriptor (SCM_RIGHTS).
    struct DescriptorMessage {
        DescriptorMessage() {
            header.msg_iov = &data;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
        }
        DescriptorMessage(const DescriptorMessage&) = delete;
        DescriptorMessage& operator=(const DescriptorMessage&) = delete;

        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header{};
    };

    // Sockets that `user` makes; none when this process cannot take its id.
    static std::vector<int> socketsOf(uint user, int count) {
        int channel[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return {};
        const pid_t child = ::fork();
        if (child == 0) {
            // Only calls that are safe after a fork of a process with threads.
            ::close(channel[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                ::setresuid(user, user, user) != 0)
                ::_exit(1);
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) ::_exit(2);
                DescriptorMessage message;
                cmsghdr* passed = CMSG_FIRSTHDR(&message.header);
                passed->cmsg_level = SOL_SOCKET;
                passed->cmsg_type = SCM_RIGHTS;
                passed->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(passed), &fd, sizeof fd);
                if (::sendmsg(channel[1], &message.header, 0) != 1) ::_exit(3);
                ::close(fd);
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        std::vector<int> sockets;
        while (child > 0 && int(sockets.size()) < count) {
            DescriptorMessage message;
            if (::recvmsg(channel[0], &message.header, MSG_CMSG_CLOEXEC) != 1) break;
            const cmsghdr* passed = CMSG_FIRSTHDR(&message.header);
            if (!passed || passed->cmsg_type != SCM_RIGHTS) break;
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(passed), sizeof fd);
            sockets.push_back(fd);
        }
        ::close(channel[0]);
        if (child > 0) ::waitpid(child, nullptr, 0);
        return sockets;
    }

    bool m_real = false;
    std::vector<int> m_spare[4];
    std::pair<quint16, quint16> m_ports{0, 0};
    quint16 m_nextPort = 0;
    std::vector<int> m_held;
};

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& fields = {},
                   const QByteArray& body = {}) {
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\n" + fields;
    if (!body.isEmpty() || method == "POST")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

QByteArray signInBody(const QString& email, const QString& password, const QString& device) {
    return QJsonDocument(QJsonObject{{"email", email},
                                     {"password", password},
                                     {"device_id", device},
                                     {"device_os", "Linux"},
                                     {"device_name", "test"}})
        .toJson(QJsonDocument::Compact);
}

QByteArray signInRequest(const QString& email, const QString& password, const QString& device) {
    return request("POST", "/api/v1/auth/login", "X-Device-Id: " + device.toUtf8() + "\r\n",
                   signInBody(email, password, device));
}

QByteArray sessionFields(const DevServerClient::Session& session) {
    return "Authorization: Bearer " + session.accessToken.toUtf8() +
           "\r\nX-Device-Id: " + session.deviceId.toUtf8() + "\r\n";
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString mib(qint64 bytes) {
    return QString::number(double(bytes) / double(kMiB), 'f', 1) + QStringLiteral(" MiB");
}

// What a case measured, for the record of the run.
void report(const char* attack, const QString& figures) {
    std::printf("[measured] %s: %s\n", attack, figures.toUtf8().constData());
    std::fflush(stdout);
}

// The server's memory from the moment it is made: its peak and what it
// holds now, each over what it held then.
class MemoryWatch {
public:
    explicit MemoryWatch(const DevServerProcess& server) : m_server(server) {
        m_started = server.startNewPeak();
        m_before = server.memory().resident;
    }
    bool works() const { return m_started && m_before > 0; }
    qint64 peakGrowth() const { return m_server.memory().peak - m_before; }
    qint64 residentGrowth() const { return m_server.memory().resident - m_before; }

private:
    const DevServerProcess& m_server;
    bool m_started = false;
    qint64 m_before = -1;
};

class HostileClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        password = server.addAccount(kEmail);
        ASSERT_FALSE(password.isEmpty());
    }

    void TearDown() override {
        // Whatever a case sent, the server is still there.
        if (!server.origin().isValid()) return;
        EXPECT_TRUE(server.isRunning()) << "the server ended";
        // (Once the case's own connections have ended.)
        EXPECT_TRUE(QTest::qWaitFor([&] { return otherClientMs() >= 0; }, 10000))
            << "the server answers no more";
    }

    void start(const QStringList& options = {}) {
        ASSERT_TRUE(server.start(options));
        client = std::make_unique<DevServerClient>(
            QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
    }

    DevServerClient::Session signIn(const QString& device) {
        return client->signIn(server.origin(), kEmail, password, device);
    }

    // How long another client, on a connection of its own, waits for the
    // answer to a question every client asks; -1 when none came.
    qint64 otherClientMs() {
        DevServerClient other(QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
        QElapsedTimer elapsed;
        elapsed.start();
        const DevServerClient::Answer answer = other.send(
            server.origin(), "GET", QStringLiteral("/api/v1/app/latest-version?platform=linux"));
        return answer.status == 200 ? elapsed.elapsed() : -1;
    }
    // The longest of a few such waits; -1 when one got no answer.
    qint64 otherClientWorstMs(int times = 3) {
        qint64 worst = 0;
        for (int i = 0; i < times; ++i) {
            const qint64 ms = otherClientMs();
            if (ms < 0) return -1;
            worst = std::max(worst, ms);
        }
        return worst;
    }

    QString statePath(const QString& name) const { return home.filePath("state/" + name); }

    // Items of the account, as a device pushes them (a picture is taken for
    // an item only), each with a text of `textBytes`.
    void pushItems(const DevServerClient::Session& session, const QStringList& ids,
                   qsizetype textBytes = 1) {
        QJsonArray changes;
        for (const QString& id : ids)
            changes.append(QJsonObject{{"client_op_id", "op-" + id},
                                       {"item_id", id},
                                       {"group_id", "all"},
                                       {"content_type", "text"},
                                       {"text_content", QString(textBytes, u'x')},
                                       {"visibility_type", 0},
                                       {"sort_order", 1},
                                       {"is_deleted", false},
                                       {"last_modified_at", 1000},
                                       {"last_modified_device_id", session.deviceId}});
        const DevServerClient::Answer pushed =
            client->send(server.origin(), session, "POST", "/api/v1/sync/push",
                         QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", changes}})
                             .toJson(QJsonDocument::Compact));
        ASSERT_EQ(pushed.code(), 0) << pushed.body.left(200).toStdString();
    }

    QTemporaryDir home;
    DevServerProcess server{home.filePath("state")};
    std::unique_ptr<DevServerClient> client;
    QString password;
};

// ---------------------------------------------------------------- the file

// What an attacker may try with a copy of the file: every value it holds,
// hashed and keyed in every way the server might have keyed a grace with.
QList<QByteArray> candidateKeys(const QList<QByteArray>& values) {
    const auto hmac = [](const QByteArray& message, const QByteArray& key) {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    };
    const QList<QByteArray> labels = {"corvantile.refresh-grace.v1", "corvantile.refresh-grace.v2",
                                      "corvantile.refresh-grace.salt.v2"};
    QList<QByteArray> keys;
    for (const QByteArray& value : values) {
        keys << value << sha256(value);
        for (const QByteArray& label : labels) keys << hmac(label, value) << hmac(value, label);
        // HKDF with the value as input keying material.
        keys << hmac("corvantile.refresh-grace.v2\x01",
                     hmac(value, "corvantile.refresh-grace.salt.v2"));
    }
    return keys;
}

// A copy of server.db (with its log) is all the attacker reads: the graces
// it holds seal the newest tokens, and nothing in it opens them.
TEST_F(HostileClientsTest, ReadingTheFileGivesNoSessionAway) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.refreshToken.isEmpty());
    const DevServerClient::Answer refreshed =
        client->send(server.origin(), "POST", "/api/v1/auth/refresh",
                     QJsonDocument(QJsonObject{{"refresh_token", session.refreshToken}})
                         .toJson(QJsonDocument::Compact));
    ASSERT_EQ(refreshed.code(), 0) << refreshed.body.toStdString();

    const QString copy = home.filePath("copy");
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (QFile::exists(statePath("server.db") + suffix)) {
            ASSERT_TRUE(QFile::copy(statePath("server.db") + suffix, copy + "/server.db" + suffix));
        }
    }
    struct Grace {
        QByteArray sealed;
    };
    QList<Grace> graces;
    QList<QByteArray> values;
    {
        db::DatabasePool pool(copy + "/server.db");
        pool.read([&](db::Connection& c) {
            for (const db::Row& row : c.query(QStringLiteral("SELECT * FROM refresh_graces"))) {
                graces.append({row.blob("sealed_tokens")});
                values << row.blob("replaced_digest") << row.blob("access_digest");
            }
            for (const db::Row& row : c.query(QStringLiteral("SELECT * FROM sessions")))
                values << row.blob("access_digest") << row.blob("refresh_digest");
            return 0;
        });
    }
    // The record is there to attack.
    ASSERT_EQ(graces.size(), 1);

    QList<std::pair<QString, QString>> recovered;
    for (const Grace& grace : graces) {
        for (const QByteArray& key : candidateKeys(values)) {
            if (key.size() != 32) continue;
            const std::optional<QByteArray> opened =
                BlobCipher::tryOpen(grace.sealed, DataKey::fromBytes(key));
            if (!opened) continue;
            const QJsonObject pair = QJsonDocument::fromJson(*opened).object();
            recovered.append(
                {pair.value("access_token").toString(), pair.value("refresh_token").toString()});
        }
    }
    report("reading server.db", QStringLiteral("%1 token pairs recovered").arg(recovered.size()));
    EXPECT_TRUE(recovered.isEmpty()) << "the file opened its own grace";
    // And were anything recovered, the server would refuse it.
    for (const auto& [access, refresh] : recovered) {
        const DevServerClient::Answer used =
            client->send(server.origin(), DevServerClient::Session{{}, access, refresh, "DEVICE-A"},
                         "POST", "/api/v1/sync/session/start");
        EXPECT_EQ(used.status, 401) << "the recovered access token was taken";
        const DevServerClient::Answer traded = client->send(
            server.origin(), "POST", "/api/v1/auth/refresh",
            QJsonDocument(QJsonObject{{"refresh_token", refresh}}).toJson(QJsonDocument::Compact));
        EXPECT_NE(traded.code(), 0) << "the recovered refresh token was taken";
    }

    // Once the grace has ended (here: its session signed out), a copy holds
    // nothing of it at all, neither in the file's pages nor in its log.
    const DevServerClient::Session current{{},
                                           refreshed.data().value("access_token").toString(),
                                           refreshed.data().value("refresh_token").toString(),
                                           "DEVICE-A"};
    ASSERT_EQ(client->send(server.origin(), current, "POST", "/api/v1/auth/logout", "{}").code(),
              0);
    for (const char* suffix : {"", "-wal"}) {
        const QString file = statePath("server.db") + suffix;
        if (!QFile::exists(file)) continue;
        QFile copied(file);
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        const QByteArray bytes = copied.readAll();
        for (const Grace& grace : graces)
            EXPECT_FALSE(bytes.contains(grace.sealed)) << "server.db" << suffix;
    }
}

// ---------------------------------------------------------------- the body guard

// An "Upgrade: websocket" field without "Connection: Upgrade" asks for no
// upgrade: the request is answered as any other, and whatever follows on
// the connection is watched as before.
TEST_F(HostileClientsTest, AnUpgradeFieldAloneLeavesTheConnectionWatched) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    const QByteArray upgradeField = "Upgrade: websocket\r\n";
    struct Case {
        const char* name;
        QByteArray first;
        int firstStatus;
        qint64 firstCode;
        QByteArray then;  // on the same connection
        int thenStatus;
        qint64 streamed;  // body bytes sent after `then`
    };
    const Case cases[] = {
        {"a version question, then a push announcing 1 GiB without a session",
         request("GET", "/api/v1/app/latest-version?platform=linux", upgradeField), 200, 0,
         "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1073741824\r\n"
         "\r\n",
         413, 80 * kMiB},
        {"the realtime route without a session, then a body without a length",
         request("GET", "/api/v1/realtime/ws", upgradeField), 401, 40100,
         "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
         "\r\n10000\r\n",
         411, 0},
        {"the realtime route with a session, then 1 MiB without one",
         request("GET", "/api/v1/realtime/ws", upgradeField + sessionFields(session)), 400, 40000,
         "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n"
         "Authorization: Bearer at_forged\r\nX-Device-Id: DEVICE-A\r\n\r\n",
         401, kMiB},
    };
    const MemoryWatch memory(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server);
        ASSERT_TRUE(connection.open());
        connection.send(c.first);
        const std::optional<RawAnswer> first = connection.nextAnswer(10000);
        ASSERT_TRUE(first.has_value()) << "no answer to the first request";
        EXPECT_EQ(first->status(), c.firstStatus) << first->head.toStdString();
        EXPECT_EQ(first->code(), c.firstCode);
        connection.send(c.then);
        // Refused by its head, before any of the body is sent.
        const std::optional<RawAnswer> then = connection.nextAnswer(10000);
        ASSERT_TRUE(then.has_value()) << "no answer before the body";
        EXPECT_EQ(then->status(), c.thenStatus) << then->head.toStdString();
        EXPECT_TRUE(then->head.contains("Connection: close"));
        if (c.streamed > 0) connection.sendAll(QByteArray(c.streamed, '{'));
    }
    const qint64 otherMs = otherClientWorstMs();
    report("upgrade field, then 80 MiB unsigned",
           QStringLiteral("server peak +%1, other client %2 ms")
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs));
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 24 * kMiB);
    }
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
}

// ---------------------------------------------------------------- heads, times, counts

// Eight connections without a session announce the largest picture each: the
// session is checked from the head and refused before the body comes, and
// what they send anyway is read into nothing.
TEST_F(HostileClientsTest, AnUploadWithoutASessionIsRefusedFromItsHead) {
    start();
    const MemoryWatch memory(server);
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < 8; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(server));
        ASSERT_TRUE(uploads.back()->open());
        uploads.back()->send(
            "POST /api/v1/sync/blob/item-" + QByteArray::number(i) +
            " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(64 * kMiB) +
            "\r\nContent-Type: application/octet-stream\r\nX-Device-Id: D\r\n\r\n");
    }
    std::vector<std::optional<RawAnswer>> answers(uploads.size());
    (void)QTest::qWaitFor(
        [&] {
            for (size_t i = 0; i < uploads.size(); ++i)
                if (!answers[i]) answers[i] = uploads[i]->takeAnswer();
            return std::all_of(answers.begin(), answers.end(),
                               [](const auto& answer) { return answer.has_value(); });
        },
        5000);
    // All but the last bytes of a part of each body, sent anyway.
    const QByteArray part(16 * kMiB, 'i');
    for (const auto& upload : uploads) upload->sendAll(part);
    const qint64 otherMs = otherClientWorstMs();
    report("8 unsigned uploads of 64 MiB, 16 MiB of each sent",
           QStringLiteral("server peak +%1, other client %2 ms")
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs));
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.has_value()) << "no refusal before the body";
        EXPECT_EQ(answer->status(), 401);
        EXPECT_EQ(answer->code(), 40100);
    }
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 24 * kMiB);
    }
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
}

// Connections that hold the server without making progress end after a
// bounded time: a TLS handshake that never comes, a connection that never
// asks, a head or a body sent a byte at a time, an answer never read. A slow
// upload that keeps moving is not cut, however long it takes.
TEST_F(HostileClientsTest, IdleAndSlowConnectionsEnd) {
    // Small, yet ample for a test process busy with 150 handshakes on a
    // loaded machine.
    start({"--handshake-timeout-ms", "3000", "--idle-timeout-ms", "3000", "--head-timeout-ms",
           "3000", "--progress-window-ms", "2000", "--min-progress-bytes", "2048"});
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    // A picture that a reader who never reads leaves in the server's hands.
    const QByteArray picture(16 * kMiB, 'p');
    pushItems(session, {"picture"});
    ASSERT_EQ(client
                  ->send(server.origin(), session, "POST", "/api/v1/sync/blob/picture", picture,
                         {{"Content-Type", "application/octet-stream"},
                          {"X-Blob-SHA256", sha256(picture).toHex()}})
                  .code(),
              0);
    const int filesBefore = server.openFiles();
    const MemoryWatch memory(server);

    struct Hostile {
        const char* kind;
        std::unique_ptr<RawConnection> connection;
        QByteArray trickle;  // sent a byte at a time
        bool reads = true;
        bool encrypted = true;
        qsizetype at = 0;
    };
    std::vector<Hostile> hostile;
    // Handshakes still under way. The server does them one after the other,
    // each a few milliseconds (tens under a sanitizer, more on a busy
    // machine): begun all at once, the last would wait for a hundred others
    // longer than the server grants a handshake, and be cut for the server's
    // own slowness. So a few at a time, each begun once an earlier one is
    // through.
    const auto handshaking = [&] {
        return std::count_if(hostile.begin(), hostile.end(), [](const Hostile& h) {
            return h.encrypted && !h.connection->settled();
        });
    };
    constexpr int kHandshakesAtOnce = 8;
    const auto add = [&](const char* kind, int count, bool encrypted, QByteArray opening,
                         QByteArray trickle, bool reads = true) {
        for (int i = 0; i < count; ++i) {
            if (encrypted)
                (void)QTest::qWaitFor([&] { return handshaking() < kHandshakesAtOnce; }, 20000);
            // Forty to an address, within what one peer may hold.
            const QHostAddress from(QStringLiteral("127.0.1.%1").arg(1 + hostile.size() / 40));
            Hostile h{kind, std::make_unique<RawConnection>(server, from), trickle, reads,
                      encrypted};
            if (!reads) h.connection->pauseReading();
            h.connection->startOpening(encrypted);
            if (!opening.isEmpty()) h.connection->send(opening);
            hostile.push_back(std::move(h));
        }
    };
    // Each trickles from the moment it is in.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (Hostile& h : hostile) {
            if (h.at >= h.trickle.size() || !h.connection->isEncrypted()) continue;
            h.connection->send(h.trickle.mid(h.at++, 1));
        }
    });
    trickle.start(200);

    add("no handshake", 20, false, {}, {});
    add("no request", 100, true, {}, {});
    add("a head a byte at a time", 20, true, {},
        request("GET", "/api/v1/app/latest-version?platform=linux"));
    add("a body a byte at a time", 10, true,
        "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Length: 32768\r\n" +
            sessionFields(session) + "\r\n",
        QByteArray(32768, ' '));
    add("an answer never read", 3, true,
        request("GET", "/api/v1/sync/blob/picture", sessionFields(session)), {}, false);

    // A slow upload that keeps moving: 48 KiB at 4 KiB per 250 ms, over
    // several windows. Its handshake waits for no other.
    (void)QTest::qWaitFor([&] { return handshaking() == 0; }, 20000);
    const QByteArray pushed =
        QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", QJsonArray()}})
            .toJson(QJsonDocument::Compact);
    const QByteArray slowBody = QByteArray(48 * 1024 - pushed.size(), ' ') + pushed;
    RawConnection slow(server);
    ASSERT_TRUE(slow.open());
    slow.send("POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
              QByteArray::number(slowBody.size()) + "\r\n" + sessionFields(session) + "\r\n");
    qsizetype slowAt = 0;
    QTimer slowSender;
    QObject::connect(&slowSender, &QTimer::timeout, [&] {
        if (slowAt < slowBody.size()) slow.send(slowBody.mid(slowAt, 4096));
        slowAt += 4096;
    });
    slowSender.start(250);

    const qint64 otherMs = otherClientWorstMs();
    QElapsedTimer elapsed;
    elapsed.start();
    // Each ends: the readers see it, and the server's files of those that
    // read nothing close (they see it once they read).
    const bool allEnded = QTest::qWaitFor(
        [&] {
            return std::all_of(
                       hostile.begin(), hostile.end(),
                       [](const Hostile& h) { return !h.reads || h.connection->isClosed(); }) &&
                   server.openFiles() >= 0 && server.openFiles() <= filesBefore;
        },
        20000);
    const qint64 endedAfterMs = elapsed.elapsed();
    const std::optional<RawAnswer> slowAnswer = slow.nextAnswer(20000);
    trickle.stop();
    slowSender.stop();
    for (Hostile& h : hostile) {
        // Each got as far as its kind: what ended it is its own slowness.
        if (h.encrypted) {
            EXPECT_TRUE(h.connection->wasEncrypted()) << h.kind << " never got in";
        }
        if (h.reads) {
            EXPECT_TRUE(h.connection->isClosed()) << h.kind << " still open";
            continue;
        }
        // Cut before its answer was through.
        h.connection->resumeReading();
        EXPECT_TRUE(h.connection->waitForClose(10000)) << h.kind << " still open";
        EXPECT_FALSE(h.connection->takeAnswer().has_value()) << h.kind << " got all of it";
    }
    report("153 idle and slow connections",
           QStringLiteral("all ended: %1 (after %2 ms), server peak +%3, other client %4 ms")
               .arg(allEnded)
               .arg(endedAfterMs)
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs));
    ASSERT_TRUE(slowAnswer.has_value()) << "the slow upload was cut";
    EXPECT_EQ(slowAnswer->status(), 200) << slowAnswer->head.toStdString();
    EXPECT_EQ(slowAnswer->code(), 0);
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 64 * kMiB);
    }
    // Their files are closed again.
    slow.socket().abort();
    client.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.openFiles() >= 0 && server.openFiles() <= filesBefore; }, 10000))
        << server.openFiles() << " files open, " << filesBefore << " before";
}

// A client without a session whose request was refused by its head, and
// that keeps sending the body it announced just fast enough never to stall,
// is read only what a sign-in may send: then the connection ends, instead of
// once all it announced has trickled through.
TEST_F(HostileClientsTest, ARefusedBodyWithoutASessionEndsAfterWhatASignInMaySend) {
    start({"--progress-window-ms", "2000", "--min-progress-bytes", "2048"});
    const qint64 announced = 4 * kMiB;
    const QByteArray length = "Content-Length: " + QByteArray::number(announced) + "\r\n";
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    };
    const std::vector<Case> cases = {
        {"a push without a session",
         "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n", 401},
        {"a push with a forged session",
         "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\n" + length +
             "Authorization: Bearer at_forged\r\nX-Device-Id: DEVICE-A\r\n\r\n",
         401},
        {"a sign-in of 4 MiB",
         "POST /api/v1/auth/login HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n", 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server);
        ASSERT_TRUE(connection.open());
        connection.send(c.head);
        const std::optional<RawAnswer> answer = connection.nextAnswer(10000);
        ASSERT_TRUE(answer.has_value()) << "no answer before the body";
        EXPECT_EQ(answer->status(), c.status) << answer->head.toStdString();
        // 4 KiB every 100 ms: well over the least progress, far under what
        // was announced.
        qint64 sent = 0;
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            if (connection.isClosed() || sent >= announced) return;
            connection.send(QByteArray(4096, '{'));
            sent += 4096;
        });
        trickle.start(100);
        EXPECT_TRUE(connection.waitForClose(20000))
            << "still open after " << sent << " bytes of " << announced;
        trickle.stop();
        EXPECT_LT(sent, announced);
    }
}

// A peer (a source address, or a local user of its own) holds only so many
// connections, and all of them together only so many more: further ones
// are closed at once, and another peer still gets in while one is at its
// bound.
TEST_F(HostileClientsTest, ConnectionsAreBoundedPerPeerAndInAll) {
    start({"--max-connections", "40", "--max-connections-per-peer", "10"});
    const int filesBefore = server.openFiles();
    const MemoryWatch memory(server);
    const auto openFrom = [&](const char* address, int count) {
        std::vector<std::unique_ptr<RawConnection>> opened;
        for (int i = 0; i < count; ++i) {
            opened.push_back(std::make_unique<RawConnection>(server, QHostAddress(address)));
            opened.back()->startOpening();
        }
        (void)QTest::qWaitFor(
            [&] {
                return std::all_of(opened.begin(), opened.end(),
                                   [](const auto& c) { return c->settled(); });
            },
            20000);
        return opened;
    };
    const auto stillOpen = [](const std::vector<std::unique_ptr<RawConnection>>& connections) {
        return int(std::count_if(connections.begin(), connections.end(),
                                 [](const auto& c) { return c->isEncrypted(); }));
    };

    std::vector<std::unique_ptr<RawConnection>> one = openFrom("127.0.0.2", 25);
    // Each connection the server kept answers; the others ended.
    int answering = 0;
    for (const auto& c : one) {
        if (!c->isEncrypted()) continue;
        c->send(request("GET", "/api/v1/app/latest-version?platform=linux"));
        const std::optional<RawAnswer> answer = c->nextAnswer(5000);
        if (answer && answer->status() == 200) ++answering;
    }
    const qint64 otherWhilePeerFull = otherClientMs();

    std::vector<std::vector<std::unique_ptr<RawConnection>>> others;
    for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"})
        others.push_back(openFrom(address, 10));
    int inAll = stillOpen(one);
    for (const auto& group : others) inAll += stillOpen(group);
    const int filesWhileFull = server.openFiles();
    const qint64 otherWhileFull = otherClientMs();
    report("25 connections from one peer, 50 from five more (40 in all, 10 a peer)",
           QStringLiteral("kept from the first %1, kept in all %2, files +%3, other client %4 ms "
                          "(while full: %5), server peak +%6")
               .arg(answering)
               .arg(inAll)
               .arg(filesWhileFull - filesBefore)
               .arg(otherWhilePeerFull)
               .arg(otherWhileFull)
               .arg(mib(memory.peakGrowth())));
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 16 * kMiB);
    }
    EXPECT_EQ(answering, 10);
    EXPECT_GE(otherWhilePeerFull, 0) << "another peer was kept out";
    EXPECT_LE(inAll, 40);
    EXPECT_GE(inAll, 38);
    EXPECT_LE(filesWhileFull - filesBefore, 42);
    EXPECT_EQ(otherWhileFull, -1) << "a connection beyond the bound in all was kept";
    // Room again once the first peer's connections end.
    one.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return otherClientMs() >= 0; }, 10000));
}

// Every local client comes from 127.0.0.1, and the port is open to every
// user of the machine. Other users hold kept-alive connections up to their
// share, and more that never start TLS: the server's own user still gets in
// at once, its sign-in too, and what all other users hold together leaves
// it its share.
TEST_F(HostileClientsTest, OtherUsersNeverTakeTheOwnersConnections) {
    OtherUsers others;
    // The held connections would otherwise end before the owner is served on
    // a busy machine.
    start(QStringList{"--max-connections", "64", "--max-connections-per-peer", "16",
                      "--handshake-timeout-ms", "60000", "--idle-timeout-ms", "60000"} +
          others.serverOptions());
    // A sign-in alone (one derivation): the measure of the owner's below.
    QElapsedTimer alone;
    alone.start();
    DevServerClient::Answer refused;
    client->signIn(server.origin(), "nobody@localhost", "x", "DEVICE-0", &refused);
    const qint64 signInAloneMs = alone.elapsed();
    ASSERT_EQ(refused.code(), 20002);

    const MemoryWatch memory(server);
    std::vector<std::unique_ptr<RawConnection>> kept;
    std::vector<int> keptBy(others.count(), 0);
    for (int user = 0; user < others.count(); ++user) {
        for (int i = 0; i < 20; ++i) {
            const int fd = others.connect(server.origin(), user);
            ASSERT_GE(fd, 0) << "no connection as another user";
            auto connection = std::make_unique<RawConnection>(server);
            if (!connection->open(fd)) continue;
            connection->send(request("GET", "/api/v1/app/latest-version?platform=linux"));
            const std::optional<RawAnswer> answer = connection->nextAnswer(5000);
            if (!answer || answer->status() != 200) continue;
            ++keptBy[user];
            kept.push_back(std::move(connection));
        }
        for (int i = 0; i < 30; ++i) others.holdBare(server.origin(), user);
    }
    const int keptInAll = int(kept.size());

    // The owner, on connections of its own, from the same address.
    QElapsedTimer elapsed;
    elapsed.start();
    DevServerClient::Answer signedIn;
    client->signIn(server.origin(), kEmail, password, "DEVICE-A", &signedIn);
    const qint64 signInMs = elapsed.elapsed();
    const qint64 ownerMs = otherClientWorstMs(10);
    // The server took the owner's connections after all those before them.
    const int bare = others.bareStillOpen();
    QStringList perUser;
    for (int n : keptBy) perUser << QString::number(n);
    report("other users holding connections",
           QStringLiteral("%1: kept-alive %2 (per user %3), bare still open %4; owner's sign-in "
                          "%5 ms (code %6, %9 ms alone), owner's worst of 10 questions %7 ms, "
                          "server peak +%8")
               .arg(others.describe())
               .arg(keptInAll)
               .arg(perUser.join(u','))
               .arg(bare)
               .arg(signInMs)
               .arg(signedIn.code())
               .arg(ownerMs)
               .arg(mib(memory.peakGrowth()))
               .arg(signInAloneMs));
    // Each other user up to its share, all of them up to the total less
    // the owner's share.
    for (int n : keptBy) EXPECT_LE(n, 16);
    EXPECT_LE(keptInAll + bare, 64 - 16);
    EXPECT_GE(keptBy[0], 1) << "another user got no connection at all";
    EXPECT_EQ(signedIn.code(), 0) << "the owner could not sign in";
    EXPECT_LT(signInMs, 2 * signInAloneMs + 1000);
    EXPECT_GE(ownerMs, 0) << "the owner was kept out";
    EXPECT_LT(ownerMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 24 * kMiB);
    }
}

// Listening sockets enough to put every connection made afterwards past
// the 8,192nd line of /proc/net/tcp, which lists listening sockets first:
// a busy machine's table. Each is on an address of its own in 127.1/16, on
// a port of this process's below those the kernel hands out, so no
// connection of the machine loses a port to them.
class LongConnectionTable {
public:
    explicit LongConnectionTable(int lines) {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        for (int i = 1; int(m_listening.size()) < lines && i < 2 * lines; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(20000 + ::getpid() % 10000));
            address.sin_addr.s_addr = htonl(0x7f010000 + quint32(i));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 1) == 0)
                m_listening.push_back(fd);
            else
                ::close(fd);
        }
    }
    ~LongConnectionTable() {
        for (int fd : m_listening) ::close(fd);
    }
    LongConnectionTable(const LongConnectionTable&) = delete;
    LongConnectionTable& operator=(const LongConnectionTable&) = delete;

    // The lines of the kernel's table now (readAll reads until a read
    // returns nothing).
    static qsizetype lines() {
        QFile table(QStringLiteral("/proc/net/tcp"));
        return table.open(QIODevice::ReadOnly) ? table.readAll().count('\n') : -1;
    }

private:
    std::vector<int> m_listening;
};

// A connection of the owner's to the server at 127.0.0.1, from an IPv4
// socket or from an IPv6 one (which reaches it as ::ffff:127.0.0.1); -1
// when none could be made.
int ownerConnection(const QUrl& origin, bool ipv6) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected = -1;
    if (ipv6) {
        const int both = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
        sockaddr_in6 server{};
        server.sin6_family = AF_INET6;
        server.sin6_port = htons(quint16(origin.port()));
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &server.sin6_addr);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    } else {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(quint16(origin.port()));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    if (connected == 0) return fd;
    ::close(fd);
    return -1;
}

// Where the kernel's socket diagnostics are not to be had, whose a
// connection is comes from the kernel's table of connections: the owner is
// known on an IPv6 socket that reached 127.0.0.1 (listed among the IPv6
// sockets, in the mapped form), and past the 8,192nd line of a long table.
// Unknown, the owner would share the strangers' room: three connections of
// four.
TEST_F(HostileClientsTest, WithoutSocketDiagnosticsTheOwnerIsKnownFromTheTable) {
    start({"--no-socket-diagnostics", "--max-connections", "4", "--max-connections-per-peer", "4"});
    const int filesBefore = server.openFiles();
    struct Case {
        const char* name;
        bool ipv6;
        int listening;  // sockets that lengthen the table
    };
    const Case cases[] = {
        {"an IPv4 socket", false, 0},
        {"an IPv6 socket on the mapped addresses", true, 0},
        {"an IPv4 socket listed past the 8,192nd line", false, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LongConnectionTable table(c.listening);
        const qsizetype lines = LongConnectionTable::lines();
        if (c.listening > 0) {
            ASSERT_GT(lines, 8192 + 100) << "the table could not be made long";
        }
        int admitted = 0;
        {
            std::vector<std::unique_ptr<RawConnection>> connections;
            for (int i = 0; i < 4; ++i) {
                const int fd = ownerConnection(server.origin(), c.ipv6);
                ASSERT_GE(fd, 0) << "no connection";
                connections.push_back(std::make_unique<RawConnection>(server));
                if (connections.back()->open(fd)) ++admitted;
            }
        }
        report(c.name, QStringLiteral("%1 of 4 connections taken, the table %2 lines long")
                           .arg(admitted)
                           .arg(lines));
        EXPECT_EQ(admitted, 4) << "the owner counted as a stranger";
        // The server has let go of them before the next case.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return server.openFiles() >= 0 && server.openFiles() <= filesBefore; }, 10000));
    }
}

// Large bodies are held only up to a bound in all: one that does not fit is
// left unread, its sender held back by TCP, until the one before is handled.
TEST_F(HostileClientsTest, LargeBodiesWaitForRoomInTurn) {
    start({"--large-bodies-bytes", "1048576"});
    const DevServerClient::Session session = signIn("DEVICE-A");
    const QByteArray pushed =
        QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", QJsonArray()}})
            .toJson(QJsonDocument::Compact);
    const QByteArray body = QByteArray(700 * 1024 - pushed.size(), ' ') + pushed;
    const QByteArray head =
        "POST /api/v1/sync/push HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n" + sessionFields(session) + "\r\n";
    RawConnection first(server);
    RawConnection second(server);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    first.send(head + body.left(body.size() / 2));
    // The first holds its room: its head came first.
    ASSERT_GE(otherClientMs(), 0);
    second.send(head + body);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.socket().bytesToWrite() == 0; }, 10000));
    // The server has turned to other work since the second body came.
    ASSERT_GE(otherClientMs(), 0);
    EXPECT_FALSE(second.takeAnswer().has_value()) << "two bodies beyond the bound were held";

    first.send(body.mid(body.size() / 2));
    const std::optional<RawAnswer> firstAnswer = first.nextAnswer();
    const std::optional<RawAnswer> secondAnswer = second.nextAnswer();
    ASSERT_TRUE(firstAnswer.has_value());
    ASSERT_TRUE(secondAnswer.has_value());
    EXPECT_EQ(firstAnswer->code(), 0);
    EXPECT_EQ(secondAnswer->code(), 0);
}

// ---------------------------------------------------------------- sign-ins

// Password checks run on workers: sign-ins side by side, each a derivation
// of 600,000 rounds, hold no other request, and another peer's sign-in gets
// its turn among them.
TEST_F(HostileClientsTest, SignInsSideBySideHoldNoOtherRequest) {
    start();
    // One derivation, alone: the measure of the waits below.
    QElapsedTimer one;
    one.start();
    DevServerClient::Answer refused;
    client->signIn(server.origin(), "nobody@localhost", "x", "DEVICE-0", &refused);
    const qint64 derivationMs = one.elapsed();
    ASSERT_EQ(refused.code(), 20002);

    const MemoryWatch memory(server);
    std::vector<std::unique_ptr<RawConnection>> guesses;
    for (int i = 0; i < 32; ++i) {
        guesses.push_back(std::make_unique<RawConnection>(server, QHostAddress("127.0.0.2")));
        ASSERT_TRUE(guesses.back()->open());
    }
    // All at once, so that they arrive together.
    for (size_t i = 0; i < guesses.size(); ++i) {
        guesses[i]->send(signInRequest(QStringLiteral("nobody-%1@localhost").arg(i), "guess",
                                       QStringLiteral("DEVICE-%1").arg(i)));
    }
    const qint64 otherMs = otherClientWorstMs(5);
    QElapsedTimer owner;
    owner.start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    const qint64 ownerMs = owner.elapsed();
    int answered = 0;
    for (const auto& guess : guesses) {
        const std::optional<RawAnswer> answer = guess->nextAnswer(120000);
        if (answer && answer->code() == 20002) ++answered;
    }
    report("32 sign-ins side by side",
           QStringLiteral("one derivation %1 ms, other client %2 ms, owner's sign-in %3 ms, "
                          "server peak +%4")
               .arg(derivationMs)
               .arg(otherMs)
               .arg(ownerMs)
               .arg(mib(memory.peakGrowth())));
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 1000);
    EXPECT_FALSE(session.accessToken.isEmpty());
    EXPECT_LT(ownerMs, 4 * derivationMs + 1000) << "the owner waited behind the other peer";
    EXPECT_EQ(answered, 32);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 24 * kMiB);
    }
}

// Guesses for the owner's address, kept going side by side, are slowed (the
// answer to each wrong password past the third waits, longer each time);
// the owner's right password is answered as soon as it is checked.
TEST_F(HostileClientsTest, TheOwnerGetsInWhileGuessesAreSlowed) {
    start();
    struct Guesser {
        std::unique_ptr<RawConnection> connection;
        QElapsedTimer sent;
    };
    std::vector<Guesser> guessers;
    QList<qint64> wrongAnswerMs;  // in the order they came
    for (int i = 0; i < 8; ++i) {
        Guesser g{std::make_unique<RawConnection>(server), {}};
        ASSERT_TRUE(g.connection->open());
        guessers.push_back(std::move(g));
    }
    const QByteArray guess = signInRequest(kEmail, "wrong", "DEVICE-X");
    for (Guesser& g : guessers) {
        g.connection->send(guess);
        g.sent.start();
    }
    // Each guesser sends its next guess as soon as one is answered.
    QTimer keepGuessing;
    QObject::connect(&keepGuessing, &QTimer::timeout, [&] {
        for (Guesser& g : guessers) {
            const std::optional<RawAnswer> answer = g.connection->takeAnswer();
            if (!answer) continue;
            EXPECT_EQ(answer->code(), 20002);
            wrongAnswerMs.append(g.sent.elapsed());
            g.connection->send(guess);
            g.sent.start();
        }
    });
    keepGuessing.start(10);
    // The first three wrong answers come at once, the fourth after a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wrongAnswerMs.size() >= 4; }, 60000));

    const MemoryWatch memory(server);
    QElapsedTimer owner;
    owner.start();
    DevServerClient::Answer answer;
    client->signIn(server.origin(), kEmail, password, "DEVICE-A", &answer);
    const qint64 ownerMs = owner.elapsed();
    const qint64 otherMs = otherClientMs();
    keepGuessing.stop();
    QStringList waits;
    for (qint64 ms : wrongAnswerMs) waits << QString::number(ms);
    report("8 guessers side by side",
           QStringLiteral("owner's sign-in %1 ms (code %2), wrong answers after %3 ms, "
                          "other client %4 ms, server peak +%5")
               .arg(ownerMs)
               .arg(answer.code())
               .arg(waits.join(u','))
               .arg(otherMs)
               .arg(mib(memory.peakGrowth())));
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 16 * kMiB);
    }
    EXPECT_EQ(answer.code(), 0);
    EXPECT_LT(ownerMs, 10000) << "the owner waited behind the guesses";
    EXPECT_GE(wrongAnswerMs.value(3), 1000) << "the fourth wrong password was not slowed";
}

// ---------------------------------------------------------------- queues

// Requests sent one after the other without reading the answers: the server
// reads the next only once the last answer has left, so it holds one answer
// at a time, and every answer still comes, in order.
TEST_F(HostileClientsTest, PipelinedRequestsWaitForTheirAnswersToBeRead) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    QJsonArray changes;
    for (int i = 0; i < 15; ++i)
        changes.append(QJsonObject{{"client_op_id", QStringLiteral("op-%1").arg(i)},
                                   {"item_id", QStringLiteral("item-%1").arg(i)},
                                   {"group_id", "all"},
                                   {"content_type", "text"},
                                   {"text_content", QString(2048, u'x')},
                                   {"visibility_type", 0},
                                   {"sort_order", 1},
                                   {"is_deleted", false},
                                   {"last_modified_at", 1000 + i},
                                   {"last_modified_device_id", "A"}});
    ASSERT_EQ(client
                  ->send(server.origin(), session, "POST", "/api/v1/sync/push",
                         QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", changes}})
                             .toJson(QJsonDocument::Compact))
                  .code(),
              0);
    const QByteArray pull = request("GET", "/api/v1/sync/pull?resource=items&since=0&limit=500",
                                    sessionFields(session));

    const MemoryWatch memory(server);
    RawConnection pipelined(server);
    ASSERT_TRUE(pipelined.open());
    // The client reads nothing meanwhile.
    pipelined.pauseReading();
    constexpr int kRequests = 3000;
    for (int i = 0; i < kRequests; ++i) pipelined.send(pull);
    const qint64 otherMs = otherClientWorstMs(5);
    const qint64 peakWhileUnread = memory.peakGrowth();
    // Now it reads: every answer comes, whole and in order.
    pipelined.resumeReading();
    int answered = 0;
    while (answered < kRequests) {
        const std::optional<RawAnswer> answer = pipelined.nextAnswer(20000);
        if (!answer || answer->code() != 0) break;
        ++answered;
    }
    report("3000 pipelined pulls of 30 KiB, unread",
           QStringLiteral("server peak +%1 while unread (+%2 in all), other client %3 ms")
               .arg(mib(peakWhileUnread))
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs));
    EXPECT_EQ(answered, kRequests);
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 32 * kMiB);
    }
}

// Many connections each ask for a large pull page and read nothing: what
// all answers hold together is bounded (a client that reads a trickle does
// not keep its room for long while others wait), and the owner's own pull is
// answered at once beside them.
TEST_F(HostileClientsTest, UnreadAnswersShareABound) {
    OtherUsers others;
    start(QStringList{"--queued-answers-bytes", QString::number(32 * kMiB), "--room-wait-ms",
                      "4000"} +
          others.serverOptions());
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    // A page of the most a pull sends: 8 MiB of rows.
    QStringList ids;
    for (int i = 0; i < 8; ++i) ids << QStringLiteral("large-%1").arg(i);
    pushItems(session, ids.mid(0, 4), kMiB - 4096);
    pushItems(session, ids.mid(4), kMiB - 4096);
    const QByteArray pull = request("GET", "/api/v1/sync/pull?resource=items&since=0&limit=500",
                                    sessionFields(session));

    const MemoryWatch memory(server);
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 24; ++i) {
        const int fd = others.connect(server.origin(), i % others.count());
        ASSERT_GE(fd, 0);
        auto reader = std::make_unique<RawConnection>(server);
        reader->pauseReading();
        if (!reader->open(fd)) continue;
        reader->send(pull);
        readers.push_back(std::move(reader));
    }
    // The server has begun the answers it takes room for.
    const auto answering = [&] {
        return int(std::count_if(readers.begin(), readers.end(),
                                 [](const auto& r) { return r->socket().bytesAvailable() > 0; }));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return answering() >= 2; }, 10000));
    // The owner pulls the same page on a connection of its own.
    QElapsedTimer elapsed;
    elapsed.start();
    const DevServerClient::Answer owners = client->send(
        server.origin(), session, "GET", "/api/v1/sync/pull?resource=items&since=0&limit=500");
    const qint64 ownerMs = elapsed.elapsed();
    const qint64 otherMs = otherClientMs();
    report("24 unread pulls of 8 MiB",
           QStringLiteral("%1: %2 readers, %3 answered so far; server peak +%4; owner's pull %5 "
                          "ms (%6 rows), other client %7 ms")
               .arg(others.describe())
               .arg(readers.size())
               .arg(answering())
               .arg(mib(memory.peakGrowth()))
               .arg(ownerMs)
               .arg(owners.data().value("items").toArray().size())
               .arg(otherMs));
    EXPECT_EQ(readers.size(), 24u);
    EXPECT_EQ(owners.code(), 0);
    EXPECT_EQ(owners.data().value("items").toArray().size(), 8);
    EXPECT_LT(ownerMs, 3000);
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        // 32 MiB of room, one answer beyond it while it is made, and what
        // making a page costs.
        EXPECT_LT(memory.peakGrowth(), 80 * kMiB);
    }
}

// Another local user (an account of its own) asks for three pages of
// 8 MiB and reads none, beside a page of the owner's that the owner's client
// has paused on. The other user's second page waits for room, and the
// first is cut once it has held its room for long enough; the owner's page
// is no room the other user could take, and is left whole.
TEST_F(HostileClientsTest, AnotherUsersWaitLeavesTheOwnersPausedAnswerWhole) {
    OtherUsers others;
    const QString otherPassword = server.addAccount(QStringLiteral("other@localhost"));
    ASSERT_FALSE(otherPassword.isEmpty());
    start(QStringList{"--queued-answers-bytes", QString::number(16 * kMiB), "--room-wait-ms",
                      "4000"} +
          others.serverOptions());
    const DevServerClient::Session owner = signIn("DEVICE-A");
    const DevServerClient::Session other = client->signIn(
        server.origin(), QStringLiteral("other@localhost"), otherPassword, "DEVICE-O");
    ASSERT_FALSE(owner.accessToken.isEmpty());
    ASSERT_FALSE(other.accessToken.isEmpty());
    QStringList ids;
    for (int i = 0; i < 8; ++i) ids << QStringLiteral("large-%1").arg(i);
    for (const DevServerClient::Session& session : {owner, other}) {
        pushItems(session, ids.mid(0, 4), kMiB - 4096);
        pushItems(session, ids.mid(4), kMiB - 4096);
    }
    RawConnection paused(server);
    ASSERT_TRUE(paused.open());
    paused.pauseReading();
    paused.send(
        request("GET", "/api/v1/sync/pull?resource=items&since=0&limit=500", sessionFields(owner)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused.socket().bytesAvailable() > 0; }, 10000));

    QElapsedTimer asked;
    asked.start();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 3; ++i) {
        const int fd = others.connect(server.origin(), 0);
        ASSERT_GE(fd, 0);
        auto reader = std::make_unique<RawConnection>(server);
        reader->pauseReading();
        ASSERT_TRUE(reader->open(fd));
        reader->send(request("GET", "/api/v1/sync/pull?resource=items&since=0&limit=500",
                             sessionFields(other)));
        readers.push_back(std::move(reader));
    }
    // The other user's first page is cut for its second once it has held
    // its room for the hold limit (half the longest wait); its client, which
    // reads nothing, cannot tell yet, but the server lets go of its socket.
    // The owner's page, begun before it, has held its room for longer.
    const int filesWithAll = server.openFiles();
    const bool otherCut = QTest::qWaitFor(
        [&] {
            const int files = server.openFiles();
            return files >= 0 && files < filesWithAll && asked.elapsed() >= 2000;
        },
        15000);
    paused.resumeReading();
    const std::optional<RawAnswer> page = paused.nextAnswer(20000);
    const qsizetype rows = page ? QJsonDocument::fromJson(page->body)
                                      .object()
                                      .value("data")
                                      .toObject()
                                      .value("items")
                                      .toArray()
                                      .size()
                                : -1;
    report("another user's three unread pages beside the owner's paused page",
           QStringLiteral("%1: another user's page cut: %2; the owner's page %3 (%4 rows)")
               .arg(others.describe())
               .arg(otherCut)
               .arg(page ? QStringLiteral("whole, ") + mib(page->body.size())
                         : QStringLiteral("cut short at ") + mib(paused.received().size()))
               .arg(rows));
    EXPECT_TRUE(otherCut) << "the other user's wait cut nothing";
    ASSERT_TRUE(page.has_value()) << "the owner's page was cut";
    EXPECT_EQ(page->status(), 200);
    EXPECT_EQ(rows, 8);
}

// Four uploads of large pictures trickle in just fast enough never to
// stall and take all the room there is for bodies: a push of the same user
// that needs room gets it once they have held theirs for half the longest
// wait (they are cut then), well within that wait.
TEST_F(HostileClientsTest, SlowBodiesHoldNoOtherRequest) {
    start({"--large-bodies-bytes", QString::number(24 * kMiB), "--room-wait-ms", "4000",
           "--progress-window-ms", "2000", "--min-progress-bytes", "2048"});
    const DevServerClient::Session owner = signIn("DEVICE-A");
    const DevServerClient::Session slow = signIn("DEVICE-S");
    ASSERT_FALSE(slow.accessToken.isEmpty());
    pushItems(owner, {"slow-0", "slow-1", "slow-2", "slow-3"});

    const MemoryWatch memory(server);
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (int i = 0; i < 4; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(server));
        ASSERT_TRUE(uploads.back()->open());
        uploads.back()->send(
            "POST /api/v1/sync/blob/slow-" + QByteArray::number(i) +
            " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(8 * kMiB) +
            "\r\nX-Blob-SHA256: " + QByteArray(64, '0') + "\r\n" + sessionFields(slow) + "\r\n");
    }
    // 4 KiB every half second: twice the least progress.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (const auto& upload : uploads)
            if (!upload->isClosed()) upload->send(QByteArray(4096, 'p'));
    });
    trickle.start(500);
    // The uploads hold their room: a version question on the way is answered.
    ASSERT_GE(otherClientMs(), 0);

    const QByteArray pushed =
        QJsonDocument(QJsonObject{{"resource", "items"}, {"changes", QJsonArray()}})
            .toJson(QJsonDocument::Compact);
    QElapsedTimer elapsed;
    elapsed.start();
    const DevServerClient::Answer answer =
        client->send(server.origin(), owner, "POST", "/api/v1/sync/push",
                     QByteArray(105 * 1024 - pushed.size(), ' ') + pushed);
    const qint64 ownerMs = elapsed.elapsed();
    trickle.stop();
    const int cut = int(std::count_if(uploads.begin(), uploads.end(),
                                      [](const auto& upload) { return upload->isClosed(); }));
    report("4 uploads of 8 MiB trickled, then a push of 105 KiB",
           QStringLiteral("push answered after %1 ms (status %2), uploads cut %3, server peak +%4")
               .arg(ownerMs)
               .arg(answer.status)
               .arg(cut)
               .arg(mib(memory.peakGrowth())));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.code(), 0);
    EXPECT_LT(ownerMs, 4000) << "the push waited out the longest wait";
    EXPECT_GE(cut, 1) << "the slow uploads kept their room";
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 48 * kMiB);
    }
}

// A realtime socket opened with a session, for the cases below.
class RealtimeSocket {
public:
    RealtimeSocket(const DevServerProcess& server, const DevServerClient::Session& session) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromData(server.authorityPem()));
        socket.setSslConfiguration(configuration);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString& text) { received.append(text); });
        QUrl url = server.origin();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/api/v1/realtime/ws"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + session.accessToken.toUtf8());
        request.setRawHeader("X-Device-Id", session.deviceId.toUtf8());
        socket.open(request);
    }
    // Open, and greeted by the server.
    bool waitForHello() {
        (void)QTest::qWaitFor(
            [&] {
                return !received.isEmpty() || socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        return !received.isEmpty() && received.front().contains("\"hello\"");
    }
    // A ping answered: everything sent before it was taken.
    bool pingPong() {
        const qsizetype before = received.size();
        socket.sendTextMessage(QStringLiteral(R"({"type":"ping","client_time":1})"));
        return QTest::qWaitFor(
            [&] { return received.size() > before && received.back().contains("\"pong\""); },
            20000);
    }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    bool waitForClose(int ms) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               ms);
    }

    QWebSocket socket;
    QStringList received;
};

// The realtime channel keeps none of what clients send, and takes no
// message larger than a client's ping needs.
TEST_F(HostileClientsTest, TheRealtimeChannelKeepsNoFrame) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    RealtimeSocket realtime(server, session);
    ASSERT_TRUE(realtime.waitForHello());
    ASSERT_TRUE(realtime.pingPong());

    const MemoryWatch memory(server);
    const QString frame(60 * 1024, u'f');
    for (int i = 0; i < 200; ++i) {
        realtime.socket.sendTextMessage(frame);
        if (i % 20 == 19) {
            ASSERT_TRUE(realtime.pingPong()) << "after frame " << i;
        }
    }
    const qint64 kept = memory.residentGrowth();
    const qint64 otherMs = otherClientMs();
    realtime.socket.sendTextMessage(QString(kMiB, u'g'));
    const bool closed = realtime.waitForClose(10000);
    report("200 realtime frames of 60 KiB, then one of 1 MiB",
           QStringLiteral("server keeps +%1 (peak +%2), other client %3 ms, closed on 1 MiB: %4")
               .arg(mib(kept))
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs)
               .arg(closed));
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(kept, 4 * kMiB);
        EXPECT_LT(memory.peakGrowth(), 16 * kMiB);
    }
    EXPECT_TRUE(closed) << "a message of 1 MiB was taken";
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
}

// A masked text frame, as a client sends it (the mask is all zero bytes:
// the payload goes as it stands).
QByteArray clientFrame(quint8 opcode, const QByteArray& payload, bool masked = true) {
    QByteArray frame(1, char(0x80 | opcode));
    const char mask = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        frame += char(mask | payload.size());
    } else {
        frame += char(mask | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xff);
    }
    return frame + (masked ? QByteArray(4, '\0') : QByteArray()) + payload;
}
QByteArray clientTextFrame(const QByteArray& payload) {
    return clientFrame(0x1, payload);
}
// The server's close frame with `code`, as it goes on the wire.
QByteArray closeFrame(quint16 code) {
    return QByteArray("\x88\x02", 2) + char(code >> 8) + char(code & 0xff);
}
// A close code as a close frame carries it.
QByteArray closeCode(quint16 code) {
    return QByteArray(1, char(code >> 8)) + char(code & 0xff);
}
// The payload of the server's close frame among the frames it sent (which
// are unmasked); none until one arrived whole.
std::optional<QByteArray> serverClosePayload(const QByteArray& frames) {
    qsizetype at = 0;
    while (frames.size() - at >= 2) {
        const quint8 opcode = quint8(frames[at]) & 0x0f;
        qint64 length = quint8(frames[at + 1]) & 0x7f;
        qsizetype head = 2;
        if (length >= 126) {
            head = length == 126 ? 4 : 10;
            if (frames.size() - at < head) return std::nullopt;
            length = 0;
            for (qsizetype i = at + 2; i < at + head; ++i)
                length = (length << 8) | quint8(frames[i]);
        }
        if (length < 0 || length > frames.size() - at - head) return std::nullopt;
        if (opcode == 0x8) return frames.mid(at + head, length);
        at += head + length;
    }
    return std::nullopt;
}

// The realtime upgrade written by hand, with these fields; true when the
// server switched protocols.
bool upgradeByHand(RawConnection& connection, const QByteArray& fields) {
    connection.send(request("GET", "/api/v1/realtime/ws",
                            "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n" +
                                fields));
    const std::optional<RawAnswer> answer = connection.nextAnswer(10000);
    return answer && answer->status() == 101;
}
// A realtime socket of `session` opened by hand on `connection`: true once
// the server greeted it.
bool greetedByHand(RawConnection& connection, const DevServerClient::Session& session) {
    return connection.open() && upgradeByHand(connection, sessionFields(session)) &&
           QTest::qWaitFor([&] { return connection.received().contains("hello"); }, 10000);
}

// A realtime socket ends once its client stops taking part: one that pings
// on and on but reads no pong, whose answers would otherwise pile up in the
// server, and one that says nothing for the silence limit. A socket that
// pings now and then stays.
TEST_F(HostileClientsTest, ARealtimeSocketThatStopsListeningEnds) {
    start({"--realtime-silence-ms", "3000"});
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    client.reset();  // its connection would count among the files
    const int filesBefore = server.openFiles();
    const MemoryWatch memory(server);

    RealtimeSocket pinging(server, session);
    ASSERT_TRUE(pinging.waitForHello());
    QTimer pings;
    QObject::connect(&pings, &QTimer::timeout, [&] {
        pinging.socket.sendTextMessage(QStringLiteral(R"({"type":"ping","client_time":1})"));
    });
    pings.start(250);

    // The upgrade written by hand, then pings without end, nothing read.
    RawConnection deaf(server);
    ASSERT_TRUE(deaf.open());
    ASSERT_TRUE(upgradeByHand(deaf, sessionFields(session)));
    deaf.pauseReading();
    QByteArray burst;
    for (int i = 0; i < 1000; ++i) burst += clientTextFrame(R"({"type":"ping","client_time":1})");
    // Some 32 MiB of pings at most: their pongs are more than the kernel's
    // buffers hold.
    qint64 sent = 0;
    for (int i = 0; i < 1000 && !deaf.isClosed(); ++i) sent += deaf.sendAll(burst, 5000);
    // Cut while its client still reads nothing: well before its silence
    // would count, and the close that follows it could end.
    const bool deafCut = QTest::qWaitFor(
        [&] { return server.openFiles() >= 0 && server.openFiles() <= filesBefore + 1; }, 8000);

    RealtimeSocket silent(server, session);
    ASSERT_TRUE(silent.waitForHello());
    const bool silentEnded = silent.waitForClose(10000);
    const qint64 otherMs = otherClientMs();
    report("a realtime socket that reads no pong, and a silent one",
           QStringLiteral("deaf one cut: %1 (after %2 of pings), silent one ended: %3, server "
                          "peak +%4, other client %5 ms")
               .arg(deafCut)
               .arg(mib(sent))
               .arg(silentEnded)
               .arg(mib(memory.peakGrowth()))
               .arg(otherMs));
    EXPECT_TRUE(deafCut) << server.openFiles() << " files open, " << filesBefore << " before";
    EXPECT_TRUE(silentEnded) << "a silent socket stayed";
    EXPECT_TRUE(pinging.isOpen()) << "a socket that pings was closed";
    EXPECT_GE(otherMs, 0);
    EXPECT_LT(otherMs, 2000);
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 16 * kMiB);
    }
}

// The protocol's own pings are answered by the server too, and their pongs
// count against the client like every frame the server sends it: a client
// that sends them without end and reads nothing is cut, and the server
// keeps nothing of it.
TEST_F(HostileClientsTest, PongsAClientLeavesUnreadCountAgainstIt) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    client.reset();  // its connection would count among the files
    const int filesBefore = server.openFiles();
    const MemoryWatch memory(server);

    RawConnection deaf(server);
    ASSERT_TRUE(deaf.open());
    ASSERT_TRUE(upgradeByHand(deaf, sessionFields(session)));
    deaf.pauseReading();
    QByteArray burst;
    for (int i = 0; i < 1000; ++i) burst += clientFrame(0x9, QByteArray(125, 'p'));
    // Up to 128 MiB of pings, each answered by a pong as large.
    qint64 sent = 0;
    for (int i = 0; i < 1000 && !deaf.isClosed(); ++i) sent += deaf.sendAll(burst, 5000);
    const bool cut = QTest::qWaitFor(
        [&] { return server.openFiles() >= 0 && server.openFiles() <= filesBefore; }, 8000);
    const qint64 peak = memory.peakGrowth();
    const qint64 kept = memory.residentGrowth();
    report("a realtime socket that sends protocol pings and reads no pong",
           QStringLiteral("cut: %1 (after %2 of pings), server peak +%3, keeps +%4")
               .arg(cut)
               .arg(mib(sent))
               .arg(mib(peak))
               .arg(mib(kept)));
    EXPECT_TRUE(cut) << server.openFiles() << " files open, " << filesBefore << " before";
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(peak, 16 * kMiB);
        EXPECT_LT(kept, 8 * kMiB);
    }
}

// Only the client's heartbeat keeps a realtime socket open: one whose client
// sends nothing but pongs, binary frames or the protocol's pings is closed
// (1008) once the silence limit has passed, while one that pings stays.
TEST_F(HostileClientsTest, OnlyTheHeartbeatKeepsARealtimeSocketOpen) {
    start({"--realtime-silence-ms", "3000"});
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    struct Case {
        const char* name;
        QByteArray frame;  // sent every 250 ms
        std::unique_ptr<RawConnection> connection;
    };
    std::vector<Case> cases;
    cases.push_back({"pongs", clientFrame(0xA, "p"), nullptr});
    cases.push_back({"binary frames", clientFrame(0x2, R"({"type":"ping"})"), nullptr});
    cases.push_back({"protocol pings", clientFrame(0x9, "p"), nullptr});
    for (Case& c : cases) {
        c.connection = std::make_unique<RawConnection>(server);
        ASSERT_TRUE(c.connection->open());
        ASSERT_TRUE(upgradeByHand(*c.connection, sessionFields(session))) << c.name;
    }
    RealtimeSocket pinging(server, session);
    ASSERT_TRUE(pinging.waitForHello());
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        for (Case& c : cases)
            if (!c.connection->isClosed()) c.connection->send(c.frame);
        pinging.socket.sendTextMessage(QStringLiteral(R"({"type":"ping","client_time":1})"));
    });
    sender.start(250);
    const auto closedByServer = [](Case& c) {
        return c.connection->received().contains(closeFrame(1008)) || c.connection->isClosed();
    };
    const bool allClosed = QTest::qWaitFor(
        [&] { return std::all_of(cases.begin(), cases.end(), closedByServer); }, 10000);
    sender.stop();
    for (Case& c : cases) EXPECT_TRUE(closedByServer(c)) << c.name << " kept its socket open";
    EXPECT_TRUE(allClosed);
    EXPECT_TRUE(pinging.isOpen()) << "a socket that pings was closed";
}

// Framing that two readers could read apart is refused, each on a
// connection of its own: a length with a sign or given twice, a bare LF
// inside a head of CRLF lines, a NUL in a value, an encoded slash in a path,
// a field the server reads given twice (the realtime upgrade included, whose
// session must be the one checked).
TEST_F(HostileClientsTest, FramingThatReadsTwoWaysIsRefused) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    const QByteArray version = "GET /api/v1/app/latest-version?platform=linux HTTP/1.1\r\n";
    const QByteArray valid = "Authorization: Bearer " + session.accessToken.toUtf8() + "\r\n";
    const QByteArray forged = "Authorization: Bearer at_forged\r\n";
    const QByteArray device = "X-Device-Id: " + session.deviceId.toUtf8() + "\r\n";
    const QByteArray upgrade =
        "GET /api/v1/realtime/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n" +
        device;
    const QByteArray pull =
        "GET /api/v1/sync/pull?resource=items HTTP/1.1\r\nHost: localhost\r\n" + device;
    struct Case {
        const char* name;
        QByteArray request;
    };
    const Case cases[] = {
        {"a length with a sign", version + "Host: localhost\r\nContent-Length: +0\r\n\r\n"},
        {"a length given twice",
         version + "Host: localhost\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
        {"a bare LF inside the head", version + "Host: localhost\nX-Note: a\r\n\r\n"},
        {"a NUL in a value",
         version + "Host: localhost\r\nX-Note: a" + QByteArray(1, '\0') + "b\r\n\r\n"},
        {"an encoded slash in the path",
         "GET /api/v1/app%2Flatest-version?platform=linux HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"two sessions on a pull, the valid one first", pull + valid + forged + "\r\n"},
        {"two sessions on a pull, the valid one last", pull + forged + valid + "\r\n"},
        {"two sessions on the upgrade, the valid one first", upgrade + valid + forged + "\r\n"},
        {"two sessions on the upgrade, the valid one last", upgrade + forged + valid + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server);
        ASSERT_TRUE(connection.open());
        connection.send(c.request);
        const std::optional<RawAnswer> answer = connection.nextAnswer(10000);
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_EQ(answer->status(), 400) << answer->head.toStdString();
        EXPECT_TRUE(answer->head.contains("Connection: close"));
    }
    // The same requests framed one way only are answered.
    RawConnection asked(server);
    ASSERT_TRUE(asked.open());
    asked.send(version + "Host: localhost\r\nContent-Length: 0\r\n\r\n");
    const std::optional<RawAnswer> answered = asked.nextAnswer(10000);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status(), 200);
    RawConnection plain(server);
    ASSERT_TRUE(plain.open());
    plain.send(pull + valid + "\r\n");
    const std::optional<RawAnswer> pulled = plain.nextAnswer(10000);
    ASSERT_TRUE(pulled.has_value());
    EXPECT_EQ(pulled->code(), 0);
    RawConnection upgraded(server);
    ASSERT_TRUE(upgraded.open());
    EXPECT_TRUE(upgradeByHand(upgraded, sessionFields(session)));
}

// A client masks every frame it sends: an unmasked one closes the socket
// with 1002 (protocol error), and nothing in it is taken.
TEST_F(HostileClientsTest, AnUnmaskedClientFrameClosesTheSocket) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    RawConnection connection(server);
    ASSERT_TRUE(greetedByHand(connection, session));
    connection.send(clientFrame(0x1, R"({"type":"ping","client_time":1})", false));
    const bool closed =
        QTest::qWaitFor([&] { return connection.received().contains(closeFrame(1002)); }, 10000);
    EXPECT_TRUE(closed) << "no close with 1002";
    EXPECT_FALSE(connection.received().contains("pong")) << "the unmasked ping was taken";
}

// One byte of a text message, then a continuation that announces 2^63 - 1
// bytes more: the message has no room for them, so the server closes with
// 1009 at that frame's head, and what the client sends on is never kept.
TEST_F(HostileClientsTest, AContinuationAnnouncingMoreThanTheMessageHasLeftIsRefused) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    RawConnection connection(server);
    ASSERT_TRUE(greetedByHand(connection, session));

    const MemoryWatch memory(server);
    // A text frame that is not the message's last, masked, of one byte.
    const QByteArray fragment = QByteArray("\x01\x81", 2) + QByteArray(4, '\0') + 'x';
    // The last frame, masked, with a 64-bit length.
    const QByteArray continuation =
        QByteArray("\x80\xff", 2) + QByteArray::fromHex("7fffffffffffffff") + QByteArray(4, '\0');
    connection.send(fragment + continuation);
    // 48 MiB at most, while the server keeps the connection.
    const qint64 sent = connection.sendAll(QByteArray(48 * kMiB, 'x'));
    const bool closed = QTest::qWaitFor(
        [&] { return serverClosePayload(connection.received()).has_value(); }, 10000);
    const QByteArray answer = serverClosePayload(connection.received()).value_or("none");
    report("a continuation announcing 2^63 - 1 bytes after a fragment of one",
           QStringLiteral("closed with %1 after %2 sent, server peak +%3, keeps +%4")
               .arg(QString::fromLatin1(answer.toHex()))
               .arg(mib(sent))
               .arg(mib(memory.peakGrowth()))
               .arg(mib(memory.residentGrowth())));
    EXPECT_TRUE(closed) << "no close frame";
    EXPECT_EQ(answer.toHex().toStdString(), closeCode(1009).toHex().toStdString());
    if (kMeasuresMemory && memory.works()) {
        EXPECT_LT(memory.peakGrowth(), 16 * kMiB);
    }
}

// A client's close is answered with its code only when it is one a client
// may send and its reason is UTF-8; anything else is a protocol error
// (1002), and the codes that stand for no close frame at all (1005, 1006,
// 1015) never go out. A close without a code is answered without one.
TEST_F(HostileClientsTest, AClientsCloseIsAnsweredOnlyWithACodeAClientMaySend) {
    start();
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    struct Case {
        QString name;
        QByteArray payload;
        QByteArray answer;  // the payload of the server's close
    };
    std::vector<Case> cases = {
        {"no code", {}, {}},
        {"one byte", "\x03", closeCode(1002)},
        {"1000 with a UTF-8 reason", closeCode(1000) + "bye, \xc3\xbc", closeCode(1000)},
        {"4000 with a reason as long as a close takes", closeCode(4000) + QByteArray(123, 'r'),
         closeCode(4000)},
        {"1000 with a byte no UTF-8 has", closeCode(1000) + "\xff", closeCode(1002)},
        {"1000 with a character cut short", closeCode(1000) + "\xce", closeCode(1002)},
        {"1000 with an encoded surrogate", closeCode(1000) + "\xed\xa0\x80", closeCode(1002)},
        {"1000 with an overlong slash", closeCode(1000) + "\xc0\xaf", closeCode(1002)},
    };
    for (const quint16 code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                               1014, 3000, 3999, 4000, 4999})
        cases.push_back({QString::number(code), closeCode(code), closeCode(code)});
    for (const quint16 code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535})
        cases.push_back({QString::number(code), closeCode(code), closeCode(1002)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        RawConnection connection(server);
        ASSERT_TRUE(greetedByHand(connection, session));
        connection.send(clientFrame(0x8, c.payload));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return serverClosePayload(connection.received()).has_value(); }, 10000))
            << "no close frame";
        EXPECT_EQ(serverClosePayload(connection.received())->toHex().toStdString(),
                  c.answer.toHex().toStdString());
    }
}

// ---------------------------------------------------------------- minor
// ---------------------------------------------------------------- minor

TEST_F(HostileClientsTest, SigningOutClosesThatSessionsRealtimeSocket) {
    start();
    const DevServerClient::Session a = signIn("DEVICE-A");
    const DevServerClient::Session b = signIn("DEVICE-B");
    // The client's own connection among them.
    const int filesBefore = server.openFiles();
    auto realtimeA = std::make_unique<RealtimeSocket>(server, a);
    auto realtimeB = std::make_unique<RealtimeSocket>(server, b);
    ASSERT_TRUE(realtimeA->waitForHello());
    ASSERT_TRUE(realtimeB->waitForHello());

    ASSERT_EQ(client->send(server.origin(), a, "POST", "/api/v1/auth/logout", "{}").code(), 0);
    EXPECT_TRUE(realtimeA->waitForClose(10000)) << "the signed-out session's socket stayed";
    EXPECT_TRUE(realtimeB->isOpen());
    EXPECT_TRUE(realtimeB->pingPong());

    // The server lets go of both connections once they ended.
    realtimeA.reset();
    realtimeB.reset();
    client.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server.openFiles() >= 0 && server.openFiles() <= filesBefore; }, 10000))
        << server.openFiles() << " files open, " << filesBefore << " before";
}

// A realtime socket counts among its peer's connections while it is open,
// and gives its place back when it ends, whoever ends it.
TEST_F(HostileClientsTest, ARealtimeSocketGivesItsPlaceBackWhenItEnds) {
    start({"--max-connections-per-peer", "3"});
    const DevServerClient::Session session = signIn("DEVICE-A");
    client.reset();  // its connection would take a place
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        RealtimeSocket realtime(server, session);
        ASSERT_TRUE(realtime.waitForHello());
        if (round % 2 == 0) {
            realtime.socket.close();
        } else {
            // Ended by the server.
            realtime.socket.sendTextMessage(QString(kMiB, u'g'));
        }
        ASSERT_TRUE(realtime.waitForClose(10000));
    }
    // Three at once (each once the server has seen the last ones end), and
    // no fourth.
    std::vector<std::unique_ptr<RealtimeSocket>> open;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto realtime = std::make_unique<RealtimeSocket>(server, session);
                if (!realtime->waitForHello()) return false;
                open.push_back(std::move(realtime));
                return true;
            },
            20000))
            << "a place was never given back";
    }
    RealtimeSocket fourth(server, session);
    EXPECT_TRUE(fourth.waitForClose(10000));
    EXPECT_TRUE(fourth.received.isEmpty());
}

// TLS 1.2 keeps only the suites with ephemeral keys and authenticated
// encryption; TLS 1.3 works as before.
TEST_F(HostileClientsTest, Tls12OffersOnlyAuthenticatedEncryption) {
    start();
    struct Case {
        const char* cipher;
        QSsl::SslProtocol protocol;
        bool accepted;
    };
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-SHA", QSsl::TlsV1_2, false},
        {"ECDHE-ECDSA-AES256-SHA", QSsl::TlsV1_2, false},
        {"ECDHE-ECDSA-AES128-SHA256", QSsl::TlsV1_2, false},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", QSsl::TlsV1_2, true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", QSsl::TlsV1_2, true},
        {nullptr, QSsl::TlsV1_3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher ? c.cipher : "TLS 1.3");
        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromData(server.authorityPem()));
        configuration.setProtocol(c.protocol);
        if (c.cipher) {
            const QSslCipher cipher(QString::fromLatin1(c.cipher));
            ASSERT_FALSE(cipher.isNull()) << "the client does not know it";
            configuration.setCiphers({cipher});
        }
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(server.origin().host(), quint16(server.origin().port()));
        EXPECT_EQ(socket.waitForEncrypted(10000), c.accepted) << socket.errorString().toStdString();
    }
}

}  // namespace
}  // namespace corvantile::devserver_hostile_clients_test

#pragma once

#include "devserver/ConnectionLimits.h"
#include "devserver/ContractRequest.h"
#include "devserver/ContractResponse.h"
#include "devserver/HttpConnection.h"
#include "devserver/PasswordCheckQueue.h"
#include "devserver/PeerIdentity.h"
#include "devserver/RoomPool.h"
#include "devserver/ServerCertificate.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace corvantile::server {

class ServerContract;

// The HTTPS listener in front of a ServerContract: it reads each request
// (HttpConnection), lets an optional interceptor answer it instead (tests
// script failures that way), and otherwise writes the contract's answer. A
// WebSocket upgrade goes through when the contract accepts it; the upgraded
// socket then belongs to the contract's realtime channel.
//
// Every local process can reach it, so it holds against clients that do not
// play by the rules: connections are counted per peer and in all, with a
// share that other local users never take from the server's own user; each
// ends when it stops making progress (ConnectionLimits); a request without a
// session may not send more than a sign-in before it is refused; large
// bodies and answers share bounded room (RoomPool); and the password checks
// of sign-ins run on workers, so that no client holds the serving thread.
class LocalServer : public QObject, private HttpConnection::Delegate {
    Q_OBJECT

public:
    // One exchange handed to the interceptor. Its socket stays usable for a
    // later answer while it is connected.
    class Exchange {
    public:
        const ContractRequest& request() const { return m_request; }
        QTcpSocket* socket() const;
        // The contract's answer to this request (for an upgrade, the refusal
        // it would write).
        ContractResponse contractAnswer() const;
        // For an upgrade the interceptor took: refuse it with this answer
        // (without one, the connection is closed unanswered).
        void refuseUpgrade(const ContractResponse& response) { m_upgradeRefusal = response; }

    private:
        friend class LocalServer;
        Exchange(LocalServer& server, HttpConnection& connection, const ContractRequest& request)
            : m_server(server), m_connection(connection), m_request(request) {}

        LocalServer& m_server;
        HttpConnection& m_connection;
        const ContractRequest& m_request;
        std::optional<ContractResponse> m_upgradeRefusal;
    };

    // Returns true when it answered (or will answer later on the socket).
    using Interceptor = std::function<bool(Exchange& exchange)>;

    LocalServer(ServerContract& contract, const ServerCertificate& certificate,
                QObject* parent = nullptr);
    ~LocalServer() override;

    // Before start(): the limits every connection gets.
    void setLimits(const ConnectionLimits& limits);
    const ConnectionLimits& limits() const { return m_limits; }

    // Listens on `address`; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 start(const QHostAddress& address, quint16 port = 0);
    // "https://<address>:<port>".
    QUrl origin() const { return m_origin; }

    void setInterceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }
    // Connections from these source ports count as another local user's,
    // for tests that cannot connect as one.
    void countAsOtherUser(PeerIdentity::PortRange ports) { m_otherUserPorts = ports; }
    // Looks every peer up in the kernel's connection table, as where its
    // socket diagnostics are not to be had: for tests of that way.
    void lookUpPeersInTableOnly() { m_socketDiagnostics = false; }

    // Told the head of each request refused before its body was read (a body
    // over the limit or without a length, a body too large for a request
    // without a session); the interceptor never sees those.
    using RefusalObserver = std::function<void(const ContractRequest& head)>;
    void setRefusalObserver(RefusalObserver observer) { m_refusalObserver = std::move(observer); }

    // Writes an answer of up to a megabyte in one piece: a WebSocket client
    // reading a refused upgrade does not cope with a status line that arrives
    // alone. A larger body follows its head a megabyte at a time as the
    // socket drains; answers on one socket keep their order.
    static void write(QTcpSocket* socket, const ContractResponse& response);
    // The answer as it goes on the wire; `bodyBytes` cuts the body short
    // while the header still announces all of it.
    static QByteArray serialize(const ContractResponse& response, qsizetype bodyBytes = -1);

    struct ConnectionCounts;

private:
    class Listener;

    void accept(qintptr descriptor);
    bool admits(const PeerIdentity& peer) const;
    void upgrade(HttpConnection& connection, const ContractRequest& request);
    void signIn(HttpConnection& connection, const ContractRequest& request);
    // The most an answer to `request` may hold before it is made, when it
    // may be large; nothing for the small ones.
    std::optional<qint64> largeAnswerBytes(const ContractRequest& request) const;

    // HttpConnection::Delegate
    std::optional<ContractResponse> refuseHead(const ContractRequest& head,
                                               qint64 bodyBytes) override;
    qint64 drainAllowance(const ContractRequest& head) override;
    void headRefused(const ContractRequest& head) override;
    void requestArrived(HttpConnection& connection, const ContractRequest& request) override;

    ServerContract& m_contract;
    QSslConfiguration m_sslConfiguration;
    ConnectionLimits m_limits;
    Interceptor m_interceptor;
    RefusalObserver m_refusalObserver;
    QUrl m_origin;
    std::optional<PeerIdentity::PortRange> m_otherUserPorts;
    bool m_socketDiagnostics = true;
    std::shared_ptr<ConnectionCounts> m_counts;
    PasswordCheckQueue m_passwordChecks;
    RoomPool m_bodyRoom;
    RoomPool m_answerRoom;
    QTcpServer* m_listener = nullptr;  // a child; deleted first
};

}  // namespace corvantile::server

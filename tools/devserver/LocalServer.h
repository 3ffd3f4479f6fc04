#pragma once

#include "devserver/ContractRequest.h"
#include "devserver/ContractResponse.h"
#include "devserver/ServerCertificate.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace corvantile::server {

class ServerContract;

// The HTTPS listener in front of a ServerContract: it copies each request out
// of the HTTP layer, lets an optional interceptor answer it instead (tests
// script failures that way), and otherwise writes the contract's answer. A
// WebSocket upgrade goes through when the contract accepts it; the upgraded
// socket then belongs to the contract's realtime channel.
class LocalServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    // One exchange handed to the interceptor. Its socket stays usable for a
    // later answer while it is connected.
    class Exchange {
    public:
        const ContractRequest& request() const { return m_request; }
        QTcpSocket* socket() const { return m_socket; }
        // The contract's answer to this request (for an upgrade, the refusal
        // it would write).
        ContractResponse contractAnswer() const;
        // For an upgrade the interceptor took: refuse it with this answer
        // (without one, the connection is closed unanswered).
        void refuseUpgrade(const ContractResponse& response) { m_upgradeRefusal = response; }

    private:
        friend class LocalServer;
        Exchange(LocalServer& server, QTcpSocket* socket, const ContractRequest& request)
            : m_server(server), m_socket(socket), m_request(request) {}

        LocalServer& m_server;
        QTcpSocket* m_socket;
        const ContractRequest& m_request;
        std::optional<ContractResponse> m_upgradeRefusal;
    };

    // Returns true when it answered (or will answer later on the socket).
    using Interceptor = std::function<bool(Exchange& exchange)>;

    LocalServer(ServerContract& contract, const ServerCertificate& certificate,
                QObject* parent = nullptr);

    // Listens on `address`; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 start(const QHostAddress& address, quint16 port = 0);
    // "https://<address>:<port>".
    QUrl origin() const { return m_origin; }

    void setInterceptor(Interceptor interceptor) { m_interceptor = std::move(interceptor); }

    // Told the head of each request refused before its body was read (a body
    // over the limit or without a length); the interceptor never sees those.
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

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    static ContractRequest copy(const QHttpServerRequest& request);
    // Writes the contract's answer once the request's wait (a sign-in after
    // failures) is over.
    void answerWhenDue(QTcpSocket* socket, const ContractRequest& request);
    void acceptWebSockets();

    // Refusing an upgrade: the HTTP layer upgrades every request the handler
    // reports as handled, so a refused one is reported as unhandled and its
    // answer written from missingHandler() (nothing for none).
    bool refuseUpgrade(QTcpSocket* socket, std::optional<ContractResponse> response);

    ServerContract& m_contract;
    QSslConfiguration m_sslConfiguration;
    Interceptor m_interceptor;
    RefusalObserver m_refusalObserver;
    QHash<QTcpSocket*, std::optional<ContractResponse>> m_upgradeRefusals;
    QUrl m_origin;
};

}  // namespace corvantile::server

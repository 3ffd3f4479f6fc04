#pragma once

#include "Account/Auth/AuthCredentials.h"
#include "Account/Network/APIClient.h"
#include "Platform/Clock.h"
#include "devserver/ContractRequest.h"
#include "devserver/LocalServer.h"
#include "devserver/ServerCertificate.h"
#include "devserver/ServerContract.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvantile {
class KeychainStore;
}

namespace corvantile::test {

// The account server for tests: the real contract (accounts, tokens, sync,
// blobs, realtime) over HTTPS on 127.0.0.1 with a certificate made for this
// server, plus switches that make any route fail in scripted ways. Every
// request is recorded. Lives on the thread that creates it.
//
//   ManualClock clock;
//   FakeServer server(clock);
//   auto client = server.makeClient(keychain, clock);       // trusts this server
//   const QString userId = server.contract().addAccount("a@example.com", "pw");
//   keychain.saveCredentials(server.signedInCredentials(userId, "DEVICE-1"));
//   server.enqueue("sync/pull", FakeServer::Answer::envelope(50000, "boom", {}, 500));
//   ... co_await client->performRequest<...>(...) ...
//   EXPECT_EQ(server.requests("sync/pull").size(), 1);
class FakeServer : public QObject {
    Q_OBJECT

public:
    // What the server does with a request instead of (or before) the contract's answer.
    struct Answer {
        enum class Kind {
            respond,       // status, headers and body below
            contract,      // the contract's own answer (after `delayMs`)
            neverAnswer,   // keep the connection open and say nothing
            cutMidAnswer,  // start the contract's answer, then drop the connection
                           // (an upgrade is dropped unanswered)
            announceOnly,  // the head of an answer whose body would be `announcedBytes`
                           // long, then nothing more on an open connection
        };
        Kind kind = Kind::respond;
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 delayMs = 0;  // real time before the answer goes out
        qint64 announcedBytes = 0;
        bool isHeld = false;  // kept back until releaseHeld()
        // Only requests it holds for get this answer; the others go on to the
        // next switch, or the contract (a queued answer stays queued).
        std::function<bool(const server::ContractRequest&)> condition;

        // {"code", "message", "data"?, "trace_id"?} with any HTTP status.
        static Answer envelope(qint64 code, const QString& message,
                               const QJsonValue& data = QJsonValue(QJsonValue::Undefined),
                               int status = 200, std::optional<QString> traceId = std::nullopt);
        static Answer raw(int status, QByteArray body,
                          QByteArray contentType = QByteArrayLiteral("application/json"));
        static Answer malformedJson(int status = 200);
        static Answer redirect(const QUrl& location, int status = 302);
        static Answer neverAnswer();
        static Answer cutMidAnswer();
        static Answer contractAnswer();
        // Announces a body of `bytes` with `status` and sends none of it: a
        // client that takes in less stops as soon as it reads the head.
        static Answer announcing(qint64 bytes, int status = 200);
        // Refuses a WebSocket upgrade of "realtime/ws" with this status.
        static Answer refuseUpgrade(int status);

        Answer delayed(qint64 ms) const;
        // The answer (of the contract too, whose state changes at once) goes
        // out only when the test calls releaseHeld(); for respond and
        // contract answers.
        Answer held() const;
        // The answer for the requests `condition` holds for only.
        Answer when(std::function<bool(const server::ContractRequest&)> condition) const;
    };

    // Conditions for Answer::when: a body of more than `bytes` (a proxy's
    // limit), and a push that carries changes (not the one without).
    static std::function<bool(const server::ContractRequest&)> bodyLargerThan(qint64 bytes);
    static bool carriesChanges(const server::ContractRequest& request);

    // A request as received, with the time of the server's clock.
    struct RecordedRequest : server::ContractRequest {
        qint64 receivedAtMs = 0;
    };

    explicit FakeServer(
        Clock& clock = Clock::system(),
        server::ServerContract::Options options = server::ServerContract::defaultOptions(),
        QObject* parent = nullptr);
    ~FakeServer() override;

    // "https://127.0.0.1:<port>": the address to configure as the server's base.
    QUrl origin() const { return m_server->origin(); }
    // The authority that signed this server's certificate.
    QList<QSslCertificate> caCertificates() const { return {m_certificate.authority}; }
    server::ServerContract& contract() { return *m_contract; }

    // A client for this server that trusts its certificate.
    std::unique_ptr<APIClient> makeClient(
        KeychainStore& keychain, Clock& clock,
        APIClient::Timeouts timeouts = APIClient::defaultTimeouts()) const;
    // A session opened on the server, as the client stores it after signing in.
    AuthCredentials signedInCredentials(const QString& userId, const QString& deviceId);

    // Switches, per route: the path below "/api/v1/" without the query
    // ("auth/login", "sync/pull", "sync/blob/<id>", "realtime/ws"); a route
    // ending in "*" matches every route with that prefix.
    // The next requests of the route get these answers, one each, in order.
    void enqueue(const QString& route, Answer answer);
    // Every request of the route gets this answer until cleared.
    void setAnswer(const QString& route, Answer answer);
    void clearAnswers();
    // Sends every held answer whose connection is still open; returns how
    // many were held.
    int releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    QList<RecordedRequest> requests() const { return m_requests; }
    // The routes of the requests left without an answer (neverAnswer), in the
    // order they came; clearRequests() leaves them.
    QStringList unansweredRoutes() const { return m_unanswered; }
    QList<RecordedRequest> requests(const QString& route) const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until `count` requests of the route have arrived or
    // `timeoutMs` passed; returns whether they arrived.
    bool waitForRequests(const QString& route, int count, int timeoutMs = 20000);

signals:
    void requestReceived(const QString& route);

private:
    std::optional<Answer> takeAnswer(const QString& route, const server::ContractRequest& request);
    bool intercept(server::LocalServer::Exchange& exchange);
    void answer(server::LocalServer::Exchange& exchange, const Answer& answer);
    void sendOrHold(QTcpSocket* socket, const server::ContractResponse& response,
                    const Answer& scripted);
    void sendLater(QTcpSocket* socket, const server::ContractResponse& response, qint64 delayMs);
    void cutMidAnswer(QTcpSocket* socket, const server::ContractResponse& response);

    Clock& m_clock;
    server::ServerCertificate m_certificate;
    std::unique_ptr<server::ServerContract> m_contract;
    std::unique_ptr<server::LocalServer> m_server;
    QHash<QString, std::deque<Answer>> m_queued;
    QHash<QString, Answer> m_fixed;
    struct HeldAnswer {
        QPointer<QTcpSocket> socket;
        server::ContractResponse response;
    };
    std::vector<HeldAnswer> m_held;
    QList<RecordedRequest> m_requests;
    QStringList m_unanswered;
};

}  // namespace corvantile::test

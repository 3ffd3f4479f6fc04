#include "support/FakeServer.h"

#include "Account/Auth/KeychainStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace corvantile::test {

using server::ContractResponse;

// ---------------------------------------------------------------- Answer

FakeServer::Answer FakeServer::Answer::envelope(qint64 code, const QString& message,
                                                const QJsonValue& data, int status,
                                                std::optional<QString> traceId) {
    // Building the body through the contract's own envelope keeps its JSON shape identical to real
    // answers. Only the body is kept, and `raw` adds the default JSON Content-Type.
    const ContractResponse response =
        ContractResponse::envelope(code, message, data, status, std::move(traceId));
    return raw(status, response.body);
}

// An empty `contentType` adds no header at all; `redirect` relies on this to send only Location.
FakeServer::Answer FakeServer::Answer::raw(int status, QByteArray body, QByteArray contentType) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    if (!contentType.isEmpty()) answer.headers.append({"Content-Type", std::move(contentType)});
    return answer;
}

FakeServer::Answer FakeServer::Answer::malformedJson(int status) {
    // The object opened for "data" is never closed, so parsing this body fails while the status
    // still looks successful.
    return raw(status, QByteArrayLiteral("{\"code\":0,\"message\":\"ok\",\"data\":{"));
}

FakeServer::Answer FakeServer::Answer::redirect(const QUrl& location, int status) {
    Answer answer = raw(status, {}, {});
    answer.headers.append({"Location", location.toEncoded()});
    return answer;
}

FakeServer::Answer FakeServer::Answer::neverAnswer() {
    Answer answer;
    answer.kind = Kind::neverAnswer;
    return answer;
}

FakeServer::Answer FakeServer::Answer::cutMidAnswer() {
    Answer answer;
    answer.kind = Kind::cutMidAnswer;
    return answer;
}

FakeServer::Answer FakeServer::Answer::contractAnswer() {
    Answer answer;
    answer.kind = Kind::contract;
    return answer;
}

FakeServer::Answer FakeServer::Answer::announcing(qint64 bytes, int status) {
    // `raw` gives an empty body here, so the serialized head says "Content-Length: 0". `answer()`
    // rewrites that to `announcedBytes`.
    Answer answer = raw(status, {});
    answer.kind = Kind::announceOnly;
    answer.announcedBytes = bytes;
    return answer;
}

FakeServer::Answer FakeServer::Answer::refuseUpgrade(int status) {
    // A status of 403 gives envelope code 40300, and any other status gives 40100. Undefined data
    // leaves "data" out of the envelope.
    return envelope(status == 403 ? 40300 : 40100, QStringLiteral("连接被拒绝"),
                    QJsonValue(QJsonValue::Undefined), status);
}

FakeServer::Answer FakeServer::Answer::delayed(qint64 ms) const {
    // Each modifier works on a copy, so the receiver stays reusable as the base of other variants.
    Answer answer = *this;
    answer.delayMs = ms;
    return answer;
}

FakeServer::Answer FakeServer::Answer::held() const {
    Answer answer = *this;
    answer.isHeld = true;
    return answer;
}

FakeServer::Answer FakeServer::Answer::when(
    std::function<bool(const server::ContractRequest&)> holds) const {
    Answer answer = *this;
    answer.condition = std::move(holds);
    return answer;
}

std::function<bool(const server::ContractRequest&)> FakeServer::bodyLargerThan(qint64 bytes) {
    // `bytes` is captured by value, and the test is strictly greater: a body of exactly `bytes`
    // does not match.
    return [bytes](const server::ContractRequest& request) { return request.body.size() > bytes; };
}

bool FakeServer::carriesChanges(const server::ContractRequest& request) {
    // A body that is not JSON, or has no "changes" array, reads as an empty array and gives false.
    return !QJsonDocument::fromJson(request.body)
                .object()
                .value(QStringLiteral("changes"))
                .toArray()
                .isEmpty();
}

// ---------------------------------------------------------------- FakeServer

namespace {

// Tests make an account in nearly every case: a small count of the password
// hash keeps each one quick; what a count protects is no concern here. A
// test may put a picture on the server without the item it belongs to.
server::ServerContract::Options quickHashing(server::ServerContract::Options options) {
    options.passwordHashIterations = 1000;
    options.picturesNeedTheirItem = false;
    return options;
}

}  // namespace

FakeServer::FakeServer(Clock& clock, server::ServerContract::Options options, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_certificate(server::ServerCertificate::generate()),
      m_contract(std::make_unique<server::ServerContract>(clock, quickHashing(std::move(options)))),
      m_server(std::make_unique<server::LocalServer>(*m_contract, m_certificate)) {
    // Tests read what clients sent on the realtime channel.
    m_contract->realtime().setKeepsRecords(true);
    m_server->setInterceptor(
        [this](server::LocalServer::Exchange& exchange) { return intercept(exchange); });
    // A request refused before its body was read was received all the same.
    m_server->setRefusalObserver([this](const server::ContractRequest& head) {
        RecordedRequest recorded;
        // Assigning through the base reference copies only the request part; `receivedAtMs` is
        // then set from the clock.
        static_cast<server::ContractRequest&>(recorded) = head;
        recorded.receivedAtMs = m_clock.nowMs();
        m_requests.append(recorded);
        emit requestReceived(recorded.route);
    });
    // A start result of 0 is treated as a failure to listen, and construction fails with an
    // exception.
    if (m_server->start(QHostAddress(QHostAddress::LocalHost)) == 0)
        throw std::runtime_error("the fake server could not listen on 127.0.0.1");
}

// Callbacks are cleared while all members are alive. `m_server` is destroyed after `m_queued`,
// `m_fixed` and `m_requests`, which the callbacks touch.
FakeServer::~FakeServer() {
    m_server->setInterceptor({});
    m_server->setRefusalObserver({});
}

std::unique_ptr<APIClient> FakeServer::makeClient(KeychainStore& keychain, Clock& clock,
                                                  APIClient::Timeouts timeouts) const {
    return std::make_unique<APIClient>(nullptr,
                                       QUrl(origin().toString() + QStringLiteral("/api/v1/")),
                                       keychain, false, caCertificates(), clock, timeouts);
}

AuthCredentials FakeServer::signedInCredentials(const QString& userId, const QString& deviceId) {
    const server::ServerContract::Session session = m_contract->openSession(userId, deviceId);
    // Stored a minute early, as the client stores what a sign-in answers.
    return AuthCredentials{
        .userId = session.userId,
        .email = session.email,
        .accessToken = session.accessToken,
        .refreshToken = session.refreshToken,
        .accessExpiresAt = session.accessExpiresAt - 60'000,
        .refreshExpiresAt = session.refreshExpiresAt - 60'000,
        .deviceId = session.deviceId,
    };
}

void FakeServer::enqueue(const QString& route, Answer answer) {
    // `operator[]` creates the route's queue on its first use; answers pile up in call order.
    m_queued[route].push_back(std::move(answer));
}

void FakeServer::setAnswer(const QString& route, Answer answer) {
    // A second fixed answer for the same route replaces the first.
    m_fixed.insert(route, std::move(answer));
}

void FakeServer::clearAnswers() {
    // Held answers, recorded requests and unanswered routes are left as they are.
    m_queued.clear();
    m_fixed.clear();
}

int FakeServer::releaseHeld() {
    // `m_held` is emptied before writing, so anything held during the writes waits for the next
    // release. The count includes answers whose socket closed and which were dropped.
    std::vector<HeldAnswer> held = std::exchange(m_held, {});
    for (const HeldAnswer& answer : held)
        if (answer.socket && answer.socket->state() == QAbstractSocket::ConnectedState)
            server::LocalServer::write(answer.socket, answer.response);
    return int(held.size());
}

namespace {

// A pull or a push may be narrowed to one resource in a switch or a request
// query: "sync/pull?resource=settings", "sync/push?resource=settings" (for a
// push, the body's resource). A narrowed switch goes before one of the whole
// route.
const QString resourceMark = QStringLiteral("?resource=");

// The resource a pull asks for or a push carries; empty for other routes.
QString resourceOf(const server::ContractRequest& request) {
    if (request.route == QStringLiteral("sync/pull"))
        return request.query.queryItemValue(QStringLiteral("resource"));
    if (request.route == QStringLiteral("sync/push"))
        return QJsonDocument::fromJson(request.body)
            .object()
            .value(QStringLiteral("resource"))
            .toString();
    return {};
}

}  // namespace

QList<FakeServer::RecordedRequest> FakeServer::requests(const QString& route) const {
    // For "sync/pull?resource=settings", `mark` is 9, `path` is "sync/pull" and `resource` is
    // "settings".
    const qsizetype mark = route.indexOf(resourceMark);
    const QString path = mark < 0 ? route : route.left(mark);
    const QString resource = mark < 0 ? QString() : route.mid(mark + resourceMark.size());
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests)
        if (request.route == path && (mark < 0 || resourceOf(request) == resource))
            matching.append(request);
    return matching;
}

bool FakeServer::waitForRequests(const QString& route, int count, int timeoutMs) {
    // The predicate re-filters the whole record list on each poll while the event loop runs.
    return QTest::qWaitFor([&] { return requests(route).size() >= count; }, timeoutMs);
}

std::optional<FakeServer::Answer> FakeServer::takeAnswer(const QString& route,
                                                         const server::ContractRequest& request) {
    const auto matches = [&route](const QString& pattern) {
        return pattern.endsWith(u'*') ? route.startsWith(pattern.chopped(1)) : route == pattern;
    };
    const auto holds = [&request](const Answer& answer) {
        return !answer.condition || answer.condition(request);
    };
    for (auto it = m_queued.begin(); it != m_queued.end(); ++it) {
        // Only the front of each queue is checked. A front whose condition fails stays queued and
        // blocks the answers behind it for this request.
        if (it->empty() || !matches(it.key()) || !holds(it->front())) continue;
        Answer answer = std::move(it->front());
        it->pop_front();
        return answer;
    }
    for (auto it = m_fixed.cbegin(); it != m_fixed.cend(); ++it)
        if (matches(it.key()) && holds(it.value())) return it.value();
    return std::nullopt;
}

bool FakeServer::intercept(server::LocalServer::Exchange& exchange) {
    RecordedRequest recorded;
    static_cast<server::ContractRequest&>(recorded) = exchange.request();
    recorded.receivedAtMs = m_clock.nowMs();
    // Recording comes before any matching, so requests that the contract answers are listed too.
    m_requests.append(recorded);
    emit requestReceived(recorded.route);

    // A body is read only when some switch is narrowed to a resource.
    const auto narrowed = [](const QString& route) { return route.contains(resourceMark); };
    std::optional<Answer> scripted;
    // The body is parsed for its resource only when some key carries "?resource=".
    if (std::any_of(m_queued.keyBegin(), m_queued.keyEnd(), narrowed) ||
        std::any_of(m_fixed.keyBegin(), m_fixed.keyEnd(), narrowed)) {
        const QString resource = resourceOf(recorded);
        // A push whose body names "settings" first tries "sync/push?resource=settings", then falls
        // back to "sync/push".
        if (!resource.isEmpty())
            scripted = takeAnswer(recorded.route + resourceMark + resource, recorded);
    }
    if (!scripted) scripted = takeAnswer(recorded.route, recorded);
    // With no scripted answer, returning false leaves the exchange to the contract.
    if (!scripted) return false;
    if (recorded.isWebSocketUpgrade) {
        // An upgrade is accepted by the contract, refused with an answer,
        // dropped unanswered (cutMidAnswer) or left without an answer.
        if (scripted->kind == Answer::Kind::contract) return false;
        // For upgrades, `delayMs` and `isHeld` are not applied. neverAnswer and announceOnly leave
        // the upgrade open with nothing sent.
        if (scripted->kind == Answer::Kind::respond) {
            ContractResponse refusal;
            refusal.status = scripted->status;
            refusal.headers = scripted->headers;
            refusal.body = scripted->body;
            exchange.refuseUpgrade(refusal);
        }
        if (scripted->kind == Answer::Kind::cutMidAnswer) {
            QPointer<QTcpSocket> guard(exchange.socket());
            // The abort waits one event-loop turn. The QPointer skips it if the socket was
            // destroyed meanwhile.
            QTimer::singleShot(0, this, [guard] {
                if (guard) guard->abort();
            });
        }
        return true;
    }
    answer(exchange, *scripted);
    return true;
}

void FakeServer::answer(server::LocalServer::Exchange& exchange, const Answer& scripted) {
    switch (scripted.kind) {
        case Answer::Kind::neverAnswer:
            // Nothing is written; the connection stays open until the client gives up.
            m_unanswered.append(exchange.request().route);
            return;
        case Answer::Kind::respond: {
            ContractResponse response;
            response.status = scripted.status;
            response.headers = scripted.headers;
            response.body = scripted.body;
            sendOrHold(exchange.socket(), response, scripted);
            return;
        }
        case Answer::Kind::contract:
            // The contract's answer is computed now, so its state changes even when the write is
            // held or delayed.
            sendOrHold(exchange.socket(), exchange.contractAnswer(), scripted);
            return;
        case Answer::Kind::cutMidAnswer:
            cutMidAnswer(exchange.socket(), exchange.contractAnswer());
            return;
        case Answer::Kind::announceOnly: {
            ContractResponse head;
            head.status = scripted.status;
            head.headers = scripted.headers;
            QByteArray bytes = server::LocalServer::serialize(head);
            // The head ends with the empty body's length; it announces the
            // scripted one instead.
            bytes.replace(
                "Content-Length: 0\r\n",
                "Content-Length: " + QByteArray::number(scripted.announcedBytes) + "\r\n");
            exchange.socket()->write(bytes);
            return;
        }
    }
}

void FakeServer::sendOrHold(QTcpSocket* socket, const ContractResponse& response,
                            const Answer& scripted) {
    if (scripted.isHeld)
        m_held.push_back({socket, response});
    else
        sendLater(socket, response, scripted.delayMs);
}

void FakeServer::sendLater(QTcpSocket* socket, const ContractResponse& response, qint64 delayMs) {
    if (delayMs <= 0) {
        server::LocalServer::write(socket, response);
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    // The response is copied into the timer's lambda. The write happens only if the socket still
    // exists and is connected when the delay ends.
    QTimer::singleShot(delayMs, this, [guard, response] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            server::LocalServer::write(guard, response);
    });
}

void FakeServer::cutMidAnswer(QTcpSocket* socket, const ContractResponse& response) {
    // The header promises the whole body; half of it arrives, then the line drops.
    QByteArray body = response.body;
    // A body of fewer than 2 bytes is replaced by a 35-byte envelope, so half of it, 17 bytes, is
    // at least one byte.
    if (body.size() < 2) body = QByteArrayLiteral("{\"code\":0,\"message\":\"ok\",\"data\":{}}");
    ContractResponse whole = response;
    whole.body = body;
    socket->write(server::LocalServer::serialize(whole, body.size() / 2));
    // The flush pushes the partial answer out before the abort. The 20 ms real-time timer gives
    // those bytes time to reach the client first.
    socket->flush();
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(20, this, [guard] {
        if (guard) guard->abort();
    });
}

}  // namespace corvantile::test

/*
 * Tests how the API client carries out requests against a fake server that runs on a manual clock.
 * The cases cover reading answers by their JSON envelope whatever the HTTP status, size bounds on
 * answers per path, the single refresh of a refused session through a scripted refresher, and the
 * headers of JSON, upload, download and WebSocket upgrade requests. They also cover retries of
 * transfer failures, stops, redirects and certificate trust. The fixture signs one account in,
 * keeps its credentials in an in-memory keychain that the client reads its bearer token from, and
 * captures the log. Retry waits pass only when a test advances the clock after the client has
 * logged them, and TearDown scans every captured line for secrets and server text.
 */
#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/URLError.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"

#include "support/AwaitTask.h"
#include "support/FakeServer.h"
#include "support/RawJsonRecord.h"
#include "support/RequestWitness.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QWebSocket>

#include <functional>
#include <variant>

using namespace corvantile;
using corvantile::test::awaitTask;
using corvantile::test::FakeServer;
using corvantile::test::passEarlierRequests;
using corvantile::test::RawJsonRecord;
using Answer = FakeServer::Answer;
using AuthMode = APIClient::AuthMode;

namespace {

// The account is created with this password in SetUp, and TearDown checks that it never appears in
// a log line.
const QString kPassword = QStringLiteral("secret-password");

// A small answer record: {"n": integer}.
struct ExecutionProbe {
    qint64 n = 0;
    // Reads "n" as a 64-bit integer; the answers test expects a value of 1.5 to fail as a decoding
    // error rather than be rounded.
    static ExecutionProbe fromJson(const QJsonValue& value) {
        return {JsonObjectReader(value).int64("n")};
    }
};

// Stands in for the token refresher: opens a new session on the server and
// stores it, as the real one does after "auth/refresh".
class ScriptedRefresher : public TokenRefreshing {
public:
    // SetUp makes this open a fresh session on the server and save it to the keychain; a test may
    // replace it with one that throws.
    std::function<AuthCredentials()> action;
    // Counts every call, including ones whose action throws; tests that loop over cases reset it
    // themselves.
    int calls = 0;

    // The action runs inside the coroutine, so an exception it throws reaches the client awaiting
    // the refresh, and from there the caller.
    QCoro::Task<AuthCredentials> refresh() override {
        ++calls;
        co_return action();
    }
};

// A transfer layer that is offline: every request fails at once without
// reaching any server.
class OfflineReply : public QNetworkReply {
public:
    // The error is set at construction, but the signals are queued, so they fire only after
    // createRequest has returned the reply and the client has connected to it.
    OfflineReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        setError(NetworkSessionFailedError, QStringLiteral("offline"));
        // If these signals were emitted inside the constructor, no receiver would be connected yet
        // and the request would never finish.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(NetworkSessionFailedError);
                setFinished(true);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    // No transfer ever runs, so there is nothing to abort.
    void abort() override {}

protected:
    // There are never any bytes to read; -1 reports that to any reader.
    qint64 readData(char*, qint64) override { return -1; }
};

class OfflineSession : public QNetworkAccessManager {
public:
    // Each created reply is one send, so the not-connected test can check that the failure was not
    // retried.
    int created = 0;

protected:
    // Every operation gets a failing reply, parented to this session so that it is released with
    // it.
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        ++created;
        return new OfflineReply(request, this);
    }
};

class APIClientExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keychain holds the session for device DEVICE-1, and bearer requests take their
        // Authorization and X-Device-Id from it.
        userId = server.contract().addAccount("a@example.com", kPassword);
        session = server.signedInCredentials(userId, "DEVICE-1");
        keychain.saveCredentials(session);
        // The refresher is prepared here but installed only by the tests that call setRefresher,
        // so a refusal elsewhere is never refreshed.
        refresher->action = [this] {
            const AuthCredentials fresh = server.signedInCredentials(userId, "DEVICE-1");
            keychain.saveCredentials(fresh);
            return fresh;
        };
    }

    // Runs after every test, including failed ones; the tokens checked are those of the first
    // session, not of any refreshed one.
    void TearDown() override {
        // Whatever happened, no secret and no server text reached the log.
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(session.accessToken)) << line.toStdString();
            EXPECT_FALSE(line.contains(session.refreshToken)) << line.toStdString();
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
            EXPECT_FALSE(line.contains("boom-message")) << line.toStdString();
            // A pull's query, such as since=41, must stay out of the log; only the path without
            // the query may be named.
            EXPECT_FALSE(line.contains("since=")) << line.toStdString();
        }
    }

    // Each request deadline is 300 ms. Only the time-out tests use these values, through
    // makeClient or the APIClient constructor.
    static APIClient::Timeouts quickTimeouts() {
        APIClient::Timeouts timeouts;
        timeouts.session.requestMs = 300;
        timeouts.sync.requestMs = 300;
        timeouts.blob.requestMs = 300;
        return timeouts;
    }

    // Lets the pending retry waits pass on the manual clock, one by one, as
    // their log lines announce them.
    void passRetryWaits(int count) {
        // For count 2, this waits for "attempt=1 " and then "attempt=2 ", and advances the clock
        // by transientRetryDelaysMs[0] and then [1]: 500 and 1500 ms, as the time-out test
        // measures. The trailing space keeps attempt=1 from matching attempt=10.
        for (int attempt = 1; attempt <= count; ++attempt) {
            const QString line = QStringLiteral("attempt=%1 ").arg(attempt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(line); }, 10000));
            // Waiting for the line first ties each advance to a wait that the client has already
            // announced.
            clock.advance(APIClient::transientRetryDelaysMs[attempt - 1]);
        }
    }

    // A bearer GET of "probe" with no body and no extra headers; allowRefresh is passed through to
    // the refresh rule unchanged.
    QCoro::Task<ExecutionProbe> probe(AuthMode auth = AuthMode::bearer, bool allowRefresh = true) {
        return client->performRequest<ExecutionProbe>("probe", "GET", auth, std::nullopt, {},
                                                      allowRefresh);
    }

    // Holds every log line of the test for contains and count checks and for the scan in TearDown.
    SystemLog::Capture log;
    // Time moves only on advance, so the differences between the server's receivedAtMs stamps are
    // exact.
    ManualClock clock;
    // The server shares the manual clock and stamps each request it receives with that clock's
    // time.
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    // The program's own timeouts: a loaded machine can stall a transfer for
    // longer than the quick ones, which only the tests of time-outs use.
    std::unique_ptr<APIClient> client =
        server.makeClient(keychain, clock, APIClient::defaultTimeouts());
    // Held as a shared_ptr because setRefresher takes one; the same object counts calls across
    // every case of a table.
    std::shared_ptr<ScriptedRefresher> refresher = std::make_shared<ScriptedRefresher>();
    QString userId;
    // The first session: the refresh test compares its token with the one sent after the refresh.
    AuthCredentials session;
};

// ---------------------------------------------------------------- answers

TEST_F(APIClientExecutionTest, AnswersAreReadByTheirEnvelopeWhateverTheirStatus) {
    using Outcome = std::variant<qint64, AuthAPIError, APITransportError>;
    // expected holds the decoded "n" for a success, or the exact error the case must throw.
    struct Case {
        const char* name;
        Answer answer;
        Outcome expected;
    };
    const QJsonObject data{{"n", 7}};
    // The cases show that the status never decides alone. A 500 with code 0 and data still
    // decodes. Code 0 without data, or with null data, is thrown as an AuthAPIError. A missing
    // message, a code given as a string, or a body that is no envelope is a decoding failure named
    // after the status.
    const Case cases[] = {
        {"200 with data", Answer::envelope(0, "ok", data), qint64(7)},
        {"500 with code 0 and data", Answer::envelope(0, "ok", data, 500), qint64(7)},
        {"502 html", Answer::raw(502, "<html>Bad gateway</html>", "text/html"),
         APITransportError::decodeFailed(502, "probe")},
        {"code 0 without data",
         Answer::envelope(0, "ok", QJsonValue(QJsonValue::Undefined), 200, QString("trace-1")),
         AuthAPIError(0, "ok", QString("trace-1"), 200)},
        {"code 0 with null data", Answer::raw(200, R"({"code":0,"message":"ok","data":null})"),
         AuthAPIError(0, "ok", std::nullopt, 200)},
        {"no message", Answer::raw(200, R"({"code":0,"data":{"n":7}})"),
         APITransportError::decodeFailed(200, "probe")},
        {"code not an integer", Answer::raw(200, R"({"code":"0","message":"ok","data":{"n":7}})"),
         APITransportError::decodeFailed(200, "probe")},
        {"data of the wrong shape", Answer::envelope(0, "ok", QJsonObject{{"n", 1.5}}),
         APITransportError::decodeFailed(200, "probe")},
        {"malformed json", Answer::malformedJson(), APITransportError::decodeFailed(200, "probe")},
        {"unknown code", Answer::envelope(12345, "boom-message", data, 418, QString("abcdefghij")),
         AuthAPIError(12345, "boom-message", QString("abcdefghij"), 418)},
    };
    // Installed so that any refresh would be counted; no case answers with a refresh code, so the
    // count must stay 0.
    client->setRefresher(refresher);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one answer per case and one send per case, which the count after the loop
        // confirms.
        server.enqueue("probe", c.answer);
        try {
            const ExecutionProbe result = awaitTask(probe());
            // A success is only valid for a case that expects one; ASSERT ends the case otherwise.
            ASSERT_TRUE(std::holds_alternative<qint64>(c.expected));
            EXPECT_EQ(result.n, std::get<qint64>(c.expected));
        } catch (const AuthAPIError& error) {
            ASSERT_TRUE(std::holds_alternative<AuthAPIError>(c.expected)) << error.what();
            const AuthAPIError& expected = std::get<AuthAPIError>(c.expected);
            EXPECT_EQ(error.rawCode(), expected.rawCode());
            // Neither raw code 0 nor 12345 maps to a known AuthErrorCode, unlike 40100, which the
            // forged-token test sees as unauthenticated.
            EXPECT_EQ(error.code(), std::nullopt);
            EXPECT_EQ(error.message(), expected.message());
            EXPECT_EQ(error.traceId(), expected.traceId());
            EXPECT_EQ(error.httpStatus(), expected.httpStatus());
        } catch (const APITransportError& error) {
            ASSERT_TRUE(std::holds_alternative<APITransportError>(c.expected)) << error.what();
            // decodeFailed(status, path) is compared whole, so both the status and the path name
            // must match.
            EXPECT_EQ(error, std::get<APITransportError>(c.expected));
        }
    }
    EXPECT_EQ(refresher->calls, 0);
    EXPECT_EQ(server.requests("probe").size(), int(std::size(cases)));
}

TEST_F(APIClientExecutionTest, APullThatFailsToDecodeNamesItsPathWithoutTheQuery) {
    // "[]" is valid JSON but not an envelope object, so it fails to decode with status 200.
    server.enqueue("sync/pull", Answer::raw(200, "[]"));
    try {
        awaitTask(
            client->performRequest<RawJsonRecord>("sync/pull?resource=items&since=41&limit=500",
                                                  "GET", AuthMode::bearer, std::nullopt, {}, true));
        FAIL() << "expected a decoding failure";
    } catch (const APITransportError& error) {
        // The code is "decode-" followed by the HTTP status.
        EXPECT_EQ(error.code(), QString("decode-200"));
        EXPECT_EQ(error.path(), QString("sync/pull"));
    }
}

TEST_F(APIClientExecutionTest, JsonAnswersPastTheBoundOfTheirPathFailAsMalformed) {
    // A success envelope of exactly `size` bytes.
    auto envelopeOfSize = [](qint64 size) {
        // head is 40 bytes and tail is 3, so the padding is size − 43 bytes; for a size of 100,
        // that is 57 'x' characters.
        const QByteArray head = R"({"code":0,"message":"ok","data":{"pad":")";
        const QByteArray tail = R"("}})";
        return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    };
    // The small bound applies to the version check, sign-in, refresh and sign-out; the sync bound
    // applies to pull and push answers.
    const qint64 small = APIClient::smallAnswerLimitBytes;
    const qint64 sync = APIClient::syncAnswerLimitBytes;
    const struct {
        const char* name;
        QString path;
        QString method;
        AuthMode auth;
        qint64 size;
        bool decodes;
    } cases[] = {
        {"version check at its bound", "app/latest-version?platform=linux", "GET", AuthMode::none,
         small, true},
        {"version check past it", "app/latest-version?platform=linux", "GET", AuthMode::none,
         small + 1, false},
        {"sign-in past it", "auth/login", "POST", AuthMode::none, small + 1, false},
        {"refresh past it", "auth/refresh", "POST", AuthMode::none, small + 1, false},
        {"sign-out past it", "auth/logout", "POST", AuthMode::bearer, small + 1, false},
        {"a pull page larger than any real one", "sync/pull?resource=items&since=0&limit=500",
         "GET", AuthMode::bearer, 20 << 20, true},
        {"a pull page past the bound", "sync/pull?resource=items&since=0&limit=500", "GET",
         AuthMode::bearer, sync + 1, false},
        {"a push answer past the bound", "sync/push", "POST", AuthMode::bearer, sync + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake server routes by path alone, and the decoding error names the path without the
        // query too.
        const QString route = c.path.section('?', 0, 0);
        server.enqueue(route, Answer::raw(200, envelopeOfSize(c.size)));
        try {
            // Refresh is off, and awaitTask gets 60 seconds because one case sends an answer of 20
            // MiB.
            const RawJsonRecord record =
                awaitTask(client->performRequest<RawJsonRecord>(c.path, c.method, c.auth,
                                                                std::nullopt, {}, false),
                          60'000);
            EXPECT_TRUE(c.decodes);
            // 43 is the length of the envelope's head and tail, so the padding read back equals
            // the requested size minus 43.
            EXPECT_EQ(record.json.value("pad").toString().size(), c.size - 43);
        } catch (const APITransportError& error) {
            EXPECT_FALSE(c.decodes) << error.what();
            EXPECT_EQ(error, APITransportError::decodeFailed(200, route));
        }
    }

    // An upload's answer is a small record too.
    server.enqueue("sync/blob/item-1", Answer::raw(200, envelopeOfSize(small + 1)));
    // A 200 answer one byte past the small bound is refused even on an upload path.
    EXPECT_THROW(awaitTask(client->upload<RawJsonRecord>("sync/blob/item-1", AuthMode::bearer,
                                                         "bytes", "application/octet-stream", {})),
                 APITransportError);
}

// ---------------------------------------------------------------- refresh

TEST_F(APIClientExecutionTest, AnExpiredTokenIsRefreshedOnceAndTheRequestSentAgainAsNew) {
    client->setRefresher(refresher);
    // Every further request with the old access token is answered with code 20016.
    server.contract().expireAccessTokens(userId);  // the contract answers 20016 itself
    const RawJsonRecord started = awaitTask(client->performRequest<RawJsonRecord>(
        "sync/session/start", "POST", AuthMode::bearer, std::nullopt, {}, true));
    EXPECT_EQ(started.json.value("status").toString(), QString("started"));
    EXPECT_EQ(refresher->calls, 1);

    // Two sends: one with the expired token, then one with the token that the refresher saved to
    // the keychain.
    const auto sent = server.requests("sync/session/start");
    ASSERT_EQ(sent.size(), 2);
    const AuthCredentials stored = *keychain.loadCredentials();
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + stored.accessToken.toUtf8());
    EXPECT_NE(stored.accessToken, session.accessToken);
    // The resend is a new request with its own id, unlike a transfer retry, which keeps the id
    // (see the time-out test).
    EXPECT_NE(sent[0].header("X-Request-Id"), sent[1].header("X-Request-Id"));
}

// A refresh happens only for a bearer request with allowRefresh set and a refresher installed,
// refused with 20016 or 40100. At most one refresh is made: a second refusal after it is thrown as
// it comes.
TEST_F(APIClientExecutionTest, RefreshRuleAsksOnlyForBearerRefusalsWithTheTwoCodes) {
    struct Case {
        const char* name;
        QList<qint64> answers;  // codes answered in turn (0: success)
        AuthMode auth;
        bool allowRefresh;
        bool installRefresher;
        int refreshes;
        int sends;
        std::optional<qint64> thrown;
    };
    const Case cases[] = {
        {"20016 then success", {20016, 0}, AuthMode::bearer, true, true, 1, 2, std::nullopt},
        {"40100 then success", {40100, 0}, AuthMode::bearer, true, true, 1, 2, std::nullopt},
        {"20016 then 40100", {20016, 40100}, AuthMode::bearer, true, true, 1, 2, 40100},
        {"40100 then 20016", {40100, 20016}, AuthMode::bearer, true, true, 1, 2, 20016},
        {"20015", {20015}, AuthMode::bearer, true, true, 0, 1, 20015},
        {"20011", {20011}, AuthMode::bearer, true, true, 0, 1, 20011},
        {"without credentials", {40100}, AuthMode::none, true, true, 0, 1, 40100},
        {"refresh not allowed", {40100}, AuthMode::bearer, false, true, 0, 1, 40100},
        {"no refresher yet", {40100}, AuthMode::bearer, true, false, 0, 1, 40100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Reset because the same refresher serves every case.
        refresher->calls = 0;
        // nullptr removes the refresher so that the "no refresher yet" case runs without one.
        client->setRefresher(c.installRefresher ? refresher : nullptr);
        // Every refusal comes with HTTP 401, so 20015 and 20011 show that the code, not the
        // status, decides whether to refresh.
        for (qint64 code : c.answers)
            server.enqueue("probe", code == 0 ? Answer::envelope(0, "ok", QJsonObject{{"n", 1}})
                                              : Answer::envelope(code, "boom-message", {}, 401));
        try {
            awaitTask(probe(c.auth, c.allowRefresh));
            EXPECT_FALSE(c.thrown.has_value());
        } catch (const AuthAPIError& error) {
            ASSERT_TRUE(c.thrown.has_value()) << error.what();
            EXPECT_EQ(error.rawCode(), *c.thrown);
            EXPECT_EQ(error.httpStatus(), 401);
        }
        EXPECT_EQ(refresher->calls, c.refreshes);
        EXPECT_EQ(server.requests("probe").size(), c.sends);
        // Drops answers a case left queued so that they cannot be given to the next case.
        server.clearAnswers();
    }
}

TEST_F(APIClientExecutionTest, AFailedRefreshIsWhatTheCallerGets) {
    // The refresh itself fails; the caller must get this error, not the 40100 that led to the
    // refresh.
    refresher->action = []() -> AuthCredentials {
        throw AuthAPIError(20010, "refresh token 已失效", std::nullopt, 401);
    };
    client->setRefresher(refresher);
    server.enqueue("probe", Answer::envelope(40100, "boom-message", {}, 401));
    try {
        awaitTask(probe());
        FAIL() << "expected the refresh's error";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 20010);
    }
    // After a failed refresh, the request is not sent again.
    EXPECT_EQ(server.requests("probe").size(), 1);
}

TEST_F(APIClientExecutionTest, AnUnknownTokenIsRefusedByTheContractWith40100) {
    // A token the server never issued: the contract refuses it with 40100, which the client maps
    // to unauthenticated.
    AuthCredentials forged = session;
    forged.accessToken = "at_forged";
    keychain.saveCredentials(forged);
    try {
        awaitTask(client->performRequest<RawJsonRecord>("sync/session/end", "POST",
                                                        AuthMode::bearer, std::nullopt, {}, true));
        FAIL() << "expected a refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.code(), AuthErrorCode::unauthenticated);
        EXPECT_EQ(error.httpStatus(), 401);
        EXPECT_TRUE(error.traceId().has_value());
    }
}

// ---------------------------------------------------------------- headers

TEST_F(APIClientExecutionTest, JsonRequestsArriveWithTheClientHeadersAndTheSession) {
    // A caller's header replaces the client's own X-Client-OS, and an If-None-Match value carries
    // a CR LF followed by a header line.
    awaitTask(client->performRequest<RawJsonRecord>(
        "sync/push", "POST", AuthMode::bearer,
        AnyEncodable(QJsonObject{{"resource", "items"}, {"changes", QJsonArray{}}}),
        {{"X-Client-OS", "replaced"}, {"If-None-Match", "\"e1\"\r\nX-Injected: yes"}}, true));
    const auto sent = server.requests("sync/push");
    ASSERT_EQ(sent.size(), 1);
    const auto& request = sent[0];
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("X-Client-OS"), QByteArray("replaced"));
    EXPECT_TRUE(request.header("X-Client-OS-Version").has_value());
    EXPECT_TRUE(request.header("X-Client-App-Version").has_value());
    // The request id is generated by the client with a fixed length of 36 characters.
    EXPECT_EQ(request.header("X-Request-Id")->size(), 36);
    EXPECT_EQ(request.header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(request.header("X-Device-Id"), QByteArray("DEVICE-1"));
    // QJsonObject keeps its keys sorted, so "changes" is written before "resource".
    EXPECT_EQ(request.body, QByteArray(R"({"changes":[],"resource":"items"})"));
    // A value never ends its header early to add lines of its own.
    EXPECT_FALSE(request.header("X-Injected").has_value());
    // The CR and LF are removed and the rest of the value is kept, so no separate header line
    // reaches the server.
    EXPECT_EQ(request.header("If-None-Match"), QByteArray("\"e1\"X-Injected: yes"));
}

TEST_F(APIClientExecutionTest, UploadsCarryTheirTypeAndRealLengthAndAreNeverRefreshed) {
    client->setRefresher(refresher);
    // 70,000 bytes: the server must see this length, not the 12 that the caller gives in
    // Content-Length.
    const QByteArray image(70'000, '\x89');
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    const RawJsonRecord stored = awaitTask(client->upload<RawJsonRecord>(
        "sync/blob/item-1", AuthMode::bearer, image, "application/octet-stream",
        {{"X-Blob-SHA256", QString::fromLatin1(sha)}, {"Content-Length", "12"}}));
    // The server's record reports the size it stored, which matches the full body.
    EXPECT_EQ(stored.json.value("size").toInteger(), image.size());
    const auto upload = server.requests("sync/blob/item-1").last();
    EXPECT_EQ(upload.header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(upload.header("Content-Length"), QByteArray::number(image.size()));
    EXPECT_EQ(upload.body, image);

    // An upload refused with 40100 is thrown as it is: no refresh and a single send, even with a
    // refresher installed.
    server.enqueue("sync/blob/item-2", Answer::envelope(40100, "boom-message", {}, 401));
    try {
        awaitTask(client->upload<RawJsonRecord>("sync/blob/item-2", AuthMode::bearer, "x",
                                                "application/octet-stream", {}));
        FAIL() << "expected the refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 40100);
    }
    EXPECT_EQ(refresher->calls, 0);
    EXPECT_EQ(server.requests("sync/blob/item-2").size(), 1);
}

TEST_F(APIClientExecutionTest, DownloadsReturnEveryStatusWithTheirBytes) {
    const QByteArray image("\x89PNG image bytes", 16);
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    awaitTask(client->upload<RawJsonRecord>("sync/blob/item-1", AuthMode::bearer, image,
                                            "application/octet-stream",
                                            {{"X-Blob-SHA256", QString::fromLatin1(sha)}}));

    // Downloads return an HTTPResponse for any status rather than throwing: 200 with the bytes,
    // 304 on a matching ETag, 404 for a missing blob.
    const HTTPResponse first =
        awaitTask(client->download("sync/blob/item-1", AuthMode::bearer, {}));
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.body, image);
    const QByteArray etag = first.header("ETag").value_or(QByteArray());
    ASSERT_FALSE(etag.isEmpty());

    const HTTPResponse again = awaitTask(client->download(
        "sync/blob/item-1", AuthMode::bearer, {{"If-None-Match", QString::fromLatin1(etag)}}));
    EXPECT_EQ(again.statusCode, 304);
    EXPECT_TRUE(again.body.isEmpty());

    const HTTPResponse missing =
        awaitTask(client->download("sync/blob/none", AuthMode::bearer, {}));
    EXPECT_EQ(missing.statusCode, 404);

    // A large download is the caller's to keep: its own bytes, not a view of
    // the network layer's buffer.
    QByteArray large(3 << 20, Qt::Uninitialized);
    // A position-dependent pattern of 3 MiB, so any shifted or lost chunk would make the
    // comparison fail.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char(i * 31 + i / 4096);
    awaitTask(client->upload<RawJsonRecord>(
        "sync/blob/item-2", AuthMode::bearer, large, "application/octet-stream",
        {{"X-Blob-SHA256",
          QString::fromLatin1(
              QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex())}}));
    QByteArray kept;
    {
        // The response ends with this scope; body must still compare equal afterwards, and a null
        // bodyBuffer shows that it does not refer to the network layer's buffer.
        const HTTPResponse whole =
            awaitTask(client->download("sync/blob/item-2", AuthMode::bearer, {}));
        EXPECT_TRUE(whole.bodyBuffer.isNull());
        kept = whole.body;
    }
    EXPECT_EQ(kept, large);
}

TEST_F(APIClientExecutionTest, TheUpgradeRequestCarriesOnlyTheTokenAndTheDeviceId) {
    // The request is built by the client from the keychain's session; the socket trusts the server
    // through the client's SSL configuration.
    const QNetworkRequest request = awaitTask(client->makeWebSocketRequest("realtime/ws"));
    QWebSocket socket;
    socket.setSslConfiguration(client->sslConfiguration());
    QStringList frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { frames << text; });
    socket.open(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 10000));
    EXPECT_TRUE(frames.first().contains(R"("type":"hello")"));

    const auto upgrade = server.requests("realtime/ws").first();
    EXPECT_TRUE(upgrade.isWebSocketUpgrade);
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(upgrade.header("X-Device-Id"), QByteArray("DEVICE-1"));
    // The upgrade carries no X- header other than the device id and no Content-Type; Authorization
    // was checked above.
    for (const QByteArray& name : upgrade.headerNames()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(!name.startsWith("X-") || name == "X-Device-Id");
        EXPECT_NE(name.toLower(), QByteArray("content-type"));
    }
    socket.close();
}

// ---------------------------------------------------------------- transfer failures

TEST_F(APIClientExecutionTest, ThreeTimeOutsAreThreeSendsHalfASecondAndASecondAndAHalfApart) {
    // A fresh client with 300 ms request deadlines replaces the fixture's one, so a send without
    // an answer times out.
    client = server.makeClient(keychain, clock, quickTimeouts());
    // setAnswer gives every send of this route no answer, so each attempt times out.
    server.setAnswer("probe", Answer::neverAnswer());
    // Started but not awaited yet: passRetryWaits must let its two retry waits pass first.
    QCoro::Task<ExecutionProbe> running = probe();
    passRetryWaits(2);
    try {
        awaitTask(std::move(running));
        FAIL() << "expected a time-out";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::timedOut);
    }
    const auto sent = server.requests("probe");
    ASSERT_EQ(sent.size(), 3);
    // The gaps between sends are the two retry delays the test let pass: 500 and then 1500 ms.
    EXPECT_EQ(sent[1].receivedAtMs - sent[0].receivedAtMs, 500);
    EXPECT_EQ(sent[2].receivedAtMs - sent[1].receivedAtMs, 1500);
    // A transfer retry resends the same request, so the first and third sends share one request
    // id.
    EXPECT_EQ(sent[0].header("X-Request-Id"), sent[2].header("X-Request-Id"));  // the same request
    EXPECT_EQ(log.count("APIClient retry"), 2);
    // A time-out is logged with code -1001 and the delay in seconds.
    EXPECT_TRUE(log.contains("APIClient retry code=-1001 attempt=1 delay=0.5s"));
    EXPECT_TRUE(log.contains("APIClient retry code=-1001 attempt=2 delay=1.5s"));
}

TEST_F(APIClientExecutionTest, TheTotalDeadlineIsATimeOutToo) {
    APIClient::Timeouts patient;
    // The request deadline is 60 s and the whole transfer gets 2 s, so only the total deadline can
    // end the first send.
    patient.session = {60'000, 2'000};
    client = server.makeClient(keychain, clock, patient);
    server.enqueue("probe", Answer::neverAnswer());
    server.enqueue("probe", Answer::envelope(0, "ok", QJsonObject{{"n", 3}}));
    QCoro::Task<ExecutionProbe> running = probe();
    // The clock is advanced only after the first send has reached the server.
    ASSERT_TRUE(server.waitForRequests("probe", 1));
    clock.advance(2'000);  // the whole transfer may take no longer
    passRetryWaits(1);
    // After the one retry wait, the second queued answer is served and decoded.
    EXPECT_EQ(awaitTask(std::move(running)).n, 3);
    EXPECT_TRUE(log.contains("APIClient retry code=-1001 attempt=1"));
}

TEST_F(APIClientExecutionTest, ADroppedConnectionIsRetriedAndThenThrownAsConnectionLost) {
    // Every send is cut off partway through its answer; after the two retries, the third failure
    // is thrown.
    server.setAnswer("probe", Answer::cutMidAnswer());
    QCoro::Task<ExecutionProbe> running = probe();
    passRetryWaits(2);
    try {
        awaitTask(std::move(running));
        FAIL() << "expected a lost connection";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::networkConnectionLost);
    }
    EXPECT_EQ(server.requests("probe").size(), 3);
}

TEST_F(APIClientExecutionTest, NotConnectedIsSentOnceAndThrownUnchanged) {
    // The raw pointer stays usable after the move because the client takes ownership of the same
    // object.
    auto offline = std::make_unique<OfflineSession>();
    OfflineSession* session = offline.get();
    APIClient offlineClient(std::move(offline), QUrl("https://api.example.com/api/v1/"), keychain,
                            false, {}, clock);
    try {
        awaitTask(offlineClient.performRequest<ExecutionProbe>("probe", "GET", AuthMode::none,
                                                               std::nullopt, {}, true));
        FAIL() << "expected a transfer failure";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::notConnectedToInternet);
    }
    // One reply was created: not being connected is thrown at once, with no retry and no retry log
    // line.
    EXPECT_EQ(session->created, 1);
    EXPECT_EQ(log.count("APIClient retry"), 0);
}

TEST_F(APIClientExecutionTest, AStopEndsTheTransferOrTheWaitAndNothingMoreIsSent) {
    client = server.makeClient(keychain, clock, quickTimeouts());
    server.setAnswer("probe", Answer::neverAnswer());
    // The first stop comes while the send is waiting for an answer that never arrives.
    std::stop_source inFlight;
    QCoro::Task<ExecutionProbe> first = client->performRequest<ExecutionProbe>(
        "probe", "GET", AuthMode::bearer, std::nullopt, {}, true, inFlight.get_token());
    ASSERT_TRUE(server.waitForRequests("probe", 1));
    inFlight.request_stop();
    EXPECT_THROW(awaitTask(std::move(first)), CancellationError);

    server.clearRequests();
    std::stop_source waiting;
    QCoro::Task<ExecutionProbe> second = client->performRequest<ExecutionProbe>(
        "probe", "GET", AuthMode::bearer, std::nullopt, {}, true, waiting.get_token());
    // The line for attempt 1 shows that the first send has failed and the client is in its retry
    // wait, which the second stop ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("attempt=1 "); }, 10000));
    waiting.request_stop();
    EXPECT_THROW(awaitTask(std::move(second)), CancellationError);
    // Advancing well past the retry delays would set off a resend if the stopped wait were still
    // pending.
    clock.advance(10'000);
    passEarlierRequests(*client);
    // Only the first send of the second request reached the server.
    EXPECT_EQ(server.requests("probe").size(), 1);
}

TEST_F(APIClientExecutionTest, ARedirectToAnotherOriginIsNotFollowed) {
    FakeServer other(clock);
    // Both a 302 and a 307 to another origin are refused with a decoding error named after the
    // redirect status.
    for (int status : {302, 307}) {
        SCOPED_TRACE(status);
        server.enqueue("probe",
                       Answer::redirect(QUrl(other.origin().toString() + "/api/v1/probe"), status));
        try {
            awaitTask(probe());
            FAIL() << "expected the redirect to be refused";
        } catch (const APITransportError& error) {
            EXPECT_EQ(error.code(), QString("decode-%1").arg(status));
        }
    }
    passEarlierRequests(*other.makeClient(keychain, clock));
    // The other server never received the redirected request.
    EXPECT_TRUE(other.requests("probe").isEmpty());
}

TEST_F(APIClientExecutionTest, AnUntrustedCertificateFailsAsASecureConnectionFailure) {
    const QUrl base(server.origin().toString() + "/api/v1/");
    // Without a trusted development CA, the fake server's certificate is refused; the handshake
    // failure is retried twice before it is thrown.
    APIClient untrusting(nullptr, base, keychain, false, {}, clock, quickTimeouts());
    QCoro::Task<RawJsonRecord> running = untrusting.performRequest<RawJsonRecord>(
        "app/latest-version?platform=linux", "GET", AuthMode::none, std::nullopt, {}, true);
    passRetryWaits(2);
    try {
        awaitTask(std::move(running));
        FAIL() << "expected the certificate to be refused";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::secureConnectionFailed);
    }
    // No request reached the server, since every attempt failed during the handshake.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(APIClientExecutionTest, TheDevelopmentCAReachesTheLocalServerOnlyWhereItIsAllowed) {
    corvantile::test::TempDir dir;
    // The fake server's CA is written to a file that the client is then pointed at through the
    // environment.
    const QString caFile = dir.filePath("ca.pem");
    {
        QFile file(caFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(server.caCertificates().first().toPem());
    }
    const std::optional<QUrl> base = QUrl(server.origin().toString() + "/api/v1/");
    // Both variables are set only for this scope; developmentTrustedCertificates reads them when
    // the client is built.
    test::ScopedEnvironment file("CORVANTILE_DEV_CA_FILE", caFile.toUtf8());
    test::ScopedEnvironment local("CORVANTILE_ENV", QByteArray("local"));
    APIClient development(nullptr, base, keychain, false,
                          APIClient::developmentTrustedCertificates(base), clock);
    const RawJsonRecord latest = awaitTask(development.performRequest<RawJsonRecord>(
        "app/latest-version?platform=linux", "GET", AuthMode::none, std::nullopt, {}, true));
    // The request succeeds only because the CA from the file was trusted for this local base URL.
    EXPECT_EQ(latest.json.value("platform").toString(), QString("linux"));
}

}  // namespace

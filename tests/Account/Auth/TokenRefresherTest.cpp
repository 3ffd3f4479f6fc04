/*
 * Tests TokenRefresher against the fake account server. Each test stores a session for the fixture
 * user and routes the refresher's two callbacks into vectors: refreshed sessions, and forced
 * sign-outs with their code and the session they began from. It then drives refresh() directly or
 * through APIClient requests the server refuses. The cases cover what a refresh sends, how
 * concurrent callers share one request, which refusal codes sign out, and that transport and
 * keyring failures sign nobody out. They also cover dropping an answer that arrives after the
 * session changed, and how expiry times are derived and clamped.
 */
#include "Account/Auth/SessionChangedError.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/URLError.h"

#include "Account/Auth/AuthTestSupport.h"
#include "support/CountingRefresher.h"

#include <QJsonDocument>

#include <limits>

using namespace corvantile;
using namespace corvantile::test;
using Answer = FakeServer::Answer;
using AuthMode = APIClient::AuthMode;

namespace {

// A small answer record: {"n": integer}.
struct Probe {
    qint64 n = 0;
    // Reads the integer field "n" of an answer's data through JsonObjectReader.
    static Probe fromJson(const QJsonValue& value) { return {JsonObjectReader(value).int64("n")}; }
};

// One call of the refresher's sign-out callback: the code it gave, and the session the refresh
// began from, which is nullopt when none was stored.
struct ForcedLogout {
    AuthErrorCode code;
    std::optional<AuthCredentials> session;
};

class TokenRefresherTest : public AccountServerTest {
protected:
    void SetUp() override {
        // The stored session is what refresh() reads its refresh token from, through the
        // StoredSession built on the same keychain.
        session = storeSession(userId);
        refresher.setCallbacks(
            [this](const AuthCredentials& credentials) { refreshed.push_back(credentials); },
            [this](AuthErrorCode code, const std::optional<AuthCredentials>& from) {
                forced.push_back({code, from});
            });
    }

    // Every one of `tasks`, in order.
    static QCoro::Task<std::vector<AuthCredentials>> all(
        std::vector<QCoro::Task<AuthCredentials>> tasks) {
        std::vector<AuthCredentials> results;
        for (auto& task : tasks) results.push_back(co_await task);
        co_return results;
    }

    AuthCredentials session;
    std::shared_ptr<StoredSession> stored = std::make_shared<StoredSession>(keychain, defaults);
    // Declared after stored, so the StoredSession exists when the refresher takes its shared
    // pointer.
    TokenRefresher refresher{*client, stored, clock};
    std::vector<AuthCredentials> refreshed;
    std::vector<ForcedLogout> forced;
};

// ---------------------------------------------------------------- success

TEST_F(TokenRefresherTest, ARefreshStoresTheNewTokensKeepsTheDeviceAndReportsOnce) {
    // Expiries are computed from the clock at the refresh: with server lifetimes of 3600 s and
    // 2592000 s, access expires at t + 3600000 - 60000 = t + 3540000 ms, and refresh at t +
    // 2592000000 - 60000 ms.
    const qint64 t = clock.nowMs();
    const AuthCredentials renewed = awaitTask(refresher.refresh());
    remember(renewed);

    const auto sent = server.requests("auth/refresh");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent[0].body).object(),
              (QJsonObject{{"refresh_token", session.refreshToken}}));
    // No session travels with the refresh itself.
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    // A refresh carries no device header either; the device id below still matches the stored
    // session's.
    EXPECT_FALSE(sent[0].header("X-Device-Id").has_value());

    EXPECT_EQ(renewed.userId, userId);
    EXPECT_EQ(renewed.email, "a@example.com");
    EXPECT_EQ(renewed.deviceId, "DEVICE-1");
    EXPECT_NE(renewed.refreshToken, session.refreshToken);
    EXPECT_EQ(renewed.accessExpiresAt, t + 3600 * 1000 - 60'000);
    EXPECT_EQ(renewed.refreshExpiresAt, t + 2592000LL * 1000 - 60'000);
    EXPECT_EQ(keychain.loadCredentials(), renewed);
    // The success callback fires exactly once, with the same credentials the caller receives.
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0], renewed);
    EXPECT_TRUE(forced.empty());
    EXPECT_FALSE(refresher.isRefreshing());
}

TEST_F(TokenRefresherTest, FiveRequestsRefusedAtOnceShareOneRefreshAndAreEachSentAgain) {
    CountingRefresher counting(refresher);
    // The deleter does nothing because counting lives on this stack frame. The client is handed
    // nullptr at the end so that it keeps no pointer to it once the test returns.
    client->setRefresher(std::shared_ptr<TokenRefreshing>(&counting, [](TokenRefreshing*) {}));
    // The first five probe answers are refusals, and every later probe gets the ok answer. The
    // refresh is held so that all five refusals arrive while it is still open.
    for (int i = 0; i < 5; ++i)
        server.enqueue("probe", Answer::envelope(40100, "boom-message", {}, 401));
    server.setAnswer("probe", Answer::envelope(0, "ok", QJsonObject{{"n", 1}}));
    server.enqueue("auth/refresh", Answer::contractAnswer().held());

    std::vector<QCoro::Task<Probe>> requests;
    for (int i = 0; i < 5; ++i)
        requests.push_back(client->performRequest<Probe>("probe", "GET", AuthMode::bearer,
                                                         std::nullopt, {}, true));
    // Everyone asks while the one refresh is on the wire.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counting.calls == 5; }, 10000));
    ASSERT_TRUE(server.waitForRequests("auth/refresh", 1));
    EXPECT_EQ(server.releaseHeld(), 1);
    for (auto& request : requests) EXPECT_EQ(awaitTask(std::move(request)).n, 1);

    EXPECT_EQ(server.requests("auth/refresh").size(), 1);
    ASSERT_EQ(refreshed.size(), 1u);
    remember(refreshed[0]);
    const auto probes = server.requests("probe");
    // Ten probes are the five refused ones plus five sent again; only the resent half is checked
    // for the new access token.
    ASSERT_EQ(probes.size(), 10);
    for (int i = 5; i < 10; ++i) {
        EXPECT_EQ(probes[i].header("Authorization"),
                  ("Bearer " + refreshed[0].accessToken).toUtf8());
    }
    client->setRefresher(nullptr);
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    qint64 code;
    bool endsSession;
};

class TokenRefresherRefusalTest : public TokenRefresherTest,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TokenRefresherRefusalTest, EveryWaiterGetsTheRefusalAndOnlySessionEndingCodesSignOut) {
    const RefusalCase refusal = GetParam();
    // The refusal is held so that a second caller can join the open refresh before it is answered.
    server.enqueue("auth/refresh", Answer::envelope(refusal.code, "boom-message", {}, 401).held());

    std::vector<QCoro::Task<AuthCredentials>> waiters;
    waiters.push_back(refresher.refresh());
    ASSERT_TRUE(server.waitForRequests("auth/refresh", 1));
    waiters.push_back(refresher.refresh());  // joins
    server.releaseHeld();
    for (auto& waiter : waiters) {
        try {
            awaitTask(std::move(waiter));
            ADD_FAILURE() << "expected the refusal";
        } catch (const AuthAPIError& error) {
            EXPECT_EQ(error.rawCode(), refusal.code);
        }
    }

    EXPECT_EQ(server.requests("auth/refresh").size(), 1);
    if (refusal.endsSession) {
        ASSERT_EQ(forced.size(), 1u);
        // The sign-out callback's code equals the raw server code numerically, so the cast
        // compares them directly.
        EXPECT_EQ(qint64(forced[0].code), refusal.code);
        EXPECT_EQ(forced[0].session, session);  // the session the refresh began from
    } else {
        EXPECT_TRUE(forced.empty());
    }
    EXPECT_TRUE(refreshed.empty());
    EXPECT_EQ(keychain.loadCredentials(), session);  // nothing replaced

    // Over: the next caller starts a new refresh.
    awaitTask(refresher.refresh());
    EXPECT_EQ(server.requests("auth/refresh").size(), 2);
    remember(*keychain.loadCredentials());
}

// The first six codes end the session and the last four do not; 29999 is an unlisted code in the
// same range, and it signs nobody out.
INSTANTIATE_TEST_SUITE_P(Codes, TokenRefresherRefusalTest,
                         ::testing::Values(RefusalCase{20009, true}, RefusalCase{20010, true},
                                           RefusalCase{20011, true}, RefusalCase{20013, true},
                                           RefusalCase{20015, true}, RefusalCase{40100, true},
                                           RefusalCase{20016, false}, RefusalCase{40000, false},
                                           RefusalCase{50000, false}, RefusalCase{29999, false}));

TEST_F(TokenRefresherTest, ARevokedSessionIsRefusedOnceAndNotRefreshedAgain) {
    server.contract().revokeSessions(userId);
    try {
        awaitTask(refresher.refresh());
        FAIL() << "expected the refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.code(), AuthErrorCode::refreshRevoked);
    }
    EXPECT_EQ(server.requests("auth/refresh").size(), 1);
    // The revoked session is refused with one request and one sign-out, and nothing is tried
    // again.
    ASSERT_EQ(forced.size(), 1u);
}

TEST_F(TokenRefresherTest, WithoutAStoredSessionItFailsWith20010AndSendsNothing) {
    keychain.deleteCredentials();
    try {
        awaitTask(refresher.refresh());
        FAIL() << "expected the local refusal";
    } catch (const AuthAPIError& error) {
        // With no stored session the refresher builds this error locally: code 20010 mapped to
        // refreshRevoked, status 401 and no trace id. Because no request is sent, the server
        // records nothing.
        EXPECT_EQ(error.rawCode(), 20010);
        EXPECT_EQ(error.code(), AuthErrorCode::refreshRevoked);
        EXPECT_EQ(error.message(), "本地无 refresh token");
        EXPECT_EQ(error.httpStatus(), 401);
        EXPECT_EQ(error.traceId(), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0].code, AuthErrorCode::refreshRevoked);
    // The sign-out is reported with no session to begin from.
    EXPECT_EQ(forced[0].session, std::nullopt);
}

// ---------------------------------------------------------------- other failures

TEST_F(TokenRefresherTest, TransportFailuresReachTheCallerAndSignNobodyOut) {
    // A separate client with short timeouts, and a refresher on the same StoredSession, so that
    // the time-out case ends quickly; the callbacks are set again on this new refresher.
    client = server.makeClient(keychain, clock, quickTimeouts());
    TokenRefresher quick(*client, stored, clock);
    quick.setCallbacks([this](const AuthCredentials& c) { refreshed.push_back(c); },
                       [this](AuthErrorCode code, const std::optional<AuthCredentials>& from) {
                           forced.push_back({code, from});
                       });

    struct Case {
        const char* label;
        Answer answer;
        int code;
    };
    for (const Case& c :
         {Case{"time-out", Answer::neverAnswer(), URLError::timedOut},
          Case{"dropped", Answer::cutMidAnswer(), URLError::networkConnectionLost}}) {
        SCOPED_TRACE(c.label);
        server.setAnswer("auth/refresh", c.answer);
        SystemLog::Capture attempts;
        QCoro::Task<AuthCredentials> failing = quick.refresh();
        // Lets two retry waits pass, after which the last attempt's transfer error reaches the
        // caller.
        passRetryWaits(2, attempts);
        try {
            awaitTask(std::move(failing));
            ADD_FAILURE() << "expected a transfer failure";
        } catch (const URLError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }

    // Cleared so the malformed answer is the only one left; an answer that cannot be decoded fails
    // with the code "decode-200", not a URLError.
    server.clearAnswers();
    server.setAnswer("auth/refresh", Answer::malformedJson());
    try {
        awaitTask(quick.refresh());
        ADD_FAILURE() << "expected an unreadable answer";
    } catch (const APITransportError& error) {
        EXPECT_EQ(error.code(), "decode-200");
    }

    EXPECT_TRUE(forced.empty());
    EXPECT_TRUE(refreshed.empty());
    // None of the failures replaced the stored session or reported anything.
    EXPECT_EQ(keychain.loadCredentials(), session);
}

// The server has replaced the old tokens by the time the keyring is asked
// to take the new ones: losing them would sign the user out at the next
// refresh.
TEST_F(TokenRefresherTest, NewTokensTheKeyringRefusesAreKeptAndSavedAtTheNextRead) {
    secrets.refuseWrites(2);  // the save, and the first try after it
    const AuthCredentials renewed = awaitTask(refresher.refresh());
    remember(renewed);
    ASSERT_EQ(refreshed, std::vector{renewed});
    EXPECT_TRUE(forced.empty());
    EXPECT_TRUE(log.contains("StoredSession refreshed session kept unsaved code=KeychainError"));
    // The keyring still holds the old pair, while the refreshed one lives only in this run.
    EXPECT_EQ(inKeyring(), session);

    // Every read answers the kept session and tries the keyring again.
    EXPECT_EQ(keychain.loadCredentials(), renewed);
    // The first read's write was the second refused one, so the keyring is unchanged until the
    // next read succeeds in writing.
    EXPECT_EQ(inKeyring(), session);
    EXPECT_EQ(keychain.loadCredentials(), renewed);
    EXPECT_EQ(inKeyring(), renewed);
    EXPECT_TRUE(log.contains("KeychainStore kept session saved"));

    // The next refresh trades the new token, which the server knows.
    const AuthCredentials next = awaitTask(refresher.refresh());
    remember(next);
    const auto sent = server.requests("auth/refresh");
    ASSERT_EQ(sent.size(), 2);
    // The second refresh trades the kept token, not the one the keyring held before, which the
    // server has already replaced.
    EXPECT_EQ(QJsonDocument::fromJson(sent[1].body).object(),
              (QJsonObject{{"refresh_token", renewed.refreshToken}}));
    EXPECT_EQ(inKeyring(), next);
    EXPECT_TRUE(forced.empty());
}

TEST_F(TokenRefresherTest, ASignOutEndsASessionKeptForTheKeyring) {
    // Refuses every write, so the refreshed session stays unsaved when the sign-out removes it.
    secrets.refuseWrites(1000);
    remember(awaitTask(refresher.refresh()));
    EXPECT_EQ(awaitTask(stored->remove()), std::nullopt);
    secrets.refuseWrites(0);
    // Nothing answers the ended session, nor writes it back.
    EXPECT_EQ(keychain.loadCredentials(), std::nullopt);
    // Even once writes are allowed again, the removed session is neither answered by a read nor
    // written back.
    EXPECT_EQ(inKeyring(), std::nullopt);
}

TEST_F(TokenRefresherTest, AnUnreadableKeyringFailsTheRefreshBeforeAnyRequest) {
    // A program that holds no session yet (nothing signed in or restored in
    // this run) has nothing to refresh.
    KeychainStore launching(kService, secrets);
    auto launchingClient = server.makeClient(launching, clock);
    TokenRefresher fresh(*launchingClient, std::make_shared<StoredSession>(launching, defaults),
                         clock);
    secrets.inner.setFailReads(true);
    // The keyring error is thrown before any request is sent, and neither callback fires.
    EXPECT_THROW(awaitTask(fresh.refresh()), KeychainStore::KeychainError);
    EXPECT_TRUE(server.requests("auth/refresh").isEmpty());
    EXPECT_TRUE(refreshed.empty());
    EXPECT_TRUE(forced.empty());
}

// The keyring lost the session (reset, or another keyring daemon answers
// in place of the one that holds it), or cannot be read: the session this
// run holds is refreshed all the same, and kept for the run; the keyring
// takes it again once it can.
TEST_F(TokenRefresherTest, TheSessionOfThisRunIsRefreshedWhateverTheKeyringAnswers) {
    // Each case restores a session and clears the recorded refreshes and requests, then takes the
    // keyring down in its own way before refreshing.
    for (const KeyringDownCase& c : keyringDownCases(secrets)) {
        SCOPED_TRACE(c.label);
        refreshed.clear();
        server.clearRequests();
        session = storeSession(userId);
        c.keyringDown(true);

        const AuthCredentials renewed = awaitTask(refresher.refresh());
        remember(renewed);
        const auto sent = server.requests("auth/refresh");
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(sent[0].body).object(),
                  (QJsonObject{{"refresh_token", session.refreshToken}}));
        EXPECT_EQ(refreshed, std::vector{renewed});
        EXPECT_TRUE(forced.empty());  // nobody is signed out for a keyring
        // With the keyring down, the renewed session is held only in memory and reads still answer
        // it.
        EXPECT_TRUE(keychain.isSessionOnlyInMemory());
        EXPECT_EQ(keychain.loadCredentials(), renewed);

        c.keyringDown(false);
        EXPECT_EQ(keychain.loadCredentials(), renewed);
        EXPECT_FALSE(keychain.isSessionOnlyInMemory());
        // Once the keyring is back, the next read writes the kept session into it.
        EXPECT_EQ(inKeyring(), renewed);
    }
}

// ---------------------------------------------------------------- the session it began from

TEST_F(TokenRefresherTest, AnswerForAnotherAccountIsDroppedWithoutSavingOrReporting) {
    // A successful answer whose tokens belong to another user id is refused with
    // SessionChangedError, and no keyring write happens.
    server.enqueue("auth/refresh", Answer::envelope(0, "ok", tokensData("someone-else")));
    const int writesBefore = secrets.inner.writeCount();
    EXPECT_THROW(awaitTask(refresher.refresh()), SessionChangedError);
    EXPECT_EQ(secrets.inner.writeCount(), writesBefore);
    EXPECT_EQ(keychain.loadCredentials(), session);
    EXPECT_TRUE(refreshed.empty());
    EXPECT_TRUE(forced.empty());
}

TEST_F(TokenRefresherTest, ALateAnswerActsOnNeitherASignOutNorAnotherSignIn) {
    struct Case {
        const char* label;
        Answer answer;
        bool signInAnother;
    };
    const Case cases[] = {
        {"new tokens, then signed out", Answer::contractAnswer(), false},
        {"new tokens, then another user signed in", Answer::contractAnswer(), true},
        {"refused, then signed out", Answer::envelope(40100, "boom-message", {}, 401), false},
        {"refused, then another user signed in", Answer::envelope(20011, "boom-message", {}, 401),
         true},
    };
    int accounts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case signed out, so every case saves a session again and reads back the one
        // it will refresh.
        awaitTask(stored->saveSignedIn(storeSession(userId)));  // signed in again
        session = *keychain.loadCredentials();
        server.enqueue("auth/refresh", c.answer.held());
        QCoro::Task<AuthCredentials> late = refresher.refresh();
        // The answer is held until the sign-out, and any new sign-in, has happened in between.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));

        EXPECT_EQ(awaitTask(stored->remove()), std::nullopt);
        std::optional<AuthCredentials> other;
        if (c.signInAnother) {
            // A counter gives each case its own second account address.
            const QString b = server.contract().addAccount(
                QStringLiteral("b%1@example.com").arg(++accounts), kPassword);
            other = server.signedInCredentials(b, "DEVICE-1");
            remember(*other);
            awaitTask(stored->saveSignedIn(*other));
        }
        const int writesBefore = secrets.inner.writeCount();

        server.releaseHeld();
        EXPECT_THROW(awaitTask(std::move(late)), SessionChangedError);
        EXPECT_EQ(secrets.inner.writeCount(), writesBefore);  // the late answer wrote nothing
        // The keychain holds only what happened after the refresh began: nothing after a sign-out,
        // or the other account.
        EXPECT_EQ(keychain.loadCredentials(), other);
        EXPECT_TRUE(refreshed.empty());
        EXPECT_TRUE(forced.empty());  // nobody is signed out for it
    }
}

// ---------------------------------------------------------------- expiries

struct LifetimeCase {
    const char* label;
    qint64 seconds;
    qint64 expectedOffsetMs;  // from the refresh's time, unless saturated
    bool saturates;
};

// Expiries are lifetime seconds times 1000 minus a 60000 ms margin. Negative lifetimes count as
// zero, so -5 gives t - 60000. A product past the qint64 range clamps to its maximum before the
// margin, giving max - 60000.
TEST_F(TokenRefresherTest, ExpiriesAreAMinuteEarlyNeverNegativeAndSaturate) {
    const LifetimeCase cases[] = {
        {"an hour", 3600, 3600 * 1000 - 60'000, false},
        {"thirty days", 2592000, 2592000LL * 1000 - 60'000, false},
        {"negative counts as zero", -5, -60'000, false},
        {"zero", 0, -60'000, false},
        {"past the millisecond range", std::numeric_limits<qint64>::max() / 100, 0, true},
        {"the largest lifetime", std::numeric_limits<qint64>::max(), 0, true},
    };
    for (const LifetimeCase& c : cases) {
        SCOPED_TRACE(c.label);
        session = storeSession(userId);
        server.enqueue("auth/refresh",
                       Answer::envelope(0, "ok", tokensData(userId, c.seconds, c.seconds)));
        const qint64 t = clock.nowMs();
        const AuthCredentials renewed = awaitTask(refresher.refresh());
        const qint64 expected =
            c.saturates ? std::numeric_limits<qint64>::max() - 60'000 : t + c.expectedOffsetMs;
        EXPECT_EQ(renewed.accessExpiresAt, expected);
        EXPECT_EQ(renewed.refreshExpiresAt, expected);
        // Moves the clock one second so that each case refreshes at a later time than the previous
        // one.
        clock.advance(1000);
    }
}

}  // namespace

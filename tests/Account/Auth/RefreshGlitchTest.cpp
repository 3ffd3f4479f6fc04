// A refresh that a flaky network or a locked keyring interrupts costs no
// session. The account server has replaced the tokens by the time the answer
// is lost or the keyring refuses the new ones; the server gives the replaced
// refresh token the same answer again for a while, and the client keeps what
// the keyring refused for this run.

#include "Account/Auth/AuthService.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/URLError.h"
#include "Models/UserRecord.h"
#include "Platform/NotificationNames.h"

#include "Account/Auth/AuthTestSupport.h"
#include "support/RawJsonRecord.h"
#include "support/StubPersistence.h"

#include <QCoreApplication>

namespace corvantile::refresh_glitch_test {
namespace {

using test::FakeServer;
using test::RawJsonRecord;
using Answer = FakeServer::Answer;

// The user row is bookkeeping these tests do not look at.
class NoUserRows final : public test::StubPersistence {
public:
    void upsertUser(const UserRecord&) override {}
};

enum class Glitch { answerCut, answerLate, keyringRefusesOnce, everyAnswerCut };

struct GlitchCase {
    const char* name;
    Glitch glitch;
    int retries;            // transient retries of the refresh request
    bool requestSucceeds;   // the refused request, sent again after the refresh
    bool clientHasNewPair;  // the refresh got its answer to the client
};

void PrintTo(const GlitchCase& glitchCase, std::ostream* out) {
    *out << glitchCase.name;
}

class RefreshGlitchTest : public test::AccountServerTest {
protected:
    void SetUp() override {
        service = std::make_unique<AuthService>(*client, keychain, std::make_shared<NoUserRows>(),
                                                defaults, clock);
        storeSession(userId);
        test::awaitTask(service->bootstrap());
        ASSERT_TRUE(service->state().isLoggedInAs(userId));
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // A request whose access token the server refuses as expired: the client
    // refreshes and sends it once more.
    QCoro::Task<RawJsonRecord> expiredRequest() {
        server.enqueue("sync/session/end", Answer::envelope(20016, "boom-message", {}, 401));
        return client->performRequest<RawJsonRecord>(
            QStringLiteral("sync/session/end"), QStringLiteral("POST"), APIClient::AuthMode::bearer,
            std::nullopt, {}, true);
    }

    // Signed in with what the keyring holds, and nobody signed out.
    void expectSignedInWithTheStoredSession() {
        settle();
        const std::optional<AuthCredentials> stored = inKeyring();
        ASSERT_TRUE(stored);
        remember(*stored);
        EXPECT_EQ(service->state(), AuthServiceState::loggedIn(*stored));
        EXPECT_EQ(posted.count(NotificationName::userDidLogout), 0);
    }

    // ... and that session is the one the server holds, the only one.
    void expectTheServersOneSessionStored() {
        expectSignedInWithTheStoredSession();
        const QList<server::ServerContract::Session> live = server.contract().sessions(userId);
        ASSERT_EQ(live.size(), 1);
        secretsSeen << live[0].accessToken << live[0].refreshToken;
        EXPECT_EQ(inKeyring()->accessToken, live[0].accessToken);
        EXPECT_EQ(inKeyring()->refreshToken, live[0].refreshToken);
    }

    static qint64 graceMs() {
        return server::ServerContract::defaultOptions().refreshGraceSeconds * 1000;
    }

    std::unique_ptr<AuthService> service;
    test::PostedNotifications posted{{NotificationName::userDidLogout}};
};

class RefreshGlitchCaseTest : public RefreshGlitchTest,
                              public ::testing::WithParamInterface<GlitchCase> {};

TEST_P(RefreshGlitchCaseTest, TheUserStaysSignedInAndTheNextRefreshWorks) {
    const GlitchCase c = GetParam();
    switch (c.glitch) {
        case Glitch::answerCut:
            server.enqueue("auth/refresh", Answer::cutMidAnswer());
            break;
        case Glitch::answerLate:
            // Past the client's wait: it gives up and sends the refresh again.
            server.enqueue("auth/refresh", Answer::contractAnswer().held());
            break;
        case Glitch::keyringRefusesOnce:
            secrets.refuseWrites(1);
            break;
        case Glitch::everyAnswerCut:
            for (int i = 0; i < 3; ++i) server.enqueue("auth/refresh", Answer::cutMidAnswer());
            break;
    }

    SystemLog::Capture attempts;
    QCoro::Task<RawJsonRecord> request = expiredRequest();
    if (c.glitch == Glitch::answerLate) {
        // The client gives up when a transfer's whole time has passed on its
        // clock, here once the server holds the refresh: on the manual clock,
        // so that no other answer a busy machine delays times out as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 10000));
        clock.advance(APIClient::defaultTimeouts().session.resourceMs);
    }
    passRetryWaits(c.retries, attempts);
    if (c.requestSucceeds) {
        EXPECT_NO_THROW(test::awaitTask(std::move(request)));
    } else {
        EXPECT_THROW(test::awaitTask(std::move(request)), URLError);
    }
    EXPECT_EQ(server.requests("auth/refresh").size(), c.retries + 1);
    if (c.clientHasNewPair) {
        expectTheServersOneSessionStored();
        // The client holds the live pair itself: the old token's grace is
        // not what keeps it signed in.
        clock.advance(graceMs());
    } else {
        expectSignedInWithTheStoredSession();
    }

    // The next refresh trades what the client holds, without a glitch.
    EXPECT_NO_THROW(test::awaitTask(expiredRequest()));
    expectTheServersOneSessionStored();
}

INSTANTIATE_TEST_SUITE_P(
    Glitches, RefreshGlitchCaseTest,
    ::testing::Values(
        GlitchCase{"answer cut", Glitch::answerCut, 1, true, true},
        GlitchCase{"answer late past the client's wait", Glitch::answerLate, 1, true, true},
        GlitchCase{"keyring refuses the save once", Glitch::keyringRefusesOnce, 0, true, true},
        GlitchCase{"the answer of every try cut", Glitch::everyAnswerCut, 2, false, false}));

// The grace is short: a client that comes back with the replaced token
// after it is refused, as any replaced token is.
TEST_F(RefreshGlitchTest, ALostAnswerIsGivenAgainOnlyWithinTheGrace) {
    for (int i = 0; i < 3; ++i) server.enqueue("auth/refresh", Answer::cutMidAnswer());
    SystemLog::Capture attempts;
    QCoro::Task<RawJsonRecord> request = expiredRequest();
    passRetryWaits(2, attempts);
    EXPECT_THROW(test::awaitTask(std::move(request)), URLError);
    expectSignedInWithTheStoredSession();

    clock.advance(graceMs());
    try {
        test::awaitTask(expiredRequest());
        ADD_FAILURE() << "expected the refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 20010);
    }
    settle();
    EXPECT_FALSE(service->state().isLoggedIn());
    ASSERT_EQ(posted.count(NotificationName::userDidLogout), 1);
    EXPECT_EQ(posted.received[0].userInfo, (QVariantMap{{"reason", "tokenInvalid"}}));
}

}  // namespace
}  // namespace corvantile::refresh_glitch_test

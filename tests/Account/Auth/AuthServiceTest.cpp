/*
 * Exercises AuthService against the fake server, fake keyring (secrets) and defaults supplied by
 * AccountServerTest. The tests cover launch from a stored session, sign-in, sign-out, the account
 * and network flags, refresh outcomes, refreshes that race a change of account, and keyring work
 * that must never block the GUI thread. Every service is built through makeService, which records
 * each stateChanged into states. PostedNotifications collects the sign-in, sign-out and
 * keyring-failure notices. Keyring faults are driven through secrets.inner, secrets.setReplaced
 * and secrets.hold/release. The raw keyring item and the signed-out marker in defaults are
 * inspected directly to check what a later launch would see.
 */
#include "Account/Auth/AuthService.h"
#include "Account/Auth/SessionChangedError.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Auth/UnusableUserIdError.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/LocalizedErrorDescription.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/URLError.h"
#include "Models/DeviceInfo.h"
#include "Models/UserRecord.h"
#include "Platform/Database/Connection.h"
#include "Platform/NotificationNames.h"
#include "Stores/SQLitePersistence.h"

#include "Account/Auth/AuthTestSupport.h"
#include "support/DataKeyScope.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace corvantile;
using namespace corvantile::test;
using Answer = FakeServer::Answer;
using Kind = AuthServiceState::Kind;

namespace {

class AuthServiceTest : public AccountServerTest {
protected:
    // Built for each test after the base fixture's client exists. Tests that act out a relaunch
    // replace it with another makeService.
    void SetUp() override { service = makeService(*client); }

    // stateChanged is connected before the service is returned, so no transition from bootstrap or
    // login is missed. The connection has no context object, so it ends only when the service is
    // destroyed.
    std::unique_ptr<AuthService> makeService(APIClient& apiClient) {
        auto made =
            std::make_unique<AuthService>(apiClient, keychain, persistence, defaults, clock);
        QObject::connect(made.get(), &AuthService::stateChanged,
                         [this](const AuthServiceState& state) { states.push_back(state); });
        return made;
    }

    // Runs the work queued for later turns of the GUI thread.
    static void settle() {
        // Several passes are run because a handler that runs in one pass may queue more work for a
        // later turn.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::vector<UserRecord> users() {
        // Opens its own connection to the same file the persistence writes, so rows are checked as
        // stored on disk.
        db::Connection connection(dir.filePath("corvantile.db"), true);
        std::vector<UserRecord> rows;
        for (const db::Row& row : connection.query(QStringLiteral("SELECT * FROM users")))
            rows.push_back(UserRecord::fromRow(row));
        return rows;
    }

    bool itemStored() {
        // Checks the fake keyring beneath KeychainStore, so the result reflects what is actually
        // stored and not what the store holds in memory.
        return secrets.inner.contains(kService, KeychainStore::credentialsAccount);
    }
    // The marker a sign-out leaves in defaults. The tests expect it to survive until the next
    // sign-in.
    bool markerSet() const { return defaults.boolValue(StoredSession::signedOutMarkerKey); }

    // Signed in through a stored session, as after a restart.
    AuthCredentials bootstrapSignedIn() {
        const AuthCredentials credentials = storeSession(userId);
        awaitTask(service->bootstrap());
        EXPECT_EQ(service->state(), AuthServiceState::loggedIn(credentials));
        // Clearing the states here means each test asserts only the transitions it causes itself.
        states.clear();
        return credentials;
    }

    // Starts a refresh whose answer (`answer`) the server holds back, then
    // signs the user out and another one in; returns the refresh, still
    // waiting for its answer.
    QCoro::Task<AuthCredentials> refreshOvertakenBySignIn(Answer answer) {
        // A second account, so the sign-in below yields credentials with a different userId.
        server.contract().addAccount("b@example.com", kPassword);
        // held() keeps the refresh answer back until releaseHeld. This lets the sign-out and the
        // new sign-in complete while the refresh is still in flight.
        server.enqueue("auth/refresh", answer.held());
        QCoro::Task<AuthCredentials> late = service->tokenRefresher()->refresh();
        // Waits until the server holds the request, so the refresh is truly in flight before the
        // session changes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
        service->finalizeLogout(LogoutReason::userInitiated);
        awaitTask(service->login("b@example.com", kPassword));
        signedInB = *keychain.loadCredentials();
        remember(signedInB);
        return late;
    }

    DataKeyScope dataKeys;
    // Uses the same database file that users() opens, inside the base fixture's directory.
    std::shared_ptr<SQLitePersistence> persistence = std::make_shared<SQLitePersistence>(
        dir.filePath("corvantile.db"), dir.filePath("local_blobs"));
    std::unique_ptr<AuthService> service;
    std::vector<AuthServiceState> states;
    AuthCredentials signedInB;
    // Only these three names are collected. Tests check both that the expected ones arrive and
    // that no others of these kinds were posted.
    PostedNotifications posted{{NotificationName::userDidLogin, NotificationName::userDidLogout,
                                NotificationName::bootstrapKeychainFailed}};
};

// ---------------------------------------------------------------- launch

TEST_F(AuthServiceTest, LaunchRestoresOnlyASessionWhoseRefreshTokenLives) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        Kind expected;
        bool itemKept;
        bool signedOut = false;  // the sign-out's marker stays until a sign-in
    };
    // The expiries are set relative to the manual clock's current reading. The clock does not move
    // during the loop, so now and now - 1 sit exactly on the boundary.
    const qint64 now = clock.nowMs();
    // A stored session whose expiries are changed by `edit`.
    const auto storedWith = [this](std::function<void(AuthCredentials&)> edit) {
        return [this, edit] {
            AuthCredentials credentials = storeSession(userId);
            edit(credentials);
            keychain.saveCredentials(credentials);
        };
    };
    // A refresh expiry equal to now counts as expired: both now and now - 1 lead to loggedOut with
    // the item deleted. Only a live refresh token keeps the session, even when the access token
    // has already lapsed. The marker case keeps the user signed out despite a valid stored
    // session.
    const std::vector<Case> cases = {
        {"nothing stored", [] {}, Kind::loggedOut, false},
        {"refresh expired a millisecond ago",
         storedWith([now](AuthCredentials& c) { c.refreshExpiresAt = now - 1; }), Kind::loggedOut,
         false},
        {"refresh expires this millisecond",
         storedWith([now](AuthCredentials& c) { c.refreshExpiresAt = now; }), Kind::loggedOut,
         false},
        {"access expired, refresh valid",
         storedWith([now](AuthCredentials& c) { c.accessExpiresAt = now - 1; }), Kind::loggedIn,
         true},
        {"signed out, but the delete had failed",
         [this] {
             storeSession(userId);
             defaults.setValue(StoredSession::signedOutMarkerKey, true);
         },
         Kind::loggedOut, false, true},
    };
    // Each case clears the item and the marker and builds a fresh service, so no case inherits
    // state from another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        keychain.deleteCredentials();
        defaults.remove(StoredSession::signedOutMarkerKey);
        c.arrange();
        // Read before bootstrap, because a restored session must equal exactly what was stored.
        const std::optional<AuthCredentials> before = keychain.loadCredentials();
        service = makeService(*client);

        awaitTask(service->bootstrap());

        EXPECT_EQ(service->state().kind(), c.expected);
        if (c.expected == Kind::loggedIn) {
            EXPECT_EQ(service->state().credentials(), before);
        }
        // itemKept false in the expired and marker cases means bootstrap deleted the item rather
        // than only ignoring it.
        EXPECT_EQ(itemStored(), c.itemKept);
        EXPECT_EQ(markerSet(), c.signedOut);
        EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::kept);
        EXPECT_EQ(service->bootstrapKeychainErrorCode(), std::nullopt);
        // The client must be wired to this service's refresher, not to one left over from an
        // earlier service.
        EXPECT_EQ(client->refresher(), service->tokenRefresher());
        EXPECT_TRUE(posted.received.empty());  // a launch announces nothing
    }
}

TEST_F(AuthServiceTest, AnUnreadableKeyringAtLaunchIsReportedAndTheItemKept) {
    storeSession(userId);
    // Reads fail while the item exists. The service must tell this apart from there being nothing
    // stored.
    secrets.inner.setFailReads(true);

    awaitTask(service->bootstrap());

    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    // The code is kept on the service and also posted with bootstrapKeychainFailed under the
    // errorCode key.
    EXPECT_EQ(service->bootstrapKeychainErrorCode(), "KeychainError");
    EXPECT_TRUE(log.contains("AuthService keychain load failed code=KeychainError"));
    ASSERT_EQ(posted.received.size(), 1u);
    EXPECT_EQ(posted.received[0].name, "com.corvantile.auth.bootstrapKeychainFailed");
    EXPECT_EQ(posted.received[0].userInfo,
              (QVariantMap{{"errorCode", QStringLiteral("KeychainError")}}));
    secrets.inner.setFailReads(false);
    // A read failure must not delete the item, so it is still present once reads work again.
    EXPECT_TRUE(itemStored());  // the next launch tries again
}

TEST_F(AuthServiceTest, ASignOutWhoseDeleteFailedStaysSignedOutAcrossLaunches) {
    bootstrapSignedIn();
    // Removes fail, so the sign-out cannot delete the item and must rely on the marker alone.
    secrets.inner.setFailRemoves(true);

    service->finalizeLogout(LogoutReason::userInitiated);
    // The delete runs without blocking finalizeLogout, so the test polls for notRemoved instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service->sessionKeeping() == AuthService::SessionKeeping::notRemoved; },
        5000));
    EXPECT_TRUE(
        log.contains("AuthService finalizeLogout keychain delete failed code=KeychainError"));
    EXPECT_TRUE(itemStored());
    EXPECT_TRUE(markerSet());
    // The app model's reader of the stored user sees nobody either.
    EXPECT_EQ(StoredSession(keychain, defaults).storedUserId(), std::nullopt);

    // Next launch, keyring still refusing: signed out, and told again.
    service = makeService(*client);
    awaitTask(service->bootstrap());
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::notRemoved);
    EXPECT_TRUE(log.contains("AuthService bootstrap keychain delete failed code=KeychainError"));
    EXPECT_TRUE(markerSet());

    // The launch after: the delete goes through. The marker stays until a
    // sign-in: a delete answered as done is no proof that the item is gone.
    secrets.inner.setFailRemoves(false);
    service = makeService(*client);
    awaitTask(service->bootstrap());
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::kept);
    EXPECT_FALSE(itemStored());
    EXPECT_TRUE(markerSet());
    // Only the first sign-out posted a notice. None of the later launches announced anything.
    EXPECT_EQ(posted.count(NotificationName::userDidLogout), 1);
}

// A keyring daemon that replaced the one holding the session answers every
// read "not found", refuses every write and answers every delete as done;
// a locked keyring refuses the delete. Either way the sign-out holds: the
// launches after it never sign in from the session it left, whatever the
// keyring holds by then, and the user is told that the keyring may still
// hold it.
TEST_F(AuthServiceTest, ASignOutWhileTheKeyringIsReplacedOrLockedNeverSignsInFromWhatItLeft) {
    struct Case {
        const char* label;
        std::function<void(bool)> keyringDown;
        const char* code;
    };
    // Three ways the keyring can be down, each paired with the error code expected in the
    // sign-out's log line. keyringDown(true) breaks the keyring and keyringDown(false) restores
    // it.
    const std::vector<Case> cases = {
        {"replaced by another keyring daemon", [this](bool down) { secrets.setReplaced(down); },
         "KeychainSessionMissing"},
        {"refusing the delete", [this](bool down) { secrets.inner.setFailRemoves(down); },
         "KeychainError"},
        {"unreadable and refusing the delete",
         [this](bool down) {
             secrets.inner.setFailReads(down);
             secrets.inner.setFailRemoves(down);
         },
         "KeychainError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The marker and the item are reset so each case signs in from a fresh stored session.
        defaults.remove(StoredSession::signedOutMarkerKey);
        keychain.deleteCredentials();
        const AuthCredentials session = bootstrapSignedIn();
        c.keyringDown(true);
        // A capture started here keeps log lines from earlier cases out of this case's check.
        SystemLog::Capture since;

        service->finalizeLogout(LogoutReason::userInitiated);
        EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return service->sessionKeeping() == AuthService::SessionKeeping::notRemoved; },
            5000));
        EXPECT_TRUE(since.contains(
            QStringLiteral("AuthService finalizeLogout keychain delete failed code=") + c.code));
        // The title and detail texts are read through the static helpers, so they depend only on
        // the notRemoved value.
        EXPECT_EQ(AuthService::sessionKeepingTitle(service->sessionKeeping()),
                  "登录凭证未能从系统密钥环删除");
        EXPECT_EQ(AuthService::sessionKeepingDetail(service->sessionKeeping()),
                  "本程序不会再使用这份凭证。请解锁系统密钥环，下次启动时会自动删除它。");
        // Nothing in this run answers it either.
        EXPECT_THROW(awaitTask(service->tokenRefresher()->refresh()), AuthAPIError);
        // The refresher refuses locally after a sign-out, so no refresh request reaches the
        // server.
        EXPECT_TRUE(server.requests("auth/refresh").isEmpty());

        // The next start, with the keyring that holds the session back: a
        // process of its own, which knows nothing of the last one but the
        // defaults and the keyring.
        c.keyringDown(false);
        // With the keyring working again it returns the old session, which the next start must
        // still refuse to use.
        EXPECT_EQ(inKeyring(), session);
        // A separate KeychainStore and AuthService over the same secrets and defaults. Nothing
        // carries over from the service that signed out except what those two hold.
        KeychainStore relaunched(kService, secrets);
        auto next =
            std::make_unique<AuthService>(*client, relaunched, persistence, defaults, clock);
        awaitTask(next->bootstrap());
        EXPECT_EQ(next->state(), AuthServiceState::loggedOut());
        EXPECT_EQ(next->sessionKeeping(), AuthService::SessionKeeping::kept);
        EXPECT_FALSE(itemStored());  // deleted at that start
        EXPECT_TRUE(markerSet());
        EXPECT_EQ(StoredSession(relaunched, defaults).storedUserId(), std::nullopt);
        next.reset();

        // Signing in again ends the notice and the marker.
        service = makeService(*client);
        awaitTask(service->bootstrap());
        awaitTask(service->login("a@example.com", kPassword));
        remember(*keychain.loadCredentials());
        EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::kept);
        EXPECT_FALSE(markerSet());
        service->finalizeLogout(LogoutReason::userInitiated);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !itemStored(); }, 5000));
        settle();
        EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::kept);
        // A fresh service for the next case, which starts signed out.
        service = makeService(*client);
    }
}

// ---------------------------------------------------------------- sign-in

TEST_F(AuthServiceTest, ASignInSavesWritesTheUserPublishesAndThenPostsOnce) {
    // Bootstrap with nothing stored, so the service starts out loggedOut.
    awaitTask(service->bootstrap());
    std::optional<AuthServiceState> stateWhenPosted;
    // Records the state at the moment the notice is posted. This proves userDidLogin comes after
    // loggedIn has been published.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        NotificationName::userDidLogin,
        [&](const Notification&) { stateWhenPosted = service->state(); });
    // t is read before login. The manual clock stays put during it, so the expiries below are
    // exact.
    const qint64 t = clock.nowMs();

    awaitTask(service->login("a@example.com", kPassword));
    NotificationCenter::defaultCenter().removeObserver(token);

    const std::optional<AuthCredentials> stored = keychain.loadCredentials();
    ASSERT_TRUE(stored);
    remember(*stored);
    EXPECT_EQ(stored->userId, userId);
    EXPECT_EQ(stored->email, "a@example.com");
    EXPECT_EQ(stored->deviceId, DeviceInfo::deviceId());
    // 3600 s converted to milliseconds, less a 60,000 ms margin. With t = 1,000,000 this gives
    // 1,000,000 + 3,600,000 − 60,000 = 4,540,000.
    EXPECT_EQ(stored->accessExpiresAt, t + 3600 * 1000 - 60'000);
    // 2,592,000 s is 30 days, and the same 60,000 ms comes off. The LL suffix keeps the product
    // within 64 bits.
    EXPECT_EQ(stored->refreshExpiresAt, t + 2592000LL * 1000 - 60'000);
    // Exactly one user row, whose third field is the sign-in time t.
    EXPECT_EQ(users(), (std::vector<UserRecord>{{userId, "a@example.com", t}}));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], AuthServiceState::loggingIn());
    EXPECT_EQ(states[1], AuthServiceState::loggedIn(*stored));
    EXPECT_EQ(stateWhenPosted, AuthServiceState::loggedIn(*stored));
    ASSERT_EQ(posted.received.size(), 1u);
    EXPECT_EQ(posted.received[0].userInfo, (QVariantMap{{"userId", userId}}));
    EXPECT_EQ(service->signedInUserId(), userId);
    // An empty reason means copying is allowed.
    EXPECT_EQ(service->pasteDisabledReason(), "");
}

TEST_F(AuthServiceTest, ARefusedSignInWritesAndPostsNothing) {
    try {
        awaitTask(service->login("a@example.com", "wrong-password"));
        FAIL() << "expected the refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.code(), AuthErrorCode::badCredential);
    }
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    // The refused sign-in passes through loggingIn and returns to loggedOut, with nothing in
    // between.
    EXPECT_EQ(states, (std::vector{AuthServiceState::loggingIn(), AuthServiceState::loggedOut()}));
    // Not even a failed keyring write happens when the server refuses the sign-in.
    EXPECT_EQ(secrets.inner.writeCount(), 0);
    EXPECT_TRUE(users().empty());
    EXPECT_TRUE(posted.received.empty());
    // Back to the signed-out reason text, because no session exists.
    EXPECT_EQ(service->pasteDisabledReason(), "请先登录后使用");
}

TEST_F(AuthServiceTest, FailedSignInsLeaveNothingBehind) {
    struct Case {
        const char* label;
        std::optional<Answer> answer;
        bool failWrites;
        std::function<void(const std::exception_ptr&)> check;
    };
    // Builds a check that the failure was a URLError with the given code. Any other exception type
    // fails the test.
    const auto urlError = [](int code) {
        return [code](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const URLError& e) {
                EXPECT_EQ(e.code(), code);
            } catch (...) {
                ADD_FAILURE() << "expected a URL error";
            }
        };
    };
    const std::vector<Case> cases = {
        {"error envelope", Answer::envelope(50000, "boom-message", {}, 500), false,
         [](const std::exception_ptr& error) {
             EXPECT_EQ(LocalizedErrorDescription::of(error), "boom-message");
         }},
        {"time-out", Answer::neverAnswer(), false, urlError(URLError::timedOut)},
        {"dropped connection", Answer::cutMidAnswer(), false,
         urlError(URLError::networkConnectionLost)},
        {"malformed JSON", Answer::malformedJson(), false,
         [](const std::exception_ptr& error) {
             EXPECT_EQ(SecurityLogSanitizer::errorCode(error), "decode-200");
         }},
        {"keyring refuses the save", std::nullopt, true,
         [](const std::exception_ptr& error) {
             EXPECT_EQ(SecurityLogSanitizer::errorCode(error), "KeychainError");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.clearAnswers();
        if (c.answer) server.setAnswer("auth/login", *c.answer);
        secrets.inner.setFailWrites(c.failWrites);
        const int writes = secrets.inner.writeCount();
        states.clear();
        SystemLog::Capture attempts;

        const qsizetype before = server.requests("auth/login").size();
        QCoro::Task<> signingIn = service->login("a@example.com", kPassword);
        // Any answer other than a plain response is expected to be retried. The test must
        // therefore drive the retries on the manual clock before awaiting the task.
        const bool retried = c.answer && c.answer->kind != Answer::Kind::respond;
        // The tries time out on the manual clock: with a short time-out of
        // its own the client would fail any answer a busy machine delays.
        if (c.answer && c.answer->kind == Answer::Kind::neverAnswer) {
            // Time-outs need the tries pushed past their deadline, while the other retried answers
            // only need their waits passed.
            passTimedOutTries("auth/login", before, 2, attempts);
        } else if (retried) {
            passRetryWaits(2, attempts);
        }
        std::exception_ptr failure;
        try {
            awaitTask(std::move(signingIn));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        c.check(failure);

        EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
        // Whatever the failure, the last published state is loggedOut.
        EXPECT_EQ(states.back(), AuthServiceState::loggedOut());
        EXPECT_FALSE(itemStored());
        // The failed save counts as one write attempt. Every other case must write nothing.
        EXPECT_EQ(secrets.inner.writeCount(), writes + (c.failWrites ? 1 : 0));
        EXPECT_TRUE(users().empty());
        EXPECT_TRUE(posted.received.empty());
    }
    // Writes are restored so that later tests are unaffected.
    secrets.inner.setFailWrites(false);
}

TEST_F(AuthServiceTest, AnAnswerWithAnUnusableUserIdIsRefusedBeforeAnythingIsSaved) {
    // Each id must be refused before any keyring write, user row or notice. The cases are empty,
    // the literal local, a parent path, one with a slash, non-ASCII text, and 129 characters.
    for (const QString& unusable :
         {QString(), QStringLiteral("local"), QStringLiteral(".."), QStringLiteral("a/b"),
          QStringLiteral("用户"), QString(129, u'a')}) {
        SCOPED_TRACE(unusable.toStdString());
        // enqueue answers a single request, so every iteration queues its own answer.
        server.enqueue("auth/login", Answer::envelope(0, "ok", tokensData(unusable)));
        try {
            awaitTask(service->login("a@example.com", kPassword));
            ADD_FAILURE() << "expected the refusal";
        } catch (const UnusableUserIdError& error) {
            EXPECT_EQ(LocalizedErrorDescription::of(error), "服务器返回的账号标识无效，无法登录");
        }
        EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
        EXPECT_EQ(secrets.inner.writeCount(), 0);
        EXPECT_TRUE(users().empty());
        EXPECT_TRUE(posted.received.empty());
    }
}

// A marker left by an earlier sign-out must be gone after sign-in, and the new session must be
// readable through StoredSession again.
TEST_F(AuthServiceTest, ASignInClearsAPendingSignOut) {
    defaults.setValue(StoredSession::signedOutMarkerKey, true);
    awaitTask(service->login("a@example.com", kPassword));
    remember(*keychain.loadCredentials());
    EXPECT_FALSE(markerSet());
    EXPECT_EQ(StoredSession(keychain, defaults).storedUserId(), userId);
}

// ---------------------------------------------------------------- sign-out and flags

TEST_F(AuthServiceTest, SignOutDeletesAnnouncesAndClearsTheFlagsEveryTime) {
    bootstrapSignedIn();
    // The accountDisabled notice sets the flag. settle lets its queued handler run.
    NotificationCenter::defaultCenter().post(NotificationName::accountDisabled);
    settle();
    ASSERT_TRUE(service->isAccountDisabled());

    service->finalizeLogout(LogoutReason::userInitiated);
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_FALSE(service->isAccountDisabled());
    // Reading with a default of true proves the stored value is false, not merely absent.
    EXPECT_FALSE(defaults.boolValue(AuthService::kIsAccountDisabled, true));
    ASSERT_EQ(posted.received.size(), 1u);
    EXPECT_EQ(posted.received[0].userInfo, (QVariantMap{{"reason", "userInitiated"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !itemStored(); }, 5000));
    settle();
    // Nothing to tell; the marker stays until the next sign-in.
    EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::kept);
    EXPECT_TRUE(markerSet());

    service->finalizeLogout(LogoutReason::deviceRevoked);  // looks at no state
    // The second sign-out posts again even though the service is already signed out.
    ASSERT_EQ(posted.count(NotificationName::userDidLogout), 2);
    EXPECT_EQ(posted.received[1].userInfo, (QVariantMap{{"reason", "deviceRevoked"}}));

    // A new service reading the same defaults confirms that the cleared flag was persisted.
    auto next = makeService(*client);
    awaitTask(next->bootstrap());
    EXPECT_FALSE(next->isAccountDisabled());
}

TEST_F(AuthServiceTest, TheFlagsDecideWhyCopyingIsRefused) {
    bootstrapSignedIn();
    // Each post is settled so that its queued handler has updated the flags before the check.
    const auto post = [this](const QString& name) {
        NotificationCenter::defaultCenter().post(name);
        settle();
    };

    post(NotificationName::syncNetworkUnavailable);
    EXPECT_EQ(service->pasteDisabledReason(), "网络不可用，请检查连接后重试");
    post(NotificationName::syncNetworkReachable);
    EXPECT_EQ(service->pasteDisabledReason(), "");

    post(NotificationName::syncNetworkUnavailable);
    post(NotificationName::accountDisabled);  // clears the network flag
    EXPECT_FALSE(service->isSyncNetworkUnavailable());
    EXPECT_EQ(service->pasteDisabledReason(), "账号已被封禁，无法使用");
    post(NotificationName::syncNetworkUnavailable);
    // While the account is disabled, network loss does not change the reason: the disabled reason
    // takes precedence.
    EXPECT_EQ(service->pasteDisabledReason(), "账号已被封禁，无法使用");

    // Kept across launches until the server enables the account again.
    auto next = makeService(*client);
    // A session is stored before bootstrap, so the new service restores it and reads the persisted
    // disabled flag.
    storeSession(userId);
    awaitTask(next->bootstrap());
    EXPECT_TRUE(next->isAccountDisabled());

    // accountEnabled clears the flag both in memory and in defaults.
    post(NotificationName::accountEnabled);
    EXPECT_EQ(service->pasteDisabledReason(), "");
    EXPECT_FALSE(defaults.boolValue(AuthService::kIsAccountDisabled, true));
}

// ---------------------------------------------------------------- refreshed and refused

TEST_F(AuthServiceTest, ARefreshedSessionIsAppliedWithoutASignInNotice) {
    bootstrapSignedIn();
    // Sets the network flag so the test can see a successful refresh clear it.
    NotificationCenter::defaultCenter().post(NotificationName::syncNetworkUnavailable);
    settle();

    // An empty response type, because only the request's outcome matters here.
    struct Probe {
        static Probe fromJson(const QJsonValue&) { return {}; }
    };
    server.setAnswer("probe", Answer::envelope(0, "ok", QJsonObject{}));
    // The default answer is success, and one queued 401 with code 20016 goes first. The probe
    // fails once, the renewal runs, and the retried probe succeeds.
    server.enqueue("probe", Answer::envelope(20016, "boom-message", {}, 401));
    awaitTask(client->performRequest<Probe>("probe", "GET", APIClient::AuthMode::bearer,
                                            std::nullopt, {}, true));
    settle();

    const std::optional<AuthCredentials> renewed = keychain.loadCredentials();
    ASSERT_TRUE(renewed);
    remember(*renewed);
    // Exactly one state change, to loggedIn with the renewed credentials, and no sign-in notice.
    EXPECT_EQ(states, std::vector{AuthServiceState::loggedIn(*renewed)});
    EXPECT_FALSE(service->isSyncNetworkUnavailable());
    // The user row is written after the refresh completes, so the test polls for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return users().size() == 1; }, 5000));
    EXPECT_EQ(users()[0].userId, userId);
    EXPECT_TRUE(posted.received.empty());
}

// One refusal code and the sign-out reason it must post, or nullopt when the session must stay.
struct RefusedRefreshCase {
    qint64 code;
    std::optional<const char*> reason;  // none: still signed in
};

class AuthServiceRefusedRefreshTest : public AuthServiceTest,
                                      public ::testing::WithParamInterface<RefusedRefreshCase> {};

TEST_P(AuthServiceRefusedRefreshTest, SessionEndingRefusalsSignOutOnceWithTheMappedReason) {
    const RefusedRefreshCase c = GetParam();
    const AuthCredentials session = bootstrapSignedIn();
    server.enqueue("auth/refresh", Answer::envelope(c.code, "boom-message", {}, 401));

    EXPECT_THROW(awaitTask(service->tokenRefresher()->refresh()), AuthAPIError);
    settle();

    if (c.reason) {
        EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
        ASSERT_EQ(posted.received.size(), 1u);
        EXPECT_EQ(posted.received[0].userInfo,
                  (QVariantMap{{"reason", QString::fromLatin1(*c.reason)}}));
    } else {
        EXPECT_EQ(service->state(), AuthServiceState::loggedIn(session));
        EXPECT_TRUE(posted.received.empty());
    }
}

// Every code listed with a reason must sign out exactly once with that reason. 20016, 50000 and
// 29999 must leave the session and post nothing.
INSTANTIATE_TEST_SUITE_P(Codes, AuthServiceRefusedRefreshTest,
                         ::testing::Values(RefusedRefreshCase{20009, "accountDisabled"},
                                           RefusedRefreshCase{20010, "tokenInvalid"},
                                           RefusedRefreshCase{20011, "tokenInvalid"},
                                           RefusedRefreshCase{20013, "deviceRevoked"},
                                           RefusedRefreshCase{20015, "tokenInvalid"},
                                           RefusedRefreshCase{40100, "tokenInvalid"},
                                           RefusedRefreshCase{20016, std::nullopt},
                                           RefusedRefreshCase{50000, std::nullopt},
                                           RefusedRefreshCase{29999, std::nullopt}));

TEST_F(AuthServiceTest, ASignedInSessionWhoseTokensVanishedIsSignedOut) {
    bootstrapSignedIn();
    // The item is deleted underneath the signed-in service, so the refresh finds no tokens.
    keychain.deleteCredentials();
    EXPECT_THROW(awaitTask(service->tokenRefresher()->refresh()), AuthAPIError);
    // With no tokens, no request of any kind is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    // The sign-out follows the failed refresh asynchronously, so the test polls for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->state().isLoggedIn(); }, 5000));
    ASSERT_EQ(posted.received.size(), 1u);
    EXPECT_EQ(posted.received[0].userInfo, (QVariantMap{{"reason", "tokenInvalid"}}));
}

// The keyring daemon is replaced while the program runs (or the keyring
// stops answering): requests go on with the session the program holds, a
// refresh too, nobody is signed out, and the user is told that a restart
// would lose the session until the keyring takes it again.
TEST_F(AuthServiceTest, AKeyringThatLosesTheSessionWhileSignedInStopsNothingAndIsShown) {
    struct Probe {
        static Probe fromJson(const QJsonValue&) { return {}; }
    };
    server.setAnswer("probe", Answer::envelope(0, "ok", QJsonObject{}));
    // Sends one bearer probe and returns the Authorization header the server saw on it.
    const auto probe = [this] {
        awaitTask(client->performRequest<Probe>("probe", "GET", APIClient::AuthMode::bearer,
                                                std::nullopt, {}, true));
        return server.requests("probe").last().header("Authorization");
    };
    for (const KeyringDownCase& c : keyringDownCases(secrets)) {
        SCOPED_TRACE(c.label);
        const AuthCredentials session = bootstrapSignedIn();
        // Counts sessionKeepingChanged: one change to onlyInMemory and one back to kept.
        QSignalSpy told(service.get(), &AuthService::sessionKeepingChanged);
        c.keyringDown(true);

        // Requests go on with the access token held in memory even though the keyring no longer
        // has it.
        EXPECT_EQ(probe(), "Bearer " + session.accessToken.toUtf8());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return service->sessionKeeping() == AuthService::SessionKeeping::onlyInMemory; },
            5000));
        EXPECT_EQ(AuthService::sessionKeepingTitle(service->sessionKeeping()),
                  "登录凭证未能保存到系统密钥环");
        EXPECT_EQ(AuthService::sessionKeepingDetail(service->sessionKeeping()),
                  "同步照常进行，但退出程序后需要重新登录。请解锁或恢复系统密钥环，"
                  "本程序会自动重新保存。");
        EXPECT_TRUE(log.contains("KeychainStore session missing from the keyring, kept in memory"));

        // An expired access token is renewed with the session held.
        server.enqueue("probe", Answer::envelope(20016, "boom-message", {}, 401));
        const QByteArray renewedBearer = *probe();
        settle();
        ASSERT_TRUE(service->state().isLoggedIn());
        const AuthCredentials renewed = *service->state().credentials();
        remember(renewed);
        // The refresh replaced the refresh token, and the retried probe carried the new access
        // token.
        EXPECT_NE(renewed.refreshToken, session.refreshToken);
        EXPECT_EQ(renewedBearer, "Bearer " + renewed.accessToken.toUtf8());
        EXPECT_EQ(service->sessionKeeping(), AuthService::SessionKeeping::onlyInMemory);
        EXPECT_EQ(posted.count(NotificationName::userDidLogout), 0);

        // The keyring back: the next request saves the session again.
        c.keyringDown(false);
        // A request made after the keyring is back is what leads to the session being saved again.
        probe();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return service->sessionKeeping() == AuthService::SessionKeeping::kept; }, 5000));
        EXPECT_EQ(inKeyring(), renewed);
        EXPECT_EQ(told.count(), 2);
        service->finalizeLogout(LogoutReason::userInitiated);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !itemStored(); }, 5000));
        // The marker, notices and service are reset so the next case signs in from a clean start.
        defaults.remove(StoredSession::signedOutMarkerKey);
        posted.received.clear();
        service = makeService(*client);
    }
}

// ---------------------------------------------------------------- a refresh racing a change of
// account

TEST_F(AuthServiceTest, ARefreshAnsweredAfterASignOutLeavesTheUserSignedOut) {
    bootstrapSignedIn();
    // The refresh answer is held until the sign-out has finished deleting the item.
    server.enqueue("auth/refresh", Answer::contractAnswer().held());
    QCoro::Task<AuthCredentials> late = service->tokenRefresher()->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));

    service->finalizeLogout(LogoutReason::userInitiated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !itemStored(); }, 5000));
    // Writes are counted after the sign-out, so any write by the late refresh would show up.
    const int writes = secrets.inner.writeCount();

    server.releaseHeld();
    // The late answer is discarded with SessionChangedError instead of being applied.
    EXPECT_THROW(awaitTask(std::move(late)), SessionChangedError);
    settle();

    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_EQ(states, std::vector{AuthServiceState::loggedOut()});  // never loggedIn again
    EXPECT_FALSE(itemStored());
    EXPECT_EQ(secrets.inner.writeCount(), writes);
    EXPECT_EQ(posted.count(NotificationName::userDidLogout), 1);

    // The next launch starts signed out.
    auto next = makeService(*client);
    awaitTask(next->bootstrap());
    EXPECT_EQ(next->state(), AuthServiceState::loggedOut());
}

TEST_F(AuthServiceTest, ARefreshSavedJustBeforeASignOutIsNotApplied) {
    bootstrapSignedIn();
    // Holding the keyring stops the refresh at its save, after the server has already answered.
    secrets.hold(true);
    QCoro::Task<AuthCredentials> refreshing = service->tokenRefresher()->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return secrets.waiting() == 1; }, 5000));  // saving

    service->finalizeLogout(LogoutReason::userInitiated);
    secrets.release();
    remember(awaitTask(std::move(refreshing)));  // saved before the sign-out's delete
    ASSERT_TRUE(QTest::qWaitFor([&] { return !itemStored(); }, 5000));
    settle();

    // Although its save went through before the delete, the refreshed session is not applied and
    // no sign-in is posted.
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_EQ(states, std::vector{AuthServiceState::loggedOut()});
    EXPECT_EQ(posted.count(NotificationName::userDidLogin), 0);
}

TEST_F(AuthServiceTest, ARefreshAnsweredAfterAnotherSignInLeavesThatSessionAlone) {
    bootstrapSignedIn();
    QCoro::Task<AuthCredentials> late = refreshOvertakenBySignIn(Answer::contractAnswer());
    const int writes = secrets.inner.writeCount();
    // States are cleared after user B's sign-in, so any change made by the late refresh would
    // show.
    states.clear();

    server.releaseHeld();
    EXPECT_THROW(awaitTask(std::move(late)), SessionChangedError);
    settle();

    EXPECT_EQ(service->state(), AuthServiceState::loggedIn(signedInB));
    EXPECT_NE(signedInB.userId, userId);
    // No state change at all, so user B's session stands untouched.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(keychain.loadCredentials(), signedInB);
    // No write either: the late tokens are never saved over B's.
    EXPECT_EQ(secrets.inner.writeCount(), writes);
}

TEST_F(AuthServiceTest, ARefusalAnsweredAfterAnotherSignInSignsNobodyOut) {
    bootstrapSignedIn();
    // A 40100 refusal leads to a tokenInvalid sign-out when it answers the current session.
    // Arriving after the change of user, it must be ignored.
    QCoro::Task<AuthCredentials> late =
        refreshOvertakenBySignIn(Answer::envelope(40100, "boom-message", {}, 401));

    server.releaseHeld();
    EXPECT_THROW(awaitTask(std::move(late)), SessionChangedError);
    settle();

    EXPECT_EQ(service->state(), AuthServiceState::loggedIn(signedInB));
    EXPECT_EQ(keychain.loadCredentials(), signedInB);
    EXPECT_EQ(posted.count(NotificationName::userDidLogout), 1);  // only the user's own
}

// ---------------------------------------------------------------- the GUI thread never waits

TEST_F(AuthServiceTest, TheGuiThreadNeverWaitsOnTheKeyring) {
    storeSession(userId);
    // Every keyring call blocks until release.
    secrets.hold();
    bool turned = false;

    QCoro::Task<> launching = service->bootstrap();
    // A zero-delay timer that fires proves the event loop kept turning while bootstrap waited on
    // the keyring.
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned && secrets.waiting() == 1; }, 5000));
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());  // still reading
    secrets.release();
    awaitTask(std::move(launching));
    ASSERT_TRUE(service->state().isLoggedIn());

    secrets.hold();
    service->finalizeLogout(LogoutReason::userInitiated);  // returns with the keyring stuck
    EXPECT_EQ(service->state(), AuthServiceState::loggedOut());
    EXPECT_EQ(posted.count(NotificationName::userDidLogout), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return secrets.waiting() == 1; }, 5000));
    // The delete is still blocked, so the item is still present.
    EXPECT_TRUE(itemStored());

    // Signing in while the keyring is held: the login request still goes out and the state is
    // loggingIn while the save waits.
    QCoro::Task<> signingIn = service->login("a@example.com", kPassword);
    turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return turned && server.requests("auth/login").size() == 1; }, 5000));
    EXPECT_EQ(service->state(), AuthServiceState::loggingIn());
    secrets.release();
    awaitTask(std::move(signingIn));
    remember(*keychain.loadCredentials());
    EXPECT_TRUE(service->state().isLoggedIn());
}

// The keyring and defaults a service is given need not outlive it: a
// sign-out's delete still running ends before the service is gone, and a
// refresh that outlives it reads nothing and sends nothing.
TEST_F(AuthServiceTest, AServiceThatGoesEndsItsKeyringWorkAndThenLeavesItAlone) {
    bootstrapSignedIn();
    // The refresher is kept beyond the service's life to check what a refresh does once the
    // service is gone.
    const std::shared_ptr<TokenRefresher> refresher = service->tokenRefresher();
    secrets.hold();
    service->finalizeLogout(LogoutReason::userInitiated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return secrets.waiting() == 1; }, 5000));
    ASSERT_TRUE(markerSet());

    std::atomic<bool> destroying = false;
    // The keyring is unblocked only once destruction has begun. The service's destructor must
    // therefore wait for the held delete to finish.
    std::thread releaser([&] {
        while (!destroying) std::this_thread::yield();
        secrets.release();
    });
    destroying = true;
    service.reset();
    // The delete has completed by the time reset returns, and the marker stays.
    EXPECT_FALSE(itemStored());
    EXPECT_TRUE(markerSet());
    releaser.join();

    // An item stored after the service is gone.
    storeSession(userId);
    // The refresher that outlived its service neither reads the item nor sends a request, and it
    // leaves the item in place.
    EXPECT_THROW(awaitTask(refresher->refresh()), AuthAPIError);
    EXPECT_TRUE(server.requests("auth/refresh").isEmpty());
    EXPECT_TRUE(itemStored());
}

}  // namespace

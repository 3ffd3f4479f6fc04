/*
 * Tests AccountStateCoordinator against a real SQLite-backed ClipboardHistoryStore in a temporary
 * directory, a fake auth service and a model that records its calls. Notices posted on the default
 * NotificationCenter drive sign-in, sign-out and keyring failures. The injected first-page loader
 * can be held open, so a test can interleave further notices with a pending load. Each test builds
 * the store before the coordinator, because makeCoordinator passes store.get() into the context.
 * The fixture tears them down in reverse order and then drains queued events.
 */
#include "Account/AccountState/AccountStateCoordinator.h"
#include "Account/AccountState/AccountSwitchHandling.h"
#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"

#include "support/DataKeyScope.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QTest>

#include <QCoro/QCoroFuture>

#include <memory>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

const QString kUserA = QStringLiteral("user-a");
const QString kUserB = QStringLiteral("user-b");

// The account as the coordinator reads it; the test signs users in and out.
class FakeAuth final : public AuthServicing {
public:
    // signIn and signOut set this before posting, so what the coordinator reads agrees with the
    // notice.
    std::optional<QString> signedInUserId() const override { return userId; }
    QString pasteDisabledReason() const override { return {}; }
    // Set before bootstrapInitialState to stand for a keyring read failure at launch.
    std::optional<QString> bootstrapKeychainErrorCode() const override { return keychainError; }

    std::optional<QString> userId;
    std::optional<QString> keychainError;
};

// The app model's side of an account switch, recorded.
class RecordingModel final : public AccountSwitchHandling {
public:
    void resetTransientStateForAccountSwitch() override { calls << "reset"; }
    // Records the duration in the call list, so tests check the message and the duration together.
    // For example, 2.0 seconds prints as "toast 2s".
    void showToast(const QString& message, double durationSeconds) override {
        toasts << message;
        calls << QStringLiteral("toast %1s").arg(durationSeconds);
    }
    void cancelRetentionTask() override { calls << "cancelRetention"; }

    QStringList calls;
    QStringList toasts;
};

// First-page loads that wait, while held, until the test releases them; each
// records what the store showed when it was asked.
struct HeldLoads {
    // groupCount lets a test check that the groups were loaded before the first page.
    struct Call {
        QString userId;
        size_t groupCount;
    };
    bool hold = false;
    std::vector<Call> calls;
    // Every load, held or not, adds its gate, so releaseAll finishes each one.
    std::vector<std::shared_ptr<QPromise<void>>> gates;
    int finished = 0;

    void releaseAll() {
        for (auto& gate : gates) gate->finish();
    }
};

// The store is taken as a QPointer because it can be destroyed while the coroutine waits on its
// gate. After release, the real loader runs only if the store still exists. finished counts loads
// that got past the gate, whether or not they loaded.
QCoro::Task<> heldLoad(std::shared_ptr<HeldLoads> loads, QPointer<ClipboardHistoryStore> store) {
    loads->calls.push_back({store->userId(), store->groups().size()});
    auto gate = std::make_shared<QPromise<void>>();
    // A started promise's future stays unfinished until finish(), so co_await suspends until
    // releaseAll.
    gate->start();
    loads->gates.push_back(gate);
    // When not held, the gate is recorded but never awaited, and the load goes straight on.
    if (loads->hold) {
        QFuture<void> released = gate->future();
        co_await released;
    }
    if (store) {
        auto loading = AccountStateCoordinator::defaultFirstPageLoader(*store);
        co_await std::move(loading);
    }
    ++loads->finished;
}

class AccountStateCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the sender of every workspaceDidBecomeReady notice, so tests can count readiness
        // marks and check who sent them.
        readyToken = NotificationCenter::defaultCenter().addObserver(
            NotificationName::workspaceDidBecomeReady,
            [this](const Notification& notification) { readySenders << notification.sender; });
    }
    // The observer is removed first, then the coordinator is destroyed before the store it points
    // into, and finally queued events are drained before the next test.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(readyToken);
        coordinator.reset();
        store.reset();
        QCoreApplication::processEvents();
    }

    // Replaces any earlier store. It must run before makeCoordinator, which reads store.get().
    ClipboardHistoryStore& makeStore(const QString& userId) {
        store = std::make_unique<ClipboardHistoryStore>(persistence, userId, 100000, true,
                                                        TemporaryRetentionLevel::forever_(),
                                                        thumbnails, clock);
        return *store;
    }

    AccountStateCoordinator& makeCoordinator(bool withModel = true) {
        AccountCoordinatorContext context;
        context.store = store.get();
        context.authService = auth;
        context.workspaceState = workspace;
        // With withModel false, the context's model getter returns null, so the coordinator runs
        // with no model attached.
        RecordingModel* recording = withModel ? &model : nullptr;
        context.model = [recording]() -> AccountSwitchHandling* { return recording; };
        // Captures the shared HeldLoads by value, so the loader keeps it alive for as long as the
        // coordinator holds the loader.
        auto loader = [loads = loads](ClipboardHistoryStore& s) {
            return heldLoad(loads, QPointer<ClipboardHistoryStore>(&s));
        };
        coordinator = std::make_unique<AccountStateCoordinator>(std::move(context), fullImages,
                                                                thumbnails, loader);
        coordinator->start();
        return *coordinator;
    }

    // `count` text items of the user's temporary group.
    void seedItems(const QString& userId, int count) {
        std::vector<ClipboardItem> items;
        for (int i = 0; i < count; ++i) {
            ClipboardItem item;
            // Fresh ids and createdAt values of now, now+1, … keep the items distinct and ordered.
            item.id = UUIDv7Generator::generate();
            item.userId = userId;
            item.contentType = ContentType::text;
            item.textContent = QStringLiteral("%1 item %2").arg(userId).arg(i);
            item.groupId = ClipboardGroup::systemTemporaryId();
            item.createdAt = clock.nowMs() + i;
            item.lastModifiedAt = item.createdAt;
            items.push_back(item);
        }
        // Written straight to the persistence, bypassing the store, so the items show only once
        // the store loads that user.
        persistence->insertItems(items);
    }

    // Sets the fake's user before posting, so the coordinator finds the notice's user signed in.
    void signIn(const QString& userId) {
        auth->userId = userId;
        NotificationCenter::defaultCenter().post(NotificationName::userDidLogin,
                                                 {{"userId", userId}});
    }
    void signOut(const QVariantMap& userInfo) {
        auth->userId.reset();
        NotificationCenter::defaultCenter().post(NotificationName::userDidLogout, userInfo);
    }

    // Runs what is already queued for later turns of the GUI thread.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    static bool waitFor(const std::function<bool()>& condition) {
        // Processes events while polling, for up to 5 seconds. It returns false on timeout, which
        // the tests turn into assertion failures.
        return QTest::qWaitFor(condition, 5000);
    }

    DataKeyScope dataKeys;
    TempDir dir;
    ManualClock clock;
    // The database and blob folder live in dir. dir is declared earlier, so it is destroyed after
    // the persistence.
    std::shared_ptr<SQLitePersistence> persistence = std::make_shared<SQLitePersistence>(
        dir.filePath("corvantile.db"), dir.filePath("local_blobs"));
    // Both image loaders always return no image. The tests observe only the caches' generation
    // counters.
    ThumbnailImageCache thumbnails{[](const QByteArray&) { return std::optional<QImage>(); }};
    FullImageCache fullImages{[](const QByteArray&) { return std::optional<QImage>(); }};
    std::unique_ptr<ClipboardHistoryStore> store;
    std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>();
    std::shared_ptr<WorkspaceState> workspace = std::make_shared<WorkspaceState>();
    RecordingModel model;
    std::shared_ptr<HeldLoads> loads = std::make_shared<HeldLoads>();
    std::unique_ptr<AccountStateCoordinator> coordinator;
    // Captures log lines from fixture construction onward, so a test can check anything logged
    // during it.
    SystemLog::Capture log;
    QList<const QObject*> readySenders;
    // Stays zero until SetUp registers the observer.
    NotificationCenter::ObserverToken readyToken = 0;
};

// ---------------------------------------------------------------- sign-in

TEST_F(AccountStateCoordinatorTest, ASignInSwitchesTheStoreLoadsItAndThenMarksReady) {
    // The items are seeded before the store exists. The store starts with no user, so they appear
    // only after the switch.
    seedItems(kUserA, 3);
    makeStore(QString());
    makeCoordinator();
    // Taken before sign-in. The switch invalidates both caches, which raises each generation.
    const quint64 fullGeneration = fullImages.generation();
    const quint64 thumbnailGeneration = thumbnails.generation();

    signIn(kUserA);
    // The load runs asynchronously, so the test waits for readiness instead of a fixed number of
    // turns.
    ASSERT_TRUE(waitFor([&] { return workspace->isReady(); }));

    EXPECT_EQ(store->userId(), kUserA);
    EXPECT_EQ(store->visibleItems().size(), 3u);
    EXPECT_FALSE(store->groups().empty());  // the temporary group exists
    // Sign-in gives exactly one reset and no toast.
    EXPECT_EQ(model.calls, QStringList{"reset"});
    EXPECT_GT(fullImages.generation(), fullGeneration);
    EXPECT_GT(thumbnails.generation(), thumbnailGeneration);
    ASSERT_EQ(loads->calls.size(), 1u);
    EXPECT_EQ(loads->calls[0].userId, kUserA);
    EXPECT_EQ(readySenders, QList<const QObject*>{workspace.get()});
    EXPECT_FALSE(coordinator->isBootstrapping());
    EXPECT_TRUE(log.contains("AccountStateCoordinator: bootstrapLoggedInUser userId=user-a"));
    EXPECT_TRUE(log.contains("FullImageCache: invalidateAll"));
    EXPECT_TRUE(log.contains("ThumbnailImageCache: invalidateAll"));
}

TEST_F(AccountStateCoordinatorTest, ASignOutWhileTheFirstPageLoadsNeverMarksReady) {
    makeStore(QString());
    makeCoordinator();
    // Held from the first load on, so the sign-out arrives while that load waits on its gate.
    loads->hold = true;

    signIn(kUserA);
    ASSERT_TRUE(waitFor([&] { return loads->calls.size() == 1; }));
    signOut({{"reason", "userInitiated"}});
    // The toast shows the sign-out was handled before the load is released.
    ASSERT_TRUE(waitFor([&] { return !model.toasts.isEmpty(); }));

    loads->releaseAll();
    // The stale load still counts as finished once released. The checks below show that it marked
    // nothing ready.
    ASSERT_TRUE(waitFor([&] { return loads->finished == 1; }));
    settle();

    EXPECT_FALSE(workspace->isReady());
    EXPECT_TRUE(readySenders.isEmpty());
    EXPECT_EQ(store->userId(), "");
    EXPECT_TRUE(store->visibleItems().empty());
    EXPECT_FALSE(coordinator->isBootstrapping());
}

TEST_F(AccountStateCoordinatorTest, ALaterSignInOvertakesAnEarlierOnesLoad) {
    seedItems(kUserB, 2);
    makeStore(QString());
    makeCoordinator();
    // Both loads wait on their gates, so B's sign-in arrives before A's load completes.
    loads->hold = true;

    signIn(kUserA);
    ASSERT_TRUE(waitFor([&] { return loads->calls.size() == 1; }));
    signIn(kUserB);
    ASSERT_TRUE(waitFor([&] { return loads->calls.size() == 2; }));

    loads->hold = false;
    loads->releaseAll();
    ASSERT_TRUE(waitFor([&] { return workspace->isReady(); }));
    ASSERT_TRUE(waitFor([&] { return loads->finished == 2; }));
    settle();

    // Marked once, for the user who is signed in now.
    EXPECT_EQ(readySenders.size(), 1);
    EXPECT_EQ(store->userId(), kUserB);
    EXPECT_EQ(store->visibleItems().size(), 2u);
}

TEST_F(AccountStateCoordinatorTest, ANoticeForAUserNoLongerSignedInChangesNothing) {
    makeStore(QString());
    makeCoordinator();
    // auth->userId is never set, so neither notice names a signed-in user. The second notice also
    // carries a non-string id.
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogin, {{"userId", kUserA}});
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogin, {{"userId", 42}});
    settle();

    EXPECT_TRUE(model.calls.isEmpty());
    EXPECT_TRUE(loads->calls.empty());
    EXPECT_EQ(store->userId(), "");
    EXPECT_FALSE(workspace->isReady());
}

// ---------------------------------------------------------------- sign-out

TEST_F(AccountStateCoordinatorTest, EachSignOutReasonHasItsToast) {
    struct Case {
        QVariantMap userInfo;
        std::optional<QString> toast;
        QString logged;
    };
    // Only the five known reasons show a toast. bootstrapMissing is logged by name but shows none.
    // A reason with the wrong case, a non-string type or no reason at all logs as nil.
    const Case cases[] = {
        {{{"reason", "userInitiated"}}, "已退出登录", "userInitiated"},
        {{{"reason", "tokenInvalid"}}, "登录已过期,请重新登录", "tokenInvalid"},
        {{{"reason", "deviceRevoked"}}, "该设备已被登出,请重新登录", "deviceRevoked"},
        {{{"reason", "accountDisabled"}}, "账号已被封禁或注销", "accountDisabled"},
        {{{"reason", "refreshFailed"}}, "登录状态失效,请重新登录", "refreshFailed"},
        {{{"reason", "bootstrapMissing"}}, std::nullopt, "bootstrapMissing"},
        {{{"reason", "DeviceRevoked"}}, std::nullopt, "nil"},
        {{{"reason", 3}}, std::nullopt, "nil"},
        {{}, std::nullopt, "nil"},
    };
    makeStore(kUserA);
    makeCoordinator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        model.calls.clear();
        model.toasts.clear();
        SystemLog::Capture lines;

        signOut(c.userInfo);
        settle();

        EXPECT_EQ(model.toasts, c.toast ? QStringList{*c.toast} : QStringList{});
        // Reset and retention cancel run for every reason. The toast call comes last, and only
        // when a toast is expected.
        QStringList expectedCalls{"reset", "cancelRetention"};
        if (c.toast) expectedCalls << "toast 2s";
        EXPECT_EQ(model.calls, expectedCalls);
        // Each iteration captures its own log lines, so a match cannot come from an earlier case.
        EXPECT_TRUE(lines.contains("AccountStateCoordinator: handleLogout reason=" + c.logged));
        EXPECT_EQ(store->userId(), "");
        EXPECT_FALSE(workspace->isReady());
    }
}

TEST_F(AccountStateCoordinatorTest, AKeyringFailureAtLaunchEmptiesTheWorkspaceAndSaysWhy) {
    makeStore(kUserA);
    makeCoordinator();
    // Marked ready beforehand, so the test shows that a keyring failure takes readiness away.
    workspace->markReady();
    readySenders.clear();

    // Posted without userInfo, so the error code is reported as unknown.
    NotificationCenter::defaultCenter().post(NotificationName::bootstrapKeychainFailed);
    NotificationCenter::defaultCenter().post(NotificationName::bootstrapKeychainFailed,
                                             {{"errorCode", "KeychainError"}});
    settle();

    EXPECT_EQ(model.toasts,
              (QStringList{"启动失败：Keychain 读取异常(unknown)，请重新登录",
                           "启动失败：Keychain 读取异常(KeychainError)，请重新登录"}));
    EXPECT_TRUE(
        log.contains("AccountStateCoordinator: handleBootstrapKeychainFailed errorCode=unknown"));
    EXPECT_TRUE(log.contains(
        "AccountStateCoordinator: handleBootstrapKeychainFailed errorCode=KeychainError"));
    EXPECT_EQ(store->userId(), "");
    EXPECT_FALSE(workspace->isReady());
    EXPECT_TRUE(log.contains("WorkspaceState: marked NOT_READY"));
}

TEST_F(AccountStateCoordinatorTest, WithoutTheModelTheWorkspaceIsStillEmptied) {
    makeStore(kUserA);
    // The model getter returns null, yet the store is still switched and the logout is logged.
    makeCoordinator(false);
    signOut({{"reason", "tokenInvalid"}});
    settle();
    EXPECT_EQ(store->userId(), "");
    EXPECT_TRUE(log.contains("AccountStateCoordinator: handleLogout reason=tokenInvalid"));
}

// ---------------------------------------------------------------- launch

TEST_F(AccountStateCoordinatorTest, ALaunchWithNobodySignedInShowsNothing) {
    makeStore(QString());
    // No user is signed in, which the coordinator handles as the bootstrapMissing logout, with no
    // toast.
    makeCoordinator().bootstrapInitialState();
    settle();
    EXPECT_TRUE(model.toasts.isEmpty());
    EXPECT_EQ(store->userId(), "");
    EXPECT_FALSE(workspace->isReady());
    EXPECT_TRUE(log.contains("AccountStateCoordinator: handleLogout reason=bootstrapMissing"));
}

TEST_F(AccountStateCoordinatorTest, ALaunchWithAKeyringFailureReportsItsCode) {
    // With a keychain error set, the launch reports its code in a toast.
    auth->keychainError = QStringLiteral("KeychainError");
    makeStore(QString());
    makeCoordinator().bootstrapInitialState();
    EXPECT_EQ(model.toasts, QStringList{"启动失败：Keychain 读取异常(KeychainError)，请重新登录"});
}

TEST_F(AccountStateCoordinatorTest, ALaunchOnAStoreAlreadyOnTheUserLoadsItsGroupsFirst) {
    seedItems(kUserA, 2);
    makeStore(kUserA);
    // What the store showed is dropped by the switch's reset.
    store->resetUIStateForAccountSwitch();
    ASSERT_TRUE(store->groups().empty());
    auth->userId = kUserA;

    // The store already belongs to user A, yet the launch still loads its groups before the first
    // page.
    makeCoordinator().bootstrapInitialState();
    ASSERT_TRUE(waitFor([&] { return workspace->isReady(); }));

    ASSERT_EQ(loads->calls.size(), 1u);
    EXPECT_GT(loads->calls[0].groupCount, 0u);  // groups loaded before the page
    EXPECT_EQ(store->visibleItems().size(), 2u);
}

TEST_F(AccountStateCoordinatorTest, ALaunchAfterTheAuthServiceIsGoneEmptiesTheWorkspace) {
    makeStore(kUserA);
    // The coordinator receives an empty auth pointer, and the launch treats it like nobody signed
    // in.
    auth.reset();
    makeCoordinator().bootstrapInitialState();
    EXPECT_EQ(store->userId(), "");
    EXPECT_TRUE(log.contains("AccountStateCoordinator: handleLogout reason=bootstrapMissing"));
}

TEST_F(AccountStateCoordinatorTest, TheFactoryBuildsACoordinatorOnTheGivenParts) {
    makeStore(QString());
    // No loader is passed here, so this coordinator's loads do not go through HeldLoads.
    const AccountCoordinatorFactory factory =
        AccountStateCoordinator::factory(fullImages, thumbnails);
    AccountCoordinatorContext context;
    context.store = store.get();
    context.authService = auth;
    context.workspaceState = workspace;
    context.model = [this]() -> AccountSwitchHandling* { return &model; };
    std::unique_ptr<AccountCoordinating> built = factory(std::move(context));
    ASSERT_TRUE(built);
    built->start();
    // Seeded after start but before sign-in, so the load still finds the item.
    seedItems(kUserA, 1);

    signIn(kUserA);
    ASSERT_TRUE(waitFor([&] { return workspace->isReady(); }));
    EXPECT_EQ(store->visibleItems().size(), 1u);

    // Destroyed, it hears nothing more.
    built.reset();
    signOut({{"reason", "userInitiated"}});
    settle();
    // Still ready after the logout notice, which shows that the destroyed coordinator no longer
    // observes notices.
    EXPECT_TRUE(workspace->isReady());
}

}  // namespace

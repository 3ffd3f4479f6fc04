/*
 * Tests AppDelegate's launch and how it reacts to account changes, using AppDelegateFixture's
 * fakes, which all append to one shared call log. The launch tests compare that log with an exact
 * ordered list, so any step added, dropped or moved fails them. The other tests press the hot key,
 * call the sign-in callback or change the fake session's state, then read the status bar, the
 * login gate and the model.
 */
#include "App/AppDelegateFixture.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

using AppDelegateTest = AppDelegateFixture;

TEST_F(AppDelegateTest, LaunchWithStoredCredentialsRunsTheStepsInOrder) {
    makeDelegate(FakeAuthSession::signedInAs(userA));
    launch();

    // Signed in: the login sync is enqueued, the sign-in window dismissed and the periodic timer
    // started, with the realtime client last.
    const QStringList expected{
        "notifications.start",
        "auth.bootstrap",
        "model.initialize",
        "sync.bootstrap",
        "scheduler.bootstrap",
        "sync.setWorkspaceState",
        "sync.enqueueLoginSync",
        "login.dismiss",
        "scheduler.subscribeAuthState",
        "scheduler.subscribeSystemNotifications",
        "scheduler.startPeriodicTimer",
        "realtime.bootstrap",
    };
    EXPECT_EQ(*calls, expected);
    EXPECT_TRUE(model->clipboardMonitor()->isStarted());
    EXPECT_EQ(loginGate->presentations, 0);
    EXPECT_EQ(scheduler->periodicTimerStarts, 1);
    // The engine waits for the model's own readiness object.
    ASSERT_EQ(syncService->enqueuedFor.size(), 1);
    // Casting to the provider base before taking the address matters: with several bases, a base
    // subobject can sit at a different address from the whole object.
    EXPECT_EQ(syncService->enqueuedFor.front(),
              reinterpret_cast<quintptr>(
                  static_cast<WorkspaceStateProvider*>(model->workspaceState().get())));
    EXPECT_EQ(syncService->workspaceState(), model->workspaceState());
    EXPECT_EQ(model->passwordService().userId(), userA);
    EXPECT_EQ(model->store().userId(), userA);
    // The links of the object graph.
    EXPECT_EQ(model->appGate(), delegate->appGate());
    EXPECT_EQ(model->syncScheduler(), scheduler);
    EXPECT_EQ(linkedScheduler, scheduler.get());
}

TEST_F(AppDelegateTest, LaunchWithoutCredentialsShowsTheSignInWindowOnly) {
    makeDelegate(AuthServiceState::loggedOut());
    launch();

    // Signed out: login.present takes the place of the dismiss and comes again after realtime, and
    // no login sync or timer start appears.
    const QStringList expected{
        "notifications.start",
        "auth.bootstrap",
        "model.initialize",
        "sync.bootstrap",
        "scheduler.bootstrap",
        "sync.setWorkspaceState",
        "login.present",
        "scheduler.subscribeAuthState",
        "scheduler.subscribeSystemNotifications",
        "realtime.bootstrap",
        "login.present",
    };
    EXPECT_EQ(*calls, expected);
    EXPECT_FALSE(model->clipboardMonitor()->isStarted());
    EXPECT_TRUE(loginGate->visible);
    EXPECT_EQ(scheduler->periodicTimerStarts, 0);
    EXPECT_TRUE(syncService->enqueuedFor.isEmpty());
    // With nobody signed in, the password service uses the "local" user id.
    EXPECT_EQ(model->passwordService().userId(), QStringLiteral("local"));
}

// Only the status bar, auth service and login gate makers are set, so the log holds just the auth
// bootstrap and the dismiss, and the model has no sync service.
TEST_F(AppDelegateTest, LaunchWithoutSyncEngineOrRealtimeClientStillGates) {
    makeActionModel();
    session->restored = FakeAuthSession::signedInAs(userA);
    AppDelegate::Environment env;
    env.makeStatusBar = [this](CorvantileAppModel& m) {
        return std::make_shared<StatusBarController>(m, controllerEnvironment());
    };
    env.makeAuthService = [this](CorvantileAppModel&) { return session; };
    env.makeLoginGatePanel = [this](AuthStatePublishing&, std::function<void()>) {
        return loginGate;
    };
    delegate = std::make_unique<AppDelegate>(*model, std::move(env));
    launch();
    EXPECT_EQ(*calls, (QStringList{"auth.bootstrap", "login.dismiss"}));
    EXPECT_TRUE(model->clipboardMonitor()->isStarted());
    EXPECT_EQ(model->syncService(), nullptr);
}

// Without the permission: one warning, and once the settings window (signed
// in) or the sign-in window (signed out). With it: neither.
TEST_F(AppDelegateTest, AnUntrustedLaunchWarnsOnceAndOpensSettingsOnce) {
    struct Case {
        bool trusted;
        bool signedIn;
        int warnings;
        bool settingsOpen;
        int signInPresentations;
    };
    // Fields in order: trusted, signed in, warnings, settings open, sign-in presentations. Signed
    // out, the window is presented three times untrusted against two trusted: one more for the
    // missing permission.
    const QList<Case> cases{
        {false, true, 1, true, 0},
        {false, false, 1, false, 3},
        {true, true, 0, false, 0},
        {true, false, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << " signed in " << c.signedIn);
        // Each case rebuilds delegate, controller, gate and session so counts start from zero; the
        // shared call log is not reset.
        delegate.reset();
        controller.reset();
        loginGate = std::make_shared<RecordingLoginGate>(calls);
        session = std::make_shared<FakeAuthSession>(calls);
        trusted = c.trusted;
        SystemLog::Capture capture;
        makeDelegate(c.signedIn ? FakeAuthSession::signedInAs(userA)
                                : AuthServiceState::loggedOut());
        launch();
        EXPECT_EQ(capture.count(AppDelegate::accessibilityWarning), c.warnings);
        ContentWindow* settings = delegate->statusBarController()->settingsWindow();
        EXPECT_EQ(settings != nullptr && settings->isVisible(), c.settingsOpen);
        EXPECT_EQ(loginGate->presentations, c.signInPresentations);
        // Closing settings keeps a visible window from carrying into the next case.
        if (settings) settings->close();
    }
}

TEST_F(AppDelegateTest, TheHotKeyFollowsTheAccountAndClosesAVisiblePanel) {
    makeDelegate(AuthServiceState::loggedOut());
    launch();
    StatusBarController& statusBar = *delegate->statusBarController();
    // Presentations are counted from here, since launch already showed the window.
    const int shownBefore = loginGate->presentations;

    // Signed out: the sign-in window, never the panel.
    delegate->hotKeyPressed();
    EXPECT_EQ(loginGate->presentations, shownBefore + 1);
    EXPECT_FALSE(statusBar.isPanelVisible());

    // A sign-in under way: nothing visible.
    session->setState(AuthServiceState::loggingIn());
    delegate->hotKeyPressed();
    EXPECT_EQ(loginGate->presentations, shownBefore + 1);
    EXPECT_FALSE(statusBar.isPanelVisible());

    session->setState(FakeAuthSession::signedInAs(userA));
    delegate->hotKeyPressed();
    EXPECT_TRUE(statusBar.isPanelVisible());

    // A visible panel closes (it slides away), whatever the account state.
    session->setState(AuthServiceState::loggingIn());
    delegate->hotKeyPressed();
    // The panel slides away, so its visibility is polled rather than read at once.
    EXPECT_TRUE(waitFor([&] { return !statusBar.isPanelVisible(); }, 3000));
}

TEST_F(AppDelegateTest, ASignInInTheWindowOpensThePanelOnce) {
    makeDelegate(AuthServiceState::loggedOut());
    launch();
    StatusBarController& statusBar = *delegate->statusBarController();
    session->setState(FakeAuthSession::signedInAs(userA));
    ASSERT_TRUE(loginGate->onLoginSucceeded);
    loginGate->onLoginSucceeded();
    EXPECT_TRUE(statusBar.isPanelVisible());
    // A second success callback must leave the open tick unchanged: the panel opens once.
    const qint64 tick = model->panelOpenTick();
    loginGate->onLoginSucceeded();
    EXPECT_EQ(model->panelOpenTick(), tick);
}

TEST_F(AppDelegateTest, ASignOutClosesPanelAndSettingsAndStopsCapturing) {
    makeDelegate(FakeAuthSession::signedInAs(userA));
    launch();
    StatusBarController& statusBar = *delegate->statusBarController();
    statusBar.openSettings();
    ASSERT_NE(statusBar.settingsWindow(), nullptr);
    delegate->hotKeyPressed();
    ASSERT_TRUE(statusBar.isPanelVisible());

    // Only the session's state changes, with no call to the delegate; that alone must close the
    // panel and settings, stop capture and show the sign-in window.
    session->setState(AuthServiceState::loggedOut());
    EXPECT_TRUE(waitFor([&] { return !statusBar.isPanelVisible(); }, 3000));
    EXPECT_TRUE(statusBar.settingsWindow() == nullptr || !statusBar.settingsWindow()->isVisible());
    EXPECT_FALSE(model->clipboardMonitor()->isStarted());
    EXPECT_TRUE(loginGate->visible);
}

}  // namespace
}  // namespace corvantile::test

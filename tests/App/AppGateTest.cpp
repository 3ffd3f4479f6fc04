/*
 * Drives AppGate against recording fakes that all append to one shared log, so each test checks
 * the exact calls, and their order, that the gate makes on the clipboard monitor, the status bar
 * and the sign-in window. makeGate sets the fake session's account state first and then builds a
 * gate wired to the status bar and window. A gate reacts to account changes only once bootstrap()
 * has run. The tests compare the log and the fakes' public flags with what each account state
 * should leave behind.
 */
#include "App/AppGate.h"
#include "App/AppTestSupport.h"
#include "support/FakeAuthSession.h"

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

enum class Account { signedIn, signedOut, signingIn };

// The final return is reached only for a value outside the three enumerators.
AuthServiceState stateOf(Account account) {
    switch (account) {
        case Account::signedIn:
            return FakeAuthSession::signedInAs(QStringLiteral("user-a"));
        case Account::signedOut:
            return AuthServiceState::loggedOut();
        case Account::signingIn:
            return AuthServiceState::loggingIn();
    }
    return {};
}

class AppGateTest : public ::testing::Test {
protected:
    // A gate with its status bar and sign-in window; the panel and the
    // settings window open, the monitor running, as a test may need.
    AppGate& makeGate(Account account) {
        // The previous gate goes first: a bootstrapped gate left from an earlier loop case would
        // react to the new state and write into the freshly cleared log.
        gate.reset();
        // The state is set before construction, so the gate starts out seeing it.
        auth->setState(stateOf(account));
        gate = std::make_shared<AppGate>(auth, monitor);
        gate->setStatusBar(statusBar);
        gate->setLoginGate(loginGate);
        return *gate;
    }

    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<FakeAuthSession> auth = std::make_shared<FakeAuthSession>(log);
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>(log);
    std::shared_ptr<FakeStatusBar> statusBar = std::make_shared<FakeStatusBar>(log);
    std::shared_ptr<RecordingLoginGate> loginGate = std::make_shared<RecordingLoginGate>(log);
    std::shared_ptr<AppGate> gate;
};

// What the gate does with each account state, applied at bootstrap with the
// panel and the settings window on screen.
TEST_F(AppGateTest, EachAccountStateSetsMonitorPanelAndSignInWindow) {
    struct Case {
        Account account;
        QStringList calls;
        bool monitorRunning;
        bool panelVisible;
        bool settingsOpen;
    };
    const QList<Case> cases{
        {Account::signedIn, {"monitor.start", "login.dismiss"}, true, true, true},
        {Account::signedOut,
         {"monitor.stop", "statusBar.closePanel", "statusBar.closeSettings", "login.present"},
         false,
         false,
         false},
        {Account::signingIn, {"monitor.stop"}, false, true, true},
    };
    for (const Case& c : cases) {
        log->clear();
        // Every case starts from the same screen, because the signed-out case closes the panel and
        // the settings window and stops the monitor.
        monitor->running = true;
        statusBar->panelVisible = true;
        statusBar->settingsOpen = true;
        // For example, the signing-in case logs only monitor.stop and leaves both panelVisible and
        // settingsOpen true.
        makeGate(c.account).bootstrap();
        SCOPED_TRACE(c.calls.join(",").toStdString());
        EXPECT_EQ(*log, c.calls);
        EXPECT_EQ(monitor->running, c.monitorRunning);
        EXPECT_EQ(statusBar->panelVisible, c.panelVisible);
        EXPECT_EQ(statusBar->settingsOpen, c.settingsOpen);
    }
}

// Constructing the gate and changing the account twice without bootstrap logs nothing.
TEST_F(AppGateTest, NothingIsStartedBeforeBootstrap) {
    makeGate(Account::signedIn);
    auth->setState(AuthServiceState::loggedOut());
    auth->setState(stateOf(Account::signedIn));
    EXPECT_TRUE(log->isEmpty());
    EXPECT_FALSE(gate->isBootstrapped());
}

// The hot key's and the tray's entry, and the sign-in request, in each state.
TEST_F(AppGateTest, OpenWorkspaceAndLoginRequestsFollowTheAccount) {
    struct Case {
        Account account;
        bool panelVisible;
        QStringList openWorkspace;
        QStringList login;
    };
    // A signed-in gate whose panel is already visible makes no call. When signed in or signing in,
    // a sign-in request does nothing.
    const QList<Case> cases{
        {Account::signedIn, false, {"statusBar.showPanel"}, {}},
        {Account::signedIn, true, {}, {}},
        // Signed out: the sign-in window, never the panel.
        {Account::signedOut, false, {"login.present"}, {"login.present"}},
        {Account::signingIn, false, {}, {}},
    };
    for (const Case& c : cases) {
        // The gate is never bootstrapped here, yet its requests still follow the session's current
        // state.
        makeGate(c.account);
        statusBar->panelVisible = c.panelVisible;
        SCOPED_TRACE(c.openWorkspace.join(",").toStdString());
        // Clearing after makeGate drops whatever the previous iteration logged.
        log->clear();
        gate->requestOpenWorkspace();
        EXPECT_EQ(*log, c.openWorkspace);
        log->clear();
        gate->requestLogin();
        EXPECT_EQ(*log, c.login);
        EXPECT_EQ(gate->isSignedIn(), c.account == Account::signedIn);
    }
}

TEST_F(AppGateTest, SigningInShowsNothingAndSignOutTakesTheWorkspaceAway) {
    makeGate(Account::signedOut).bootstrap();
    ASSERT_TRUE(loginGate->visible);

    // A sign-in under way: only the monitor is stopped, the window stays.
    log->clear();
    auth->setState(AuthServiceState::loggingIn());
    EXPECT_EQ(*log, QStringList{"monitor.stop"});
    EXPECT_TRUE(loginGate->visible);
    gate->requestOpenWorkspace();
    EXPECT_FALSE(statusBar->panelVisible);

    log->clear();
    // Going from signing in to signed in restarts the monitor and dismisses the window.
    auth->setState(stateOf(Account::signedIn));
    EXPECT_EQ(*log, (QStringList{"monitor.start", "login.dismiss"}));
    gate->requestOpenWorkspace();
    // The fake has no call that opens settings, so the flag is set by hand to stage an open
    // settings window.
    statusBar->settingsOpen = true;
    ASSERT_TRUE(statusBar->panelVisible);

    // Signed out with the panel and the settings window open.
    log->clear();
    auth->setState(AuthServiceState::loggedOut());
    EXPECT_EQ(*log, (QStringList{"monitor.stop", "statusBar.closePanel", "statusBar.closeSettings",
                                 "login.present"}));
    EXPECT_FALSE(monitor->running);
    EXPECT_FALSE(statusBar->panelVisible);
    EXPECT_FALSE(statusBar->settingsOpen);
    EXPECT_TRUE(loginGate->visible);
}

TEST_F(AppGateTest, WithoutStatusBarOrWindowTheMonitorStillFollows) {
    auth->setState(stateOf(Account::signedIn));
    // The gate is built without setStatusBar or setLoginGate, so only monitor calls can reach the
    // log.
    gate = std::make_shared<AppGate>(auth, monitor);
    gate->bootstrap();
    gate->requestOpenWorkspace();
    auth->setState(AuthServiceState::loggedOut());
    // A workspace request with no status bar or window attached logs nothing in either state.
    gate->requestOpenWorkspace();
    EXPECT_EQ(*log, (QStringList{"monitor.start", "monitor.stop"}));
}

TEST_F(AppGateTest, AGateThatIsGoneNoLongerFollows) {
    makeGate(Account::signedIn).bootstrap();
    // Dropping the fixture's only shared_ptr destroys the gate.
    gate.reset();
    log->clear();
    auth->setState(AuthServiceState::loggedOut());
    EXPECT_TRUE(log->isEmpty());
}

TEST_F(AppGateTest, TheToastHookGetsTheRefusalsWhenInstalled) {
    QStringList toasts;
    makeGate(Account::signedOut);
    // The hook is installed after construction. The gate is never bootstrapped.
    gate->toast = [&](const QString& message) { toasts.append(message); };
    gate->requestOpenWorkspace();
    auth->setState(AuthServiceState::loggingIn());
    gate->requestOpenWorkspace();
    gate->requestLogin();
    // The first message comes from the signed-out request. The identical second and third come
    // from both requests made while signing in.
    EXPECT_EQ(toasts, (QStringList{"请先登录后使用", "登录中,请稍候", "登录中,请稍候"}));
}

}  // namespace
}  // namespace corvantile::test

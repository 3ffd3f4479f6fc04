// The delegate's global hot key against a real X server: the setting written
// after a successful start, a combination held by another client (a second
// connection of this process, which the server treats as another program),
// the combination given back at quit, and a press while the panel slides
// away.

#include "App/AppDelegateFixture.h"
#include "Platform/SystemLog.h"
#include "Platform/X11HotKeyGrabber.h"
#include "Platform/X11KeyboardFocus.h"
#include "Services/GlobalHotKeyRegistrar.h"
#include "support/FakeX11Peer.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Last: Xlib's macros would clash with the headers above.
#include "support/OtherX11Client.h"
#include "support/XTestKeyboard.h"

namespace corvantile::test {
namespace {

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

class AppDelegateHotKeyX11Test : public AppDelegateFixture {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        AppDelegateFixture::SetUp();
    }
};

TEST_F(AppDelegateHotKeyX11Test, AStartStoresTheShortcutAndQuittingFreesIt) {
    makeDelegate(FakeAuthSession::signedInAs(userA));
    ASSERT_EQ(row("hotkey_global"), std::nullopt);
    SystemLog::Capture capture;
    launch();

    EXPECT_EQ(capture.count(QStringLiteral("Corvantile hotkey registration failed")), 0);
    ASSERT_NE(delegate->hotKeyManager(), nullptr);
    EXPECT_TRUE(delegate->hotKeyManager()->hasHotKeyRef());
    const std::optional<QString> stored = row("hotkey_global");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(GlobalHotKeyManager::Shortcut::fromJsonBytes(stored->toUtf8()),
              model->globalShortcut());

    OtherX11Client other;
    EXPECT_FALSE(other.grab(XK_v));
    delegate->applicationWillTerminate();
    EXPECT_TRUE(other.grab(XK_v));
    other.ungrabAll();
}

TEST_F(AppDelegateHotKeyX11Test, ACombinationHeldElsewhereIsLoggedAndTheProgramRunsOn) {
    OtherX11Client other;
    ASSERT_TRUE(other.grab(XK_v));
    makeDelegate(FakeAuthSession::signedInAs(userA));
    SystemLog::Capture capture;
    launch();

    const QStringList lines = capture.lines();
    ASSERT_EQ(capture.count(QStringLiteral("Corvantile hotkey registration failed: ")), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(model->globalShortcutRegistrationError(), std::nullopt);
    EXPECT_EQ(row("hotkey_global"), std::nullopt);
    // Everything else started: capture runs and the tray still opens the panel.
    EXPECT_TRUE(model->clipboardMonitor()->isStarted());
    delegate->statusBarController()->togglePanel();
    EXPECT_TRUE(delegate->statusBarController()->isPanelVisible());
    delegate->statusBarController()->closePanel();
    other.ungrabAll();
}

// The panel closed (Escape, or the user clicking into another window) slides
// away for a moment; the hot key pressed meanwhile is the user asking for the
// panel again: it opens, and stays.
TEST_F(AppDelegateHotKeyX11Test, APressWhileThePanelSlidesAwayOpensItAgain) {
    makeDelegate(FakeAuthSession::signedInAs(userA));
    launch();
    ASSERT_NE(delegate->hotKeyManager(), nullptr);
    ASSERT_TRUE(delegate->hotKeyManager()->hasHotKeyRef());
    StatusBarController& statusBar = *delegate->statusBarController();
    FakeX11Peer other;
    ASSERT_TRUE(other.start(FakeX11Peer::Role::window, "CorvantileOther"));
    XTestKeyboard keyboard;

    // Open as the workspace: on screen, the model told, the keys taken.
    const auto isOpen = [&] {
        BottomSheetPanel* panel = statusBar.panel();
        return panel && panel->isVisible() && !panel->isSlidingDown() && model->isPanelVisible() &&
               statusBar.isKeyboardMonitorInstalled() &&
               X11KeyboardFocus::grabWindow() == panel->winId();
    };
    const auto slideEnded = [&] {
        return waitFor([&] { return !statusBar.panel()->isSliding(); }, 5000);
    };
    ASSERT_TRUE(keyboard.pressHotKey());
    ASSERT_TRUE(waitFor(isOpen, 5000));
    ASSERT_TRUE(slideEnded());

    struct Case {
        const char* how;
        QStringList xdotoolArguments;
    };
    const Case cases[] = {
        {"Escape", {"key", "Escape"}},
        {"a click into another window",
         {"mousemove", "--window", QString::number(other.windowId()), "5", "5", "click", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A press that a busy machine delays until the slide has ended finds
        // a hidden panel and proves nothing: then once more.
        bool pressedDuringTheSlide = false;
        for (int attempt = 0; attempt < 5 && !pressedDuringTheSlide; ++attempt) {
            ASSERT_TRUE(xdotool(c.xdotoolArguments));
            ASSERT_TRUE(waitFor([&] { return statusBar.panel()->isSlidingDown(); }, 5000))
                << "the panel did not close";
            QSignalSpy slidDown(statusBar.panel(), &BottomSheetPanel::slidDown);
            ASSERT_TRUE(keyboard.pressHotKey());
            ASSERT_TRUE(waitFor(isOpen, 5000)) << "the press during the slide was lost";
            ASSERT_TRUE(slideEnded());
            drainEvents();
            EXPECT_TRUE(isOpen()) << "it did not stay open";
            pressedDuringTheSlide = slidDown.isEmpty();
        }
        EXPECT_TRUE(pressedDuringTheSlide) << "no press came before the slide ended";
    }
}

}  // namespace
}  // namespace corvantile::test

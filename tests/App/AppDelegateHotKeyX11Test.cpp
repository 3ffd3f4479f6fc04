// The delegate's global hot key against a real X server: the setting written
// after a successful start, a combination held by another client (a second
// connection of this process, which the server treats as another program),
// and the combination given back at quit.

#include "App/AppDelegateFixture.h"
#include "Platform/SystemLog.h"
#include "Platform/X11HotKeyGrabber.h"
#include "Services/GlobalHotKeyRegistrar.h"

#include <gtest/gtest.h>

// Last: Xlib's macros would clash with the headers above.
#include "support/OtherX11Client.h"

#include <X11/keysym.h>

namespace corvantile::test {
namespace {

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

}  // namespace
}  // namespace corvantile::test

// The app model's hot-key change against a real X server, with the registrar
// installed as the start-up installs it: presses made with xdotool, and a
// combination held by another client.
#include "AppModel/AppModelTestSupport.h"
#include "Platform/X11HotKeyGrabber.h"
#include "Services/GlobalHotKeyRegistrar.h"

#include <QProcess>
#include <QTest>

// Last: Xlib's macros would clash with the headers above.
#include "support/OtherX11Client.h"

#include <X11/keysym.h>

using namespace corvantile;
using namespace corvantile::test;
using Shortcut = GlobalHotKeyManager::Shortcut;

namespace {

constexpr Shortcut kCtrlShiftB{11, 0x300};
constexpr Shortcut kCtrlShiftN{45, 0x300};
constexpr Shortcut kCtrlShiftM{46, 0x300};  // the sentinel

class CorvantileAppModelShortcutX11 : public AppModelFixture {
protected:
    void SetUp() override {
        AppModelFixture::SetUp();
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        sentinel.onHotKeyPressed = [this] { ++sentinelPresses; };
        sentinel.registerAtLaunch(kCtrlShiftM);
        registrar.onHotKeyPressed = [this] { ++presses; };
    }

    // Presses `chord`, then the sentinel, and waits for the sentinel: every
    // press before it has been delivered.
    void pressThenFlush(const QString& chord) {
        const int before = sentinelPresses;
        ASSERT_EQ(QProcess::execute("xdotool", {"key", chord, "ctrl+shift+m"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelPresses == before + 1; }, 5000));
    }

    GlobalHotKeyRegistrar sentinel;
    GlobalHotKeyRegistrar registrar;
    int presses = 0;
    int sentinelPresses = 0;
};

TEST_F(CorvantileAppModelShortcutX11, ACombinationHeldElsewhereKeepsTheOldHotKeyAndSetting) {
    CorvantileAppModel& m = makeModel();
    registrar.registerAtLaunch(m.globalShortcut());
    m.onGlobalShortcutChangeRequested = registrar.changeHandler();
    OtherX11Client other;
    ASSERT_TRUE(other.grab(XK_b));

    m.applyGlobalShortcut(kCtrlShiftB);
    EXPECT_EQ(m.globalShortcutRegistrationError(), QString("Could not use Ctrl+Shift+B."));
    EXPECT_EQ(m.globalShortcut(), Shortcut::defaultShortcut());
    EXPECT_EQ(row("hotkey_global"), std::nullopt);
    pressThenFlush("ctrl+shift+v");
    EXPECT_EQ(presses, 1) << "the old combination still fires";

    // A free combination takes over, and the message goes.
    m.applyGlobalShortcut(kCtrlShiftN);
    EXPECT_EQ(m.globalShortcutRegistrationError(), std::nullopt);
    EXPECT_EQ(Shortcut::fromJsonBytes(row("hotkey_global").value_or("").toUtf8()), kCtrlShiftN);
    pressThenFlush("ctrl+shift+n");
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(other.grab(XK_v)) << "the old combination is free again";
}

}  // namespace

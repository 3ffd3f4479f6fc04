// The hot-key registrar against a real X server: presses made with xdotool,
// combinations held by another client (a second connection of this process,
// which the server treats as another program), and a keyboard mapping change
// that makes the previous shortcut impossible to register again.

#include "Platform/X11HotKeyGrabber.h"
#include "Services/GlobalHotKeyRegistrar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

// Last: Xlib's macros would clash with the headers above.
#include "support/OtherX11Client.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;
using Shortcut = GlobalHotKeyRegistrar::Shortcut;
using RegistrationError = GlobalHotKeyRegistrar::RegistrationError;

namespace {

constexpr int kDeadlineMs = 5000;
constexpr Shortcut kCtrlShiftV{9, 0x100 | 0x200};
constexpr Shortcut kCtrlShiftB{11, 0x100 | 0x200};
constexpr Shortcut kCtrlShiftN{45, 0x100 | 0x200};
constexpr Shortcut kCtrlShiftM{46, 0x100 | 0x200};  // the sentinel

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

using OtherClient = test::OtherX11Client;

class GlobalHotKeyRegistrarX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        sentinel.onHotKeyPressed = [this] { ++sentinelPresses; };
        sentinel.registerAtLaunch(kCtrlShiftM);
        registrar.onHotKeyPressed = [this] { ++presses; };
    }

    // Presses `chord`, then the sentinel, and waits for the sentinel: every
    // press before it has been delivered.
    void pressThenFlush(const QString& chord) {
        const int before = sentinelPresses;
        ASSERT_TRUE(xdotool({QStringLiteral("key"), chord, QStringLiteral("ctrl+shift+m")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelPresses == before + 1; }, kDeadlineMs));
    }

    GlobalHotKeyRegistrar sentinel;
    GlobalHotKeyRegistrar registrar;
    int presses = 0;
    int sentinelPresses = 0;
};

TEST_F(GlobalHotKeyRegistrarX11, aChangeMovesTheHotKeyToTheNewCombination) {
    registrar.registerAtLaunch(kCtrlShiftV);
    pressThenFlush(QStringLiteral("ctrl+shift+v"));
    EXPECT_EQ(presses, 1);

    GlobalHotKeyManager* launched = registrar.hotKeyManager();
    registrar.changeShortcut(kCtrlShiftB);
    EXPECT_NE(registrar.hotKeyManager(), launched);
    EXPECT_EQ(registrar.hotKeyManager()->shortcut(), kCtrlShiftB);
    EXPECT_TRUE(registrar.hotKeyManager()->hasHotKeyRef());

    pressThenFlush(QStringLiteral("ctrl+shift+b"));
    EXPECT_EQ(presses, 2);
    // The old combination is free for other programs.
    OtherClient other;
    EXPECT_TRUE(other.grab(XK_v));
}

TEST_F(GlobalHotKeyRegistrarX11, aCombinationHeldElsewhereLeavesThePreviousHotKeyWorking) {
    OtherClient other;
    ASSERT_TRUE(other.grab(XK_b));
    registrar.registerAtLaunch(kCtrlShiftV);
    GlobalHotKeyManager* launched = registrar.hotKeyManager();

    try {
        registrar.changeShortcut(kCtrlShiftB);
        FAIL() << "took a combination another client holds";
    } catch (const RegistrationError& error) {
        EXPECT_EQ(error.kind(), RegistrationError::Kind::registerHotKey);
        EXPECT_EQ(error.status(), RegistrationError::statusAlreadyTaken);
    }
    EXPECT_EQ(registrar.hotKeyManager(), launched);
    EXPECT_TRUE(launched->hasHotKeyRef());

    pressThenFlush(QStringLiteral("ctrl+shift+v"));
    EXPECT_EQ(presses, 1);
    pressThenFlush(QStringLiteral("ctrl+shift+b"));  // goes to the other client
    EXPECT_EQ(presses, 1);
}

// The previous shortcut cannot come back either: "n" has left the keyboard
// mapping by the time the failed change tries to register it again.
TEST_F(GlobalHotKeyRegistrarX11, aFailedRollbackReportsBothErrors) {
    auto* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode n = XKeysymToKeycode(display, XK_n);
    ASSERT_NE(n, 0);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, n, 1, &per);
    std::vector<KeySym> original(syms, syms + per);
    XFree(syms);
    auto setMapping = [&](std::vector<KeySym> mapping) {
        XChangeKeyboardMapping(display, n, per, mapping.data(), 1);
        XSync(display, False);
    };
    struct Restore {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore{[&] {
        setMapping(original);
        XCloseDisplay(display);
    }};

    OtherClient other;
    ASSERT_TRUE(other.grab(XK_b));
    registrar.registerAtLaunch(kCtrlShiftN);
    GlobalHotKeyManager* launched = registrar.hotKeyManager();
    setMapping(std::vector<KeySym>(size_t(per), NoSymbol));

    try {
        registrar.changeShortcut(kCtrlShiftB);
        FAIL() << "took a combination another client holds";
    } catch (const RegistrationError& error) {
        ASSERT_EQ(error.kind(), RegistrationError::Kind::rollbackFailed);
        ASSERT_NE(error.updateError(), nullptr);
        ASSERT_NE(error.rollbackError(), nullptr);
        EXPECT_EQ(error.updateError()->status(), RegistrationError::statusAlreadyTaken);
        EXPECT_EQ(error.rollbackError()->status(), RegistrationError::statusInvalidShortcut);
    }
    EXPECT_EQ(registrar.hotKeyManager(), launched);
    EXPECT_FALSE(launched->hasHotKeyRef());
}

TEST_F(GlobalHotKeyRegistrarX11, quittingAndDestructionFreeTheCombination) {
    OtherClient other;
    registrar.registerAtLaunch(kCtrlShiftV);
    EXPECT_FALSE(other.grab(XK_v));
    registrar.releaseAtTermination();
    EXPECT_TRUE(other.grab(XK_v));
    other.ungrabAll();

    {
        GlobalHotKeyRegistrar scoped;
        scoped.registerAtLaunch(kCtrlShiftV);
        EXPECT_FALSE(other.grab(XK_v));
    }
    EXPECT_TRUE(other.grab(XK_v));
}

}  // namespace

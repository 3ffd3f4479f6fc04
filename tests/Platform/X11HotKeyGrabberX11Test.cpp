// The hot key's grabber against a real X server, used the way the panel uses
// it: a window of ours takes the keyboard at the press that opens it and lets
// it go at the press that closes it, while that key is still down, so the
// key's release goes to some other window. Keys are typed through XTest.

#include "Platform/X11HotKeyGrabber.h"
#include "Platform/X11KeyboardFocus.h"
#include "support/KeyPressesSeen.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

// Last: Xlib's macros would clash with the headers above.
#include "support/XTestKeyboard.h"

#include <initializer_list>

namespace corvantile::test {
namespace {

constexpr int kDeadlineMs = 5000;

Display* toolkitDisplay() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Stands in for the panel: opens at the hot key by taking the keyboard for a
// window of ours, closes at the next one by letting it go. Like the program,
// it hears of a press through a queued call, after the X event was handled.
class PanelStandIn {
public:
    explicit PanelStandIn(X11HotKeyGrabber& grabber) {
        m_window.resize(240, 120);
        m_window.show();
        m_shown = QTest::qWaitForWindowExposed(&m_window, kDeadlineMs);
        QObject::connect(
            &grabber, &X11HotKeyGrabber::activated, &m_window, [this] { toggle(); },
            Qt::QueuedConnection);
    }
    ~PanelStandIn() { X11KeyboardFocus::release(); }
    PanelStandIn(const PanelStandIn&) = delete;
    PanelStandIn& operator=(const PanelStandIn&) = delete;

    bool isShown() const { return m_shown; }
    bool isOpen() const { return X11KeyboardFocus::grabWindow() == m_window.winId(); }
    int toggles() const { return m_toggles; }

private:
    void toggle() {
        ++m_toggles;
        if (isOpen())
            X11KeyboardFocus::release();
        else
            X11KeyboardFocus::take(m_window.winId());
    }

    QWidget m_window;
    bool m_shown = false;
    int m_toggles = 0;
};

class X11HotKeyGrabberX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11() || !toolkitDisplay()) GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(keyboard.isOpen());
        for (X11HotKeyGrabber* grabber : {&hotKey, &sentinel}) ASSERT_TRUE(grabber->install());
        ASSERT_EQ(hotKey.grab(XK_v, Qt::ControlModifier | Qt::ShiftModifier),
                  X11HotKeyGrabber::GrabResult::grabbed);
        ASSERT_EQ(sentinel.grab(XK_b, Qt::ControlModifier | Qt::ShiftModifier),
                  X11HotKeyGrabber::GrabResult::grabbed);
        QObject::connect(
            &sentinel, &X11HotKeyGrabber::activated, qApp, [this] { ++sentinelPresses; },
            Qt::QueuedConnection);
        ASSERT_TRUE(panel.isShown());
    }
    // No key stays down for the tests after this one, whatever failed.
    void TearDown() override { keyboard.up({XK_b, XK_v, XK_Shift_L, XK_Control_L}); }

    // Types Ctrl+Shift+B and waits until its press has come through: every
    // key typed before it has been handled, and so have the calls queued for
    // it. Only while the panel is settled: a key that reaches the panel's
    // window after the panel let the keyboard go is nobody's.
    void flushKeys() {
        const int before = sentinelPresses;
        keyboard.down({XK_Control_L, XK_Shift_L, XK_b});
        keyboard.up({XK_b, XK_Shift_L, XK_Control_L});
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelPresses > before; }, kDeadlineMs))
            << "the sentinel key never came through";
    }

    // Presses Ctrl+Shift+V and keeps V down until the panel has toggled and
    // its keyboard grab, taken or let go, is on the server; then lets the
    // keys up. When the panel has just let the keyboard go, V's release goes
    // to another window, as it does for a user closing it. False when the
    // press toggled nothing.
    bool pressHotKey() {
        const int toggled = panel.toggles() + 1;
        keyboard.down({XK_Control_L, XK_Shift_L, XK_v});
        const bool seen = QTest::qWaitFor([&] { return panel.toggles() >= toggled; }, kDeadlineMs);
        XSync(toolkitDisplay(), False);
        keyboard.up({XK_v, XK_Shift_L, XK_Control_L});
        return seen;
    }

    XTestKeyboard keyboard;
    X11HotKeyGrabber hotKey;
    X11HotKeyGrabber sentinel;
    PanelStandIn panel{hotKey};
    int sentinelPresses = 0;
};

// Open, close, and press again after a short while, as users do when they
// closed the panel too soon: every press toggles, also one that comes before
// the server would begin repeating a held key.
TEST_F(X11HotKeyGrabberX11, everyPressTogglesThePanelHoweverSoonItFollows) {
    struct Case {
        int gapMs;  // between one press and the next, as the user leaves it
        int presses;
    };
    const Case cases[] = {{50, 3}, {300, 3}, {600, 3}, {150, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presses << " presses " << c.gapMs << " ms apart");
        const int togglesBefore = panel.toggles();
        const bool openBefore = panel.isOpen();
        QElapsedTimer sincePress;
        for (int press = 1; press <= c.presses; ++press) {
            const qint64 gap = press == 1 ? 0 : sincePress.elapsed();
            if (press > 1 && gap < c.gapMs) QTest::qWait(int(c.gapMs - gap));
            const qint64 actualGap = press == 1 ? 0 : sincePress.elapsed();
            sincePress.start();
            if (!pressHotKey()) {
                ADD_FAILURE() << "press " << press << ", " << actualGap
                              << " ms after the one before, was lost";
                break;
            }
            EXPECT_EQ(panel.isOpen(), openBefore != (press % 2 == 1));
        }
        flushKeys();
        EXPECT_LE(panel.toggles(), togglesBefore + c.presses) << "a press toggled twice";
    }
}

// A key held down repeats on the server; the panel opens or closes once, and
// the repeats reach us through the panel's keyboard grab or, once it let the
// keyboard go, through the hot key's own grab.
TEST_F(X11HotKeyGrabberX11, aHeldKeyTogglesThePanelOnce) {
    struct Case {
        const char* name;
        bool startOpen;
    };
    const Case cases[] = {{"held to open", false}, {"held to close", true}};
    KeyPressesSeen vPresses(hotKey.grabbedKeyCode());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (panel.isOpen() != c.startOpen) {
            ASSERT_TRUE(pressHotKey());
        }
        flushKeys();
        ASSERT_EQ(panel.isOpen(), c.startOpen);
        const int togglesBefore = panel.toggles();

        const int pressesBefore = vPresses.count;
        keyboard.down({XK_Control_L, XK_Shift_L, XK_v});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return vPresses.count >= pressesBefore + 4; }, kDeadlineMs))
            << "the server did not repeat the key";
        keyboard.up({XK_v, XK_Shift_L, XK_Control_L});
        flushKeys();

        EXPECT_EQ(panel.toggles(), togglesBefore + 1);
        EXPECT_EQ(panel.isOpen(), !c.startOpen);
    }
}

}  // namespace
}  // namespace corvantile::test

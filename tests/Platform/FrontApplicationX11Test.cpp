/*
 * Checks FrontApplicationX11 against a live X server, using FakeX11Peer helper windows opened with
 * a given class name. The shared object reports the active window, names the front application by
 * that window's class through bundleIdentifier, and gives focus to a window through
 * activateWindow. Focus changes arrive asynchronously, so each check waits up to three seconds for
 * the expected active window before reading anything.
 */
#include "Platform/FrontApplicationX11.h"

#include "support/FakeX11Peer.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace corvantile::front_application_x11_test {
namespace {

using test::FakeX11Peer;

class FrontApplicationX11Test : public ::testing::Test {
protected:
    // create returns null when no display can be reached; each test then fails in SetUp with this
    // message instead of failing on its calls.
    void SetUp() override {
        front = FrontApplicationX11::create();
        ASSERT_NE(front, nullptr) << "no X server on DISPLAY";
    }

    // Polls activeWindow until it equals the peer's window or three seconds pass, and returns
    // whether it matched.
    bool becomesActive(const FakeX11Peer& peer) {
        return QTest::qWaitFor([&] { return front->activeWindow() == peer.windowId(); }, 3000);
    }

    std::shared_ptr<FrontApplicationX11> front;
};

TEST_F(FrontApplicationX11Test, IdentityIsTheClassOfTheActiveWindow) {
    FakeX11Peer editor;
    ASSERT_TRUE(editor.start(FakeX11Peer::Role::window, "CorvantileEditor"));
    ASSERT_TRUE(becomesActive(editor));
    EXPECT_EQ(front->bundleIdentifier(), QStringLiteral("CorvantileEditor"));

    FakeX11Peer browser;
    ASSERT_TRUE(browser.start(FakeX11Peer::Role::window, "CorvantileBrowser"));
    ASSERT_TRUE(becomesActive(browser));
    EXPECT_EQ(front->bundleIdentifier(), QStringLiteral("CorvantileBrowser"));
}

// Both peers record what they receive. focusedBefore is passed to waitForLine so that the
// "focused" line must come from after the count, not from an earlier focus.
TEST_F(FrontApplicationX11Test, ActivatingHandsTheFocusBack) {
    FakeX11Peer first;
    ASSERT_TRUE(first.start(FakeX11Peer::Role::keyRecorder, "CorvantileFirst"));
    FakeX11Peer second;
    ASSERT_TRUE(second.start(FakeX11Peer::Role::keyRecorder, "CorvantileSecond"));
    ASSERT_TRUE(becomesActive(second));

    const int focusedBefore = first.lines().size();
    ASSERT_TRUE(front->activateWindow(first.windowId()));
    EXPECT_TRUE(becomesActive(first));
    EXPECT_GE(first.waitForLine("focused", 3000, focusedBefore), 0);
    EXPECT_EQ(front->bundleIdentifier(), QStringLiteral("CorvantileFirst"));
}

// A window belonging to the test's own process yields no identity at all. Bringing the editor back
// to the front restores its class.
TEST_F(FrontApplicationX11Test, AWindowOfThisProgramIsNobodysSource) {
    FakeX11Peer editor;
    ASSERT_TRUE(editor.start(FakeX11Peer::Role::window, "CorvantileEditor"));
    ASSERT_TRUE(becomesActive(editor));

    QWidget own;
    own.setWindowTitle(QStringLiteral("own"));
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    ASSERT_TRUE(front->activateWindow(own.winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return front->activeWindow() == own.winId(); }, 3000));
    EXPECT_EQ(front->bundleIdentifier(), std::nullopt);

    // Another application in front again: its class, as before.
    ASSERT_TRUE(front->activateWindow(editor.windowId()));
    ASSERT_TRUE(becomesActive(editor));
    EXPECT_EQ(front->bundleIdentifier(), QStringLiteral("CorvantileEditor"));
}

// After the peer stops, bundleIdentifier stops returning its class within three seconds, without
// the process ending. activateWindow on the vanished id still returns true. activeWindow is called
// only to show the process survives the call, and window id 0 is refused.
TEST_F(FrontApplicationX11Test, WindowThatIsGoneHasNoIdentity) {
    FakeX11Peer peer;
    ASSERT_TRUE(peer.start(FakeX11Peer::Role::window, "CorvantileGone"));
    ASSERT_TRUE(becomesActive(peer));
    const quint64 gone = peer.windowId();
    peer.stop();
    // Asking about a window that vanished is an X error, which must not end
    // the process; it simply has no identity.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return front->bundleIdentifier() !=
                   std::optional<QString>(QStringLiteral("CorvantileGone"));
        },
        3000));
    // Asking the focus for it is harmless too.
    EXPECT_TRUE(front->activateWindow(gone));
    front->activeWindow();
    EXPECT_FALSE(front->activateWindow(0));
}

}  // namespace
}  // namespace corvantile::front_application_x11_test

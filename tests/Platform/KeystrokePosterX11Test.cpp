// The paste keystroke reaches the window that has the keyboard focus, in
// another process.
#include "Platform/AccessibilityTrust.h"
#include "Platform/Clock.h"
#include "Platform/KeystrokePoster.h"
#include "Platform/KeystrokePosterXTest.h"
#include "Services/KeyboardSimulator.h"
#include "support/FakeX11Peer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/X.h>

#include <optional>

namespace corvantile::keystroke_poster_x11_test {
namespace {

using test::FakeX11Peer;

// "key v <state>" with the Control bit in the state.
bool isControlV(const QString& line) {
    const QStringList parts = line.split(' ');
    return parts.size() == 3 && parts[0] == "key" && parts[1] == "v" &&
           (parts[2].toUInt() & ControlMask);
}

int countControlV(const QStringList& lines) {
    return int(std::count_if(lines.begin(), lines.end(), isControlV));
}

TEST(KeystrokePosterX11Test, TrustedWhenXTestIsThere) {
    EXPECT_TRUE(AccessibilityTrust::isProcessTrusted());
    EXPECT_TRUE(AccessibilityTrust::requestTrust());
}

TEST(KeystrokePosterX11Test, ControlVReachesTheFocusedWindowOfAnotherProcess) {
    FakeX11Peer recorder;
    ASSERT_TRUE(recorder.start(FakeX11Peer::Role::keyRecorder, "CorvantileKeys"));
    KeystrokePosterXTest poster;
    ASSERT_TRUE(poster.postPasteKeystroke());

    const int line = recorder.waitForLine("key v ", 3000);
    ASSERT_GE(line, 0) << recorder.lines().join(" | ").toStdString();
    EXPECT_TRUE(isControlV(recorder.lines()[line])) << recorder.lines()[line].toStdString();
    // The poster had the server process its keys before it returned: a key
    // typed now arrives after any second Ctrl+V it could have sent.
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "z"}), 0);
    ASSERT_GE(recorder.waitForLine("key z ", 3000, line), 0);
    EXPECT_EQ(countControlV(recorder.lines()), 1);
}

TEST(KeystrokePosterX11Test, DelayedPasteArrivesAfterTheDelay) {
    FakeX11Peer recorder;
    ASSERT_TRUE(recorder.start(FakeX11Peer::Role::keyRecorder, "CorvantileKeys"));
    QElapsedTimer elapsed;
    elapsed.start();
    KeyboardSimulator::simulatePasteWithDelay();
    // What has arrived a little before the delay ends, looked at on the same
    // clock while the test waits for the keystroke itself.
    std::optional<int> beforeTheDelay;
    QObject lookingBefore;
    Clock::system().singleShot(KeyboardSimulator::pasteDelayMs - 100, &lookingBefore,
                               [&] { beforeTheDelay = countControlV(recorder.lines()); });

    ASSERT_GE(recorder.waitForLine("key v ", 3000), 0);
    ASSERT_TRUE(beforeTheDelay.has_value());
    EXPECT_EQ(*beforeTheDelay, 0);
    EXPECT_GE(elapsed.elapsed(), KeyboardSimulator::pasteDelayMs);
    EXPECT_EQ(countControlV(recorder.lines()), 1);
}

}  // namespace
}  // namespace corvantile::keystroke_poster_x11_test

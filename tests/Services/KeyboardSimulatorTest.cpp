/*
 * Checks that simulatePasteWithDelay posts one paste keystroke through the poster only when the
 * manual clock reaches pasteDelayMs, and never again afterwards. Two requests to a poster that
 * reports failure are still each posted once, and no timer is left pending.
 */
#include "Services/KeyboardSimulator.h"

#include "Platform/Clock.h"
#include "support/FakeKeystrokePoster.h"

#include <gtest/gtest.h>

namespace corvantile::keyboard_simulator_test {
namespace {

TEST(KeyboardSimulatorTest, PostsThePasteKeystrokeOnce300msLater) {
    ManualClock clock;
    auto poster = std::make_shared<test::FakeKeystrokePoster>();
    KeyboardSimulator::simulatePasteWithDelay(clock, poster);
    EXPECT_EQ(poster->postedCount(), 0);

    // One millisecond short of the delay nothing is posted; the last millisecond fires it.
    clock.advance(KeyboardSimulator::pasteDelayMs - 1);
    EXPECT_EQ(poster->postedCount(), 0);
    clock.advance(1);
    EXPECT_EQ(poster->postedCount(), 1);
    clock.advance(10'000);
    EXPECT_EQ(poster->postedCount(), 1);
}

TEST(KeyboardSimulatorTest, AKeystrokeThatCannotBePostedIsDropped) {
    ManualClock clock;
    auto poster = std::make_shared<test::FakeKeystrokePoster>();
    poster->setSucceeds(false);
    KeyboardSimulator::simulatePasteWithDelay(clock, poster);
    KeyboardSimulator::simulatePasteWithDelay(clock, poster);
    clock.advance(KeyboardSimulator::pasteDelayMs);
    EXPECT_EQ(poster->postedCount(), 2);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

}  // namespace
}  // namespace corvantile::keyboard_simulator_test

/*
 * Checks ContinuousClock, whose now is the wall time at its creation plus how far the given
 * continuous-time source has moved since. Its timers fire once that continuous time reaches their
 * deadline, not merely when an event-loop timer runs out. recheckDeadlines, called after a wake,
 * fires what fell due on a later event-loop turn. A cancel, a destroyed context or a destroyed
 * clock keeps a timer from firing. The real boot-time source is checked against the monotonic
 * clock, and SystemWakeWatcher is checked to report only waking.
 */
#include "Platform/ContinuousClock.h"
#include "Platform/SystemWakeWatcher.h"
#include "support/RealTimerWitness.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using namespace corvantile;
using corvantile::test::passRealTimersDueWithin;

namespace {

// The continuous time is moved by hand, so a "suspend" is a jump that no
// event-loop timer sees.
class ContinuousClockTest : public ::testing::Test {
protected:
    // Starts well above zero: only its changes count, since nowMs adds them to the wall time taken
    // at creation.
    std::atomic<qint64> bootTime{5'000'000};
    ContinuousClock clock{[this] { return bootTime.load(); }};
    int fired = 0;
};

TEST_F(ContinuousClockTest, NowIsWallTimeAtCreationPlusContinuousTime) {
    const qint64 start = clock.nowMs();
    EXPECT_LE(std::abs(start - QDateTime::currentMSecsSinceEpoch()), 5000);
    // Two hours of continuous time, as a suspend would add, move now by exactly that much.
    bootTime += 7'200'000;
    EXPECT_EQ(clock.nowMs(), start + 7'200'000);
}

TEST_F(ContinuousClockTest, AWakeFiresWhatFellDueWhileAsleepOnceAndOnALaterTurn) {
    clock.singleShot(3'600'000, nullptr, [this] { ++fired; });
    clock.singleShot(7'200'000, nullptr, [this] { ++fired; });

    // An hour passes that no event-loop timer sees, so only the first deadline is due.
    bootTime += 3'600'000;
    clock.recheckDeadlines();
    EXPECT_EQ(fired, 0) << "never inside the wake handler";
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 2000));

    clock.recheckDeadlines();
    // A delay fired by the re-check would have run on its next turn.
    ASSERT_TRUE(passRealTimersDueWithin(0));
    EXPECT_EQ(fired, 1) << "the second hour has not passed";
}

TEST_F(ContinuousClockTest, ATimerThatFiresBeforeTheContinuousDeadlineWaitsForTheRest) {
    clock.singleShot(30, nullptr, [this] { ++fired; });
    // The event-loop timer runs out, but the continuous time has not moved.
    ASSERT_TRUE(passRealTimersDueWithin(30));
    EXPECT_EQ(fired, 0);
    // Once the continuous time catches up, the timer that was left waiting fires.
    bootTime += 30;
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 2000));
}

TEST_F(ContinuousClockTest, CancelledOrContextlessTimersNeverFire) {
    const auto cancelled = clock.singleShot(0, nullptr, [this] { ++fired; });
    clock.cancel(cancelled);
    auto context = std::make_unique<QObject>();
    clock.singleShot(10, context.get(), [this] { ++fired; });
    context.reset();

    // Both would be due by now, so only the cancel and the gone context keep them from firing.
    bootTime += 100;
    clock.recheckDeadlines();
    ASSERT_TRUE(passRealTimersDueWithin(10));
    EXPECT_EQ(fired, 0);
}

TEST_F(ContinuousClockTest, TheClockCanGoWhileTimersWait) {
    {
        // Destroyed at the end of the block while its zero-delay timer is still waiting.
        ContinuousClock shortLived([this] { return bootTime.load(); });
        shortLived.singleShot(0, nullptr, [this] { ++fired; });
    }
    ASSERT_TRUE(passRealTimersDueWithin(0));
    EXPECT_EQ(fired, 0);
}

TEST(ContinuousClockSource, BootTimeNeverRunsBehindTheMonotonicClock) {
    timespec monotonic{};
    // Read first, so a boot time read afterwards must be at least as large even if both clocks
    // counted the same time.
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const qint64 monotonicMs = qint64(monotonic.tv_sec) * 1000 + monotonic.tv_nsec / 1'000'000;
    EXPECT_GE(ContinuousClock::bootTimeMs(), monotonicMs);
}

TEST(SystemWakeWatcher, ReportsOnlyTheWakeHalfOfPrepareForSleep) {
    SystemWakeWatcher watcher;
    QSignalSpy woke(&watcher, &SystemWakeWatcher::didWake);
    // Called by name through the meta-object, as a bus signal would reach it; true is the
    // going-to-sleep half.
    QMetaObject::invokeMethod(&watcher, "onPrepareForSleep", Q_ARG(bool, true));
    EXPECT_EQ(woke.count(), 0);
    QMetaObject::invokeMethod(&watcher, "onPrepareForSleep", Q_ARG(bool, false));
    EXPECT_EQ(woke.count(), 1);
}

}  // namespace

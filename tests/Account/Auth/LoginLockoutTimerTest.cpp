/*
 * Tests a login lockout that applies to one normalized address for 900 seconds. The lockout is
 * stored in user defaults under its key, with the wall clock and the uptime at its start, and it
 * is counted down on uptime alone. The fixture gives each timer a manual wall clock and an uptime
 * that the test sets. pass() moves both together, so the countdown ticks fire on the manual clock
 * while the remaining time follows the uptime.
 */
#include "Account/Auth/LoginLockoutTimer.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

using namespace corvantile;
using corvantile::test::TempDir;

namespace {

const QString kKey = LoginLockoutTimer::key;

class LoginLockoutTimerTest : public ::testing::Test {
protected:
    std::unique_ptr<LoginLockoutTimer> makeTimer() {
        // The lambda reads `uptime` through `this`, so later changes to it reach timers already
        // made.
        return std::make_unique<LoginLockoutTimer>(defaults, clock, [this] { return uptime; });
    }
    // Time passes on both the wall clock and the uptime.
    void pass(double seconds) {
        uptime += seconds;
        clock.advance(qint64(seconds * 1000));
    }

    TempDir dir;
    UserDefaults defaults{dir.filePath("defaults.ini")};
    ManualClock clock;
    double uptime = 5000;
};

TEST_F(LoginLockoutTimerTest, ALockoutIsStoredAndAppliesToItsAddressForNineHundredSeconds) {
    auto timer = makeTimer();
    EXPECT_EQ(timer->remainingSeconds(), 0);
    const qint64 wallStart = clock.nowMs();
    // The address is stored trimmed and lowercased, next to the wall time and the fixture's
    // starting uptime of 5000.
    timer->start("  Locked@Example.com\n");

    const auto stored = LoginLockoutTimer::LockState::decoded(defaults.dataValue(kKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (LoginLockoutTimer::LockState{"locked@example.com", wallStart, 5000}));
    EXPECT_EQ(timer->remainingSeconds(), 900);
    EXPECT_TRUE(timer->isCounting());

    struct Case {
        double elapsed;
        const char* address;
        bool locked;
    };
    // Elapsed time counts from uptime 5000. At 899 the address is still locked and at 900 it is
    // not, so the lockout ends at exactly 900 s. Another address is never locked.
    const Case cases[] = {
        {0, " LOCKED@example.com", true},    {899, "locked@example.com", true},
        {899, "other@example.com", false},   {900, "locked@example.com", false},
        {1500, "locked@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        // Only the uptime moves here, so no tick fires; isLocked reads the uptime itself.
        uptime = 5000 + c.elapsed;
        EXPECT_EQ(timer->isLocked(c.address), c.locked) << c.address;
    }
}

TEST_F(LoginLockoutTimerTest, TheCountFallsEachSecondAndTheLastTickRemovesTheLockout) {
    auto timer = makeTimer();
    timer->start("a@example.com");
    QSignalSpy published(timer.get(), &LoginLockoutTimer::remainingSecondsChanged);

    // Each pass(1) moves the clock 1000 ms and fires one tick, so two passes give two published
    // changes.
    pass(1);
    EXPECT_EQ(timer->remainingSeconds(), 899);
    pass(1);
    EXPECT_EQ(timer->remainingSeconds(), 898);
    EXPECT_EQ(published.count(), 2);
    // The wall clock does not count: only the uptime does.
    clock.advance(60'000);
    EXPECT_EQ(timer->remainingSeconds(), 898);

    // The last of the 898 ticks reaches zero, which stops the count and removes the stored key.
    for (int i = 0; i < 898; ++i) pass(1);
    EXPECT_EQ(timer->remainingSeconds(), 0);
    EXPECT_FALSE(timer->isCounting());
    EXPECT_FALSE(defaults.contains(kKey));
    EXPECT_FALSE(timer->isLocked("a@example.com"));
}

TEST_F(LoginLockoutTimerTest, HalfASecondLeftShowsZeroAndTheNextTickEndsIt) {
    // Started 899.5 s of uptime ago, so 0.5 s is left. It shows as 0, yet the address stays locked
    // until the next tick.
    const LoginLockoutTimer::LockState state{"a@example.com", clock.nowMs(), uptime - 899.5};
    defaults.setValue(kKey, state.encoded());

    auto timer = makeTimer();  // resumes
    EXPECT_TRUE(timer->isCounting());
    EXPECT_EQ(timer->remainingSeconds(), 0);
    EXPECT_TRUE(timer->isLocked("a@example.com"));

    pass(1);
    EXPECT_FALSE(timer->isCounting());
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(LoginLockoutTimerTest, CreationResumesOrRemovesAStoredLockout) {
    struct Case {
        const char* label;
        std::optional<QByteArray> stored;
        bool counting;
        qint64 remaining;
        bool kept;
    };
    // A negative startedAgo puts the start after the current uptime, as if the machine restarted
    // and its uptime began again.
    const auto lock = [this](double startedAgo) {
        return LoginLockoutTimer::LockState{"a@example.com", clock.nowMs(), uptime - startedAgo}
            .encoded();
    };
    // Started 100 s ago leaves 800. A lockout that is over, or from before a restart, is removed.
    // A record without its uptime, and one that is not JSON, are kept but never counted.
    const Case cases[] = {
        {"started 100 s ago", lock(100), true, 800, true},
        {"over", lock(900), false, 0, false},
        {"the machine restarted since", lock(-10), false, 0, false},
        {"a record without its uptime",
         QByteArray(R"({"email":"a@example.com","wallClockStart":1})"), false, 0, true},
        {"not JSON", QByteArray("lockout"), false, 0, true},
        {"nothing", std::nullopt, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared on each pass, since the previous case's timer may have left its record.
        defaults.remove(kKey);
        if (c.stored) defaults.setValue(kKey, *c.stored);
        auto timer = makeTimer();
        EXPECT_EQ(timer->isCounting(), c.counting);
        EXPECT_EQ(timer->remainingSeconds(), c.remaining);
        EXPECT_EQ(defaults.contains(kKey), c.kept);
        EXPECT_FALSE(timer->isLocked("b@example.com"));
    }
}

TEST_F(LoginLockoutTimerTest, ASecondAddressReplacesTheFirstAndResetEndsEverything) {
    auto timer = makeTimer();
    timer->start("first@example.com");
    pass(10);
    timer->start("second@example.com");
    EXPECT_FALSE(timer->isLocked("first@example.com"));
    EXPECT_TRUE(timer->isLocked("second@example.com"));
    EXPECT_EQ(timer->remainingSeconds(), 900);
    // One pending timer shows that the second start replaced the countdown instead of adding
    // another.
    EXPECT_EQ(clock.pendingTimers(), 1);  // one countdown

    // Outlives the form: a new timer finds it.
    pass(100);
    // The second start was 100 s ago, so a new timer reading the same defaults finds 900 − 100 =
    // 800.
    EXPECT_EQ(makeTimer()->remainingSeconds(), 800);

    timer->reset();
    EXPECT_EQ(timer->remainingSeconds(), 0);
    EXPECT_FALSE(timer->isCounting());
    EXPECT_FALSE(timer->isLocked("second@example.com"));
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST(LoginLockoutTimerUptimeTest, TheSystemUptimeMovesForwardInSeconds) {
    // This is the real uptime, so only that it is positive and does not go back is checked.
    const double first = LoginLockoutTimer::systemUptimeSeconds();
    const double second = LoginLockoutTimer::systemUptimeSeconds();
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
}

}  // namespace

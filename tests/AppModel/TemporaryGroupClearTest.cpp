// Emptying the temporary group: the confirmation and the password prompt
// before it, and one run with its delay, its exclusiveness and its time limit.
#include "AppModel/TemporaryGroupClear.h"
#include "Platform/Clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

class TemporaryGroupClearTest : public ::testing::Test {
protected:
    ManualClock clock;
    int clears = 0;
    std::function<void()> onClear = [this] { ++clears; };
    // The run calls onClear through this lambda and does not hold a copy of it, so a test that
    // reassigns onClear (as the time-limit case does) changes what the clear does. clock and
    // onClear are declared above run, so both exist before run is built.
    TemporaryGroupClear run{clock, [this] { onClear(); }};
    // The spies are created once run exists, so they count every emission from the start of each
    // test.
    QSignalSpy finished{&run, &TemporaryGroupClear::finished};
    QSignalSpy timedOut{&run, &TemporaryGroupClear::timedOut};
};

TEST_F(TemporaryGroupClearTest, TheClearRuns50msAfterTheStartAndOneRunAtATime) {
    run.execute();
    EXPECT_TRUE(run.isClearing());
    EXPECT_TRUE(run.hasTimeout());
    // This second start does not add a clear: at 50 ms clears is 1, not 2.
    run.execute();  // a second start while the first runs
    // 49 ms then 1 ms shows that the clear fires at exactly 50 ms after execute.
    clock.advance(49);
    EXPECT_EQ(clears, 0);
    clock.advance(1);
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(run.isClearing());
    EXPECT_FALSE(run.hasTimeout());
    EXPECT_EQ(finished.count(), 1);
    // 20,000 ms after the finish, no late clear or timeout comes, because the finished run dropped
    // its time limit.
    clock.advance(20'000);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(timedOut.count(), 0);
}

TEST_F(TemporaryGroupClearTest, ARunWhoseFlagWasClearedClearsNothing) {
    run.execute();
    // What an account switch does.
    run.cancelTimeout();
    // With the flag down, the pending 50 ms step runs but neither clears nor emits finished.
    run.setClearing(false);
    clock.advance(10'000);
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(timedOut.count(), 0);
}

TEST_F(TemporaryGroupClearTest, ARunNotFinishedAfter10SecondsIsGivenUp) {
    // A clear that is still busy when the limit passes.
    onClear = [this] {
        ++clears;
        // The clock passes the 10 s limit while the clear is still inside onClear. timedOut fires
        // once, and by then isClearing already reads false.
        clock.advance(10'000);
    };
    QList<bool> clearingWhenTimedOut;
    QObject::connect(&run, &TemporaryGroupClear::timedOut,
                     [&] { clearingWhenTimedOut << run.isClearing(); });
    run.execute();
    clock.advance(50);
    EXPECT_EQ(timedOut.count(), 1);
    EXPECT_EQ(clearingWhenTimedOut, QList<bool>{false});
    EXPECT_FALSE(run.isClearing());
}

TEST_F(TemporaryGroupClearTest, AConfirmationOpensThePromptOrStartsARunButNeverDuringOne) {
    struct Case {
        const char* name;
        bool running;
        bool passwordNeeded;
        bool confirming;     // afterwards
        bool needsPassword;  // afterwards
        int clears;          // after 50 ms
    };
    const Case cases[] = {
        {"unlocked", false, false, false, false, 1},
        {"locked", false, true, false, true, 0},
        {"whileRunning", true, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clears = 0;
        // The reset, then 10,000 ms, runs out any timer left by the previous case. Zeroing clears
        // a second time discards anything those timers added.
        run.reset();
        clock.advance(10'000);
        clears = 0;
        run.setConfirming(true);
        if (c.running) run.execute();
        // The spy is made after setConfirming and execute, so it counts only the change that
        // confirm makes.
        QSignalSpy confirming(&run, &TemporaryGroupClear::confirmingChanged);
        run.confirm(c.passwordNeeded);
        EXPECT_EQ(run.isConfirming(), c.confirming);
        EXPECT_EQ(confirming.count(), c.confirming ? 0 : 1);
        EXPECT_EQ(run.needsPassword(), c.needsPassword);
        clock.advance(50);
        EXPECT_EQ(clears, c.clears);
    }
}

TEST_F(TemporaryGroupClearTest, AResetClosesEverythingAndNotifiesOnlyWhatChanged) {
    // needsPassword and clearing start raised, and confirming starts lowered. So the reset emits
    // one change each for the first two and none for confirming.
    run.setNeedsPassword(true);
    run.execute();
    QSignalSpy confirming(&run, &TemporaryGroupClear::confirmingChanged);
    QSignalSpy needsPassword(&run, &TemporaryGroupClear::needsPasswordChanged);
    QSignalSpy clearing(&run, &TemporaryGroupClear::clearingChanged);
    run.reset();
    EXPECT_EQ(confirming.count(), 0);
    EXPECT_EQ(needsPassword.count(), 1);
    EXPECT_EQ(clearing.count(), 1);
    EXPECT_FALSE(run.hasTimeout());
    clock.advance(10'000);
    EXPECT_EQ(clears, 0) << "the run started before the reset clears nothing";
}

}  // namespace

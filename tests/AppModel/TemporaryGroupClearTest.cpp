// One run emptying the temporary group: its delay, its exclusiveness and its
// time limit.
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
    TemporaryGroupClear run{clock, [this] { onClear(); }};
    QSignalSpy finished{&run, &TemporaryGroupClear::finished};
    QSignalSpy timedOut{&run, &TemporaryGroupClear::timedOut};
};

TEST_F(TemporaryGroupClearTest, TheClearRuns50msAfterTheStartAndOneRunAtATime) {
    run.execute();
    EXPECT_TRUE(run.isClearing());
    EXPECT_TRUE(run.hasTimeout());
    run.execute();  // a second start while the first runs
    clock.advance(49);
    EXPECT_EQ(clears, 0);
    clock.advance(1);
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(run.isClearing());
    EXPECT_FALSE(run.hasTimeout());
    EXPECT_EQ(finished.count(), 1);
    clock.advance(20'000);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(timedOut.count(), 0);
}

TEST_F(TemporaryGroupClearTest, ARunWhoseFlagWasClearedClearsNothing) {
    run.execute();
    // What an account switch does.
    run.cancelTimeout();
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

}  // namespace

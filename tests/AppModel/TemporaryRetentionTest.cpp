// When the temporary group's limits are applied: at launch, on panel
// openings at most every 30 seconds, and an hour after the panel closed.
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/TemporaryRetention.h"
#include "Platform/ContinuousClock.h"
#include "support/AwaitTask.h"

#include <QSignalSpy>

#include <atomic>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class TemporaryRetentionTest : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        makeStore();
        // A small temporary group whose items live a day.
        store->setMaximumHistoryCount(3);
    }

    // Runs of the limits so far: each run applies the age limit once.
    int runs() const { return persistence->calls("deleteItemsOlderThan"); }

    // A run writes on the store's item writer and counts on a worker: waits
    // until every run started has ended, then runs what they queued.
    bool cleanUpsEnded() {
        const bool ended = waitFor([this] { return !store->isEnforcingTemporaryLimits(); });
        drainEvents();
        return ended;
    }

    ManualClock continuousClock;
    TemporaryRetentionLevel level = TemporaryRetentionLevel::day(1);
};

TEST_F(TemporaryRetentionTest, OpeningsApplyTheLimitsAtMostEveryThirtySeconds) {
    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    EXPECT_EQ(retention.lastEnforceTemporaryLimitsAt(), std::nullopt);

    // The first opening always runs.
    EXPECT_TRUE(retention.applyIfDue());
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(retention.lastEnforceTemporaryLimitsAt(), clock.nowMs());

    clock.advance(29'900);
    EXPECT_FALSE(retention.applyIfDue());
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 1);

    clock.advance(100);  // exactly 30 s after the last run
    EXPECT_TRUE(retention.applyIfDue());
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(persistence->calls("enforceLimit"), 2);
}

TEST_F(TemporaryRetentionTest, ARunRemovesExpiredAndSurplusItemsAndRecounts) {
    const qint64 dayMs = 86'400'000;
    clock.setNow(clock.nowMs() - 2 * dayMs);
    seedItems(2, temp(), userA, "expired");  // older than a day
    clock.setNow(clock.nowMs() + 2 * dayMs);
    seedItems(5, temp(), userA, "fresh");  // three of them fit the count limit
    store->loadFirstPage();
    ASSERT_EQ(store->totalFilteredCount(), 7);

    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    awaitTask(retention.apply(level));

    EXPECT_EQ(store->totalFilteredCount(), 3);
    EXPECT_EQ(store->visibleItems().size(), 3u);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 3);
}

TEST_F(TemporaryRetentionTest, TheCleanUpAfterClosingRunsOnceAfterAnHour) {
    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    retention.scheduleDelayedCleanup();
    EXPECT_TRUE(retention.hasDelayedCleanup());

    continuousClock.advance(3'599'999);
    EXPECT_EQ(runs(), 0);
    // The level in force when it runs counts, not the one at closing.
    level = TemporaryRetentionLevel::forever_();
    continuousClock.advance(1);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), 1);
    EXPECT_EQ(runs(), 0) << "forever has no age limit";
    EXPECT_FALSE(retention.hasDelayedCleanup());

    continuousClock.advance(10 * 3'600'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(persistence->calls("enforceLimit"), 1);
}

TEST_F(TemporaryRetentionTest, ReopeningOrClosingAgainReplacesTheCleanUp) {
    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    retention.scheduleDelayedCleanup();
    continuousClock.advance(600'000);
    retention.cancelDelayedCleanup();  // the panel opened ten minutes later
    continuousClock.advance(3 * 3'600'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 0);

    retention.scheduleDelayedCleanup();
    continuousClock.advance(1'800'000);
    retention.scheduleDelayedCleanup();  // closed again: the hour starts anew
    continuousClock.advance(1'800'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 0);
    continuousClock.advance(1'800'000);
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(continuousClock.pendingTimers(), 0);
}

TEST_F(TemporaryRetentionTest, TheHourCountsTimeAsleep) {
    // Continuous time the test moves by hand, as a suspend would.
    std::atomic<qint64> bootTime{1'000'000};
    ContinuousClock continuous([&bootTime] { return bootTime.load(); });
    TemporaryRetention retention(*store, clock, continuous, [this] { return level; });

    retention.scheduleDelayedCleanup();
    bootTime += 3'600'000;  // slept through the hour: no event-loop timer fired
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 0);

    continuous.recheckDeadlines();  // the wake
    EXPECT_TRUE(QTest::qWaitFor([this] { return runs() == 1; }, 2000));
    EXPECT_FALSE(retention.hasDelayedCleanup());

    continuous.recheckDeadlines();
    ASSERT_TRUE(cleanUpsEnded());
    EXPECT_EQ(runs(), 1);
}

TEST_F(TemporaryRetentionTest, TheLaunchRunLoadsTheFirstPageThenAppliesTheLevelReadAtStart) {
    seedItems(5, temp());
    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    QSignalSpy finished(&retention, &TemporaryRetention::launchTaskFinished);

    retention.startLaunchTask(TemporaryRetentionLevel::forever_());
    EXPECT_TRUE(retention.hasLaunchTask());
    ASSERT_TRUE(finished.wait(5000));

    EXPECT_FALSE(retention.hasLaunchTask());
    EXPECT_EQ(persistence->calls("fetchItemsAsync"), 1);
    EXPECT_EQ(runs(), 0) << "the level given at launch is forever";
    EXPECT_EQ(persistence->calls("enforceLimit"), 1);
    EXPECT_EQ(store->visibleItems().size(), 3u);
}

TEST_F(TemporaryRetentionTest, ACancelledLaunchRunAppliesNothing) {
    persistence->holdAsyncReads();
    TemporaryRetention retention(*store, clock, continuousClock, [this] { return level; });
    QSignalSpy finished(&retention, &TemporaryRetention::launchTaskFinished);
    retention.startLaunchTask(level);
    retention.cancelLaunchTask();
    EXPECT_FALSE(retention.hasLaunchTask());

    persistence->releaseAsyncReads();
    EXPECT_TRUE(QTest::qWaitFor([this] { return persistence->asyncReadsIdle(); }, 5000));
    ASSERT_TRUE(cleanUpsEnded());

    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(persistence->calls("enforceLimit"), 0);
}

}  // namespace

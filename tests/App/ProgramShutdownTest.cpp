// What the program does after its event loop ended: the waits its objects
// stop while they are destroyed resume through calls posted to the
// application, which nothing runs any more unless the program does.
#include "Account/Network/ClockDelay.h"
#include "App/Program.h"
#include "Platform/Clock.h"

#include "Account/Realtime/RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <stop_token>

namespace corvantile::test {
namespace {

// Waits a minute unless stopped; a stopped wait stops `next`, as an owner
// that cleans up after its wait would. `frame` lives as long as the
// coroutine's frame.
QCoro::Task<> waitThenStop(Clock& clock, std::stop_token stop, std::shared_ptr<int> frame,
                           std::stop_source* next) {
    const bool waited = co_await ClockDelay::wait(clock, 60'000, stop);
    if (!waited && next) next->request_stop();
    ++*frame;
}

TEST(ProgramShutdownTest, StoppedWaitsEndAndFreeTheirCoroutinesWhenTheApplicationsCallsRun) {
    ManualClock clock;
    std::stop_source first;
    std::stop_source second;
    auto firstFrame = std::make_shared<int>(0);
    auto secondFrame = std::make_shared<int>(0);
    const std::weak_ptr<int> firstAlive = firstFrame;
    const std::weak_ptr<int> secondAlive = secondFrame;
    waitThenStop(clock, first.get_token(), std::move(firstFrame), &second);
    waitThenStop(clock, second.get_token(), std::move(secondFrame), nullptr);
    ASSERT_EQ(clock.pendingTimers(), 2);

    // Stopped as by an owner's destructor after the loop ended: the wait's
    // wake-up is only posted, and the coroutine still holds its frame.
    first.request_stop();
    EXPECT_FALSE(firstAlive.expired());
    // A call queued on another object is that object's own.
    QObject other;
    bool otherRan = false;
    QMetaObject::invokeMethod(
        &other, [&otherRan] { otherRan = true; }, Qt::QueuedConnection);

    deliverCallsPostedToTheApplication();
    // The first wait ended and stopped the second, whose wake-up, posted
    // meanwhile, ran too: both frames are gone, and no timer is left.
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_TRUE(secondAlive.expired());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(otherRan);
}

using ProgramShutdownRealtimeTest = RealtimeClientTest;

TEST_F(ProgramShutdownRealtimeTest, AClientDestroyedAfterTheLoopEndedEndsItsHeartbeat) {
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    sync();
    ASSERT_EQ(clock.pendingTimers(), 1);  // the heartbeat's wait

    // Destroyed as the program destroys it, after its event loop ended.
    realtime.reset();
    EXPECT_EQ(clock.pendingTimers(), 1);
    deliverCallsPostedToTheApplication();
    EXPECT_EQ(clock.pendingTimers(), 0);

    // The fixture ends with a client of its own.
    realtime = std::make_unique<RealtimeClient>(*client, refresher, account, clock);
}

}  // namespace
}  // namespace corvantile::test

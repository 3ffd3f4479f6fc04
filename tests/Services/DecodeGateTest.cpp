#include "Services/DecodeGate.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <stop_token>
#include <thread>
#include <vector>

using namespace corvantile;

namespace {

// Delivers everything posted so far (queued hand-overs and removals), and
// what those deliveries post in turn.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::sendPostedEvents();
}

// Records the order in which callers come out of acquire().
QCoro::Task<> acquireInto(DecodeGate& gate, int caller, std::vector<int>& order,
                          std::stop_token stop = {}) {
    const bool granted = co_await gate.acquire(stop);
    order.push_back(granted ? caller : -caller);
}

class DecodeGateTest : public ::testing::Test {
protected:
    void fill() {
        for (int i = 0; i < DecodeGate::slotCount; ++i) {
            auto task = gate.acquire();
            ASSERT_TRUE(task.isReady());
            ASSERT_TRUE(test::awaitTask(std::move(task)));
        }
    }
    void TearDown() override {
        settle();
        while (gate.activeCount() > 0) {
            gate.release();
            settle();
        }
    }

    DecodeGate gate;
    std::vector<int> order;
};

TEST_F(DecodeGateTest, FourCallersRunAndLaterOnesWaitFirstInFirstOut) {
    std::vector<QCoro::Task<>> callers;
    for (int caller = 1; caller <= 7; ++caller) callers.push_back(acquireInto(gate, caller, order));

    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(gate.activeCount(), 4);
    EXPECT_EQ(gate.waiterCount(), 3);

    // Three slots freed at once go to the waiters in arrival order, each
    // handed over directly (the count of slots in use does not move).
    gate.release();
    gate.release();
    gate.release();
    EXPECT_EQ(order.size(), 4u) << "hand-overs resume from the event loop, not inside release()";
    settle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(gate.activeCount(), 4);
    EXPECT_EQ(gate.waiterCount(), 0);

    // With nobody waiting, a release frees the slot.
    gate.release();
    EXPECT_EQ(gate.activeCount(), 3);
}

TEST_F(DecodeGateTest, StoppedWaiterGetsFalseLeavesTheQueueAndNeverHoldsASlot) {
    fill();
    std::stop_source stop;
    auto cancelled = acquireInto(gate, 5, order, stop.get_token());
    auto next = acquireInto(gate, 6, order);
    ASSERT_EQ(gate.waiterCount(), 2);

    // The stop may come from any thread.
    std::thread([&] { stop.request_stop(); }).join();
    settle();
    EXPECT_EQ(order, (std::vector<int>{-5}));
    EXPECT_EQ(gate.waiterCount(), 1);
    EXPECT_EQ(gate.activeCount(), 4);

    // The next freed slot skips the cancelled caller.
    gate.release();
    settle();
    EXPECT_EQ(order, (std::vector<int>{-5, 6}));
    EXPECT_EQ(gate.activeCount(), 4);
}

TEST_F(DecodeGateTest, StopRequestedBeforeAcquireGivesFalseAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    auto whileFree = gate.acquire(stop.get_token());
    ASSERT_TRUE(whileFree.isReady());
    EXPECT_FALSE(test::awaitTask(std::move(whileFree)));
    EXPECT_EQ(gate.activeCount(), 0);

    fill();
    auto whileFull = gate.acquire(stop.get_token());
    ASSERT_TRUE(whileFull.isReady());
    EXPECT_FALSE(test::awaitTask(std::move(whileFull)));
    EXPECT_EQ(gate.waiterCount(), 0);
}

TEST_F(DecodeGateTest, WaiterHandedASlotBeforeItsStopKeepsTheSlot) {
    fill();
    std::stop_source stop;
    auto waiter = acquireInto(gate, 5, order, stop.get_token());
    gate.release();       // the slot passes to the waiter …
    stop.request_stop();  // … before it had a chance to run
    settle();
    EXPECT_EQ(order, (std::vector<int>{5}));
    EXPECT_EQ(gate.activeCount(), 4) << "the waiter holds the slot and must release it";
}

TEST_F(DecodeGateTest, HeldSlotReleasesOnScopeExit) {
    fill();
    auto waiter = acquireInto(gate, 5, order);
    { const DecodeGate::HeldSlot slot(&gate); }
    settle();
    EXPECT_EQ(order, (std::vector<int>{5}));
    EXPECT_EQ(gate.activeCount(), 4);
}

}  // namespace

#include "Platform/Clock.h"
#include "support/RealTimerWitness.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using corvantile::Clock;
using corvantile::ManualClock;
using corvantile::SystemClock;
using corvantile::test::passRealTimersDueWithin;

namespace {

// ---------------------------------------------------------------- ManualClock

class ManualClockTest : public ::testing::Test {
protected:
    static constexpr qint64 kStart = 1'000'000;
    ManualClock clock{kStart};
    QStringList fired;

    Clock::TimerId schedule(qint64 delay, const QString& label, QObject* context = nullptr) {
        return clock.singleShot(delay, context, [this, label] {
            fired << QStringLiteral("%1@%2").arg(label).arg(clock.nowMs() - kStart);
        });
    }
};

TEST_F(ManualClockTest, FiresDueTimersInDueOrderAtTheirDueTime) {
    schedule(300, "c");
    schedule(100, "a");
    schedule(200, "b1");
    schedule(200, "b2");  // same due time: scheduling order
    schedule(1000, "late");

    clock.advance(500);

    EXPECT_EQ(fired, (QStringList{"a@100", "b1@200", "b2@200", "c@300"}));
    EXPECT_EQ(clock.nowMs(), kStart + 500);
    EXPECT_EQ(clock.pendingTimers(), 1);

    clock.setNow(kStart + 1000);
    EXPECT_EQ(fired.last(), "late@1000");
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(ManualClockTest, ZeroDelayFiresOnlyWhenTimeIsAdvanced) {
    schedule(0, "now");
    EXPECT_TRUE(fired.isEmpty());
    clock.advance(0);
    EXPECT_EQ(fired, QStringList{"now@0"});
}

TEST_F(ManualClockTest, TimerScheduledByCallbackWithinTheSpanAlsoFires) {
    clock.singleShot(100, nullptr, [this] {
        fired << "first";
        schedule(150, "inside");   // due at 250, inside the span
        schedule(500, "outside");  // due at 600
    });
    schedule(200, "between");

    clock.advance(400);

    EXPECT_EQ(fired, (QStringList{"first", "between@200", "inside@250"}));
    EXPECT_EQ(clock.pendingTimers(), 1);
}

TEST_F(ManualClockTest, CancelledTimersDoNotFireEvenWhenCancelledByAnEarlierCallback) {
    const auto cancelledUpFront = schedule(100, "cancelled");
    Clock::TimerId later = 0;
    clock.singleShot(150, nullptr, [&] { clock.cancel(later); });
    later = schedule(200, "later");
    schedule(300, "kept");
    clock.cancel(cancelledUpFront);
    clock.cancel(9999);  // unknown ids are ignored

    clock.advance(1000);

    EXPECT_EQ(fired, QStringList{"kept@300"});
}

TEST_F(ManualClockTest, TimersOfADestroyedContextDoNotFire) {
    auto context = std::make_unique<QObject>();
    schedule(100, "orphan", context.get());
    schedule(100, "alive");
    context.reset();

    EXPECT_EQ(clock.pendingTimers(), 1);
    clock.advance(100);
    EXPECT_EQ(fired, QStringList{"alive@100"});
}

// ---------------------------------------------------------------- SystemClock

TEST(SystemClockTest, NowIsWallClockMilliseconds) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = Clock::system().nowMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(&Clock::system(), &Clock::system());
}

TEST(SystemClockTest, FiresOnContextThreadInDelayOrderAndSkipsCancelled) {
    SystemClock clock;
    QObject context;
    QStringList fired;
    clock.singleShot(60, &context, [&] { fired << "slow"; });
    clock.singleShot(5, &context, [&] { fired << "fast"; });
    const auto cancelled = clock.singleShot(20, &context, [&] { fired << "cancelled"; });
    clock.cancel(cancelled);

    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 2000));
    EXPECT_EQ(fired, (QStringList{"fast", "slow"}));
    // "slow" fell due after the cancelled one would have: no wait is needed.
    EXPECT_EQ(fired.size(), 2);
}

TEST(SystemClockTest, TimerOfDestroyedContextNeverFires) {
    SystemClock clock;
    std::atomic<bool> fired{false};
    QObject witness;
    std::atomic<bool> witnessFired{false};
    {
        QObject context;
        clock.singleShot(10, &context, [&] { fired = true; });
    }
    clock.singleShot(40, &witness, [&] { witnessFired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return witnessFired.load(); }, 2000));
    EXPECT_FALSE(fired.load());
}

// A context on a worker thread whose event loop the test can hold still, so a
// cancel can be made to land exactly before a timer starts or after it is due.
class SystemClockWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        worker.start();
        context = new QObject;
        context->moveToThread(&worker);
    }
    void TearDown() override {
        QMetaObject::invokeMethod(
            context, [this] { delete context; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }

    // Returns once every event queued so far on the worker has been handled.
    void drainWorker() {
        QMetaObject::invokeMethod(
            context, [] {}, Qt::BlockingQueuedConnection);
    }
    // Blocks the worker's event loop until release().
    void holdWorker() {
        QMetaObject::invokeMethod(
            context, [this] { released.acquire(); }, Qt::QueuedConnection);
    }
    void release() { released.release(); }

    SystemClock clock;
    QThread worker;
    QObject* context = nullptr;
    QSemaphore released;
};

TEST_F(SystemClockWorkerTest, ScheduledFromAnotherThreadRunsOnTheContextsThread) {
    std::atomic<Qt::HANDLE> ranOn{nullptr};
    clock.singleShot(1, context, [&] { ranOn = QThread::currentThreadId(); });

    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn.load() != nullptr; }, 2000));
    Qt::HANDLE workerId = nullptr;
    QMetaObject::invokeMethod(
        context, [&] { workerId = QThread::currentThreadId(); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(ranOn.load(), workerId);
}

TEST_F(SystemClockWorkerTest, CancelFromAnotherThreadBeforeTheTimerStarted) {
    std::atomic<bool> fired{false};
    holdWorker();  // the timer's creation is queued behind the hold
    const auto id = clock.singleShot(0, context, [&] { fired = true; });
    std::thread([&] { clock.cancel(id); }).join();
    release();
    drainWorker();
    // A witness started after it on the same thread fires after it would have.
    std::atomic<bool> witness{false};
    clock.singleShot(0, context, [&] { witness = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return witness.load(); }, 2000));
    EXPECT_FALSE(fired.load());
}

TEST_F(SystemClockWorkerTest, CancelFromAnotherThreadAfterTheTimerFellDue) {
    std::atomic<bool> fired{false};
    std::atomic<bool> witness{false};
    const auto id = clock.singleShot(5, context, [&] { fired = true; });
    clock.singleShot(5, context, [&] { witness = true; });
    // The hold is queued behind both timers' creation, so they are running
    // once the worker is held and cannot fire before the cancel, however
    // slowly this machine reaches the next line.
    QSemaphore holding;
    QMetaObject::invokeMethod(
        context,
        [&] {
            holding.release();
            released.acquire();
        },
        Qt::QueuedConnection);
    holding.acquire();
    // Both are overdue once a timer of the same delay, started after the
    // hold began, has fired.
    ASSERT_TRUE(passRealTimersDueWithin(5));
    std::thread([&] { clock.cancel(id); }).join();
    release();

    ASSERT_TRUE(QTest::qWaitFor([&] { return witness.load(); }, 2000));
    drainWorker();
    EXPECT_FALSE(fired.load());
}

TEST(SystemClockTest, CallbackWithoutContextRunsOnMainThread) {
    SystemClock clock;
    std::atomic<Qt::HANDLE> ranOn{nullptr};
    std::thread([&] {
        clock.singleShot(1, nullptr, [&] { ranOn = QThread::currentThreadId(); });
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn.load() != nullptr; }, 2000));
    EXPECT_EQ(ranOn.load(), QThread::currentThreadId());
}

TEST(SystemClockTest, PendingTimersOfADestroyedClockDoNothing) {
    QObject context;
    bool fired = false;
    {
        SystemClock clock;
        clock.singleShot(5, &context, [&] { fired = true; });
    }
    ASSERT_TRUE(passRealTimersDueWithin(5));
    EXPECT_FALSE(fired);
}

}  // namespace

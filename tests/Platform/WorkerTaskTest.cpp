#include "Platform/WorkerTask.h"

#include "support/AwaitTask.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvantile;

namespace {

struct WorkFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// The work runs on a pool thread, its value and its captures come back whole,
// and the work (with what it captured) is gone once it ended.
TEST(WorkerTask, ValueComesBackFromAPoolThreadAndTheWorkIsReleased) {
    auto captured = std::make_shared<std::vector<std::string>>(1000, std::string(64, 'x'));
    QThread* const caller = QThread::currentThread();
    auto work = [captured, caller] {
        if (QThread::currentThread() == caller) throw WorkFailed("ran on the caller");
        return std::vector<std::string>(*captured);
    };
    const std::vector<std::string> result =
        test::awaitTask(runOnWorker<std::vector<std::string>>(std::move(work)));
    EXPECT_EQ(result, *captured);
    // The pool deletes the job after its run; wait for it to be idle.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(captured.use_count(), 1);
}

// An error comes back as it was thrown, not wrapped, from the awaiting and
// from the blocking form.
TEST(WorkerTask, ErrorsComeBackAsThrown) {
    auto failing = []() -> int { throw WorkFailed("no"); };
    EXPECT_THROW(test::awaitTask(runOnWorker<int>(failing)), WorkFailed);
    QThreadPool pool;
    StartedWork<int> started = startOnWorker<int>(pool, failing);
    EXPECT_THROW(started.waitAndTake(), WorkFailed);
}

// A pool of one thread runs its works in the order they were given; the
// blocking form reads each outcome once it ended.
TEST(WorkerTask, AOneThreadPoolRunsItsWorksInOrder) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    auto order = std::make_shared<std::vector<int>>();
    std::vector<StartedWork<int>> started;
    for (int i = 0; i < 50; ++i) {
        auto step = [order, i] {
            order->push_back(i);
            return i * i;
        };
        started.push_back(startOnWorker<int>(pool, std::move(step)));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(started[i].waitAndTake(), i * i);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(*order, expected);
}

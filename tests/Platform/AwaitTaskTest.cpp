/*
 * Checks that test::awaitTask runs a QCoro task to its end. It returns what the task returns and
 * rethrows what the task throws. When the task outlasts the bound it is given, it throws
 * TaskTimedOut and keeps the unfinished task among the abandoned ones.
 */
#include "support/AwaitTask.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace corvantile;
using namespace std::chrono_literals;

namespace {

// Each task first sleeps on a timer, so awaitTask cannot finish it without letting events run.
QCoro::Task<int> valueAfterTimer() {
    co_await QCoro::sleepFor(5ms);
    co_return 42;
}

QCoro::Task<> throwsAfterTimer() {
    co_await QCoro::sleepFor(5ms);
    throw std::logic_error("boom");
}

QCoro::Task<> neverEnds() {
    co_await QCoro::sleepFor(1h);
}

}  // namespace

TEST(AwaitTask, returnsTheValueOfATaskThatSuspends) {
    EXPECT_EQ(test::awaitTask(valueAfterTimer()), 42);
}

TEST(AwaitTask, rethrowsWhatTheTaskThrew) {
    EXPECT_THROW(test::awaitTask(throwsAfterTimer()), std::logic_error);
}

TEST(AwaitTask, aTaskThatNeverFinishesFailsAfterTheBound) {
    const std::size_t kept = test::detail::abandonedTasks().size();
    EXPECT_THROW(test::awaitTask(neverEnds(), 50), test::TaskTimedOut);
    // Its frame lives on where the leak check at exit can reach it.
    EXPECT_EQ(test::detail::abandonedTasks().size(), kept + 1);
}

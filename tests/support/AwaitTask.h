#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvantile::test {

// Thrown by awaitTask when the task did not finish in time; GoogleTest reports an
// exception escaping a test body as a failure, with this message.
class TaskTimedOut : public std::runtime_error {
public:
    explicit TaskTimedOut(int timeoutMs)
        : std::runtime_error("task did not finish within " + std::to_string(timeoutMs) + " ms") {}
};

namespace detail {

template <typename T>
struct TaskOutcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

// Catches what the task throws, because QCoro::waitFor would swallow it.
template <typename T>
QCoro::Task<> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

// Tasks that did not finish in time, kept for the life of the process: the
// suspended coroutine may still be resumed by whatever it waits on, so its
// frame must not be destroyed, and held from here it stays reachable instead
// of looking lost to the leak check at exit.
inline std::vector<QCoro::Task<>>& abandonedTasks() {
    static auto* tasks = new std::vector<QCoro::Task<>>;
    return *tasks;
}

}  // namespace detail

// Runs `task` on a nested event loop until it finishes, then returns its value or
// rethrows what it threw. After `timeoutMs` it throws TaskTimedOut instead, so a
// test never waits without a bound.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 10000) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto driver = detail::driveTask<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) {
        detail::abandonedTasks().push_back(std::move(driver));
        throw TaskTimedOut(timeoutMs);
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace corvantile::test

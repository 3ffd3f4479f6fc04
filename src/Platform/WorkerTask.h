#pragma once

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <exception>
#include <optional>
#include <utility>

namespace corvantile {

// Runs `work` on `pool` (the global thread pool when none is given) and
// resumes the awaiting coroutine with its result. A pool of one thread runs
// its works one after the other, in the order they were given. Errors come
// back as they were thrown (QtConcurrent would wrap anything that is not a
// QException).
//
// Callers pass a named lambda, never one written inside the co_await
// expression (docs/coroutines.md).
template <typename T, typename Work>
QCoro::Task<T> runOnWorker(QThreadPool& pool, Work work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(&pool, [work = std::move(work)] {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

template <typename T, typename Work>
QCoro::Task<T> runOnWorker(Work work) {
    return runOnWorker<T>(*QThreadPool::globalInstance(), std::move(work));
}

}  // namespace corvantile

#pragma once

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrent>

#include <exception>
#include <optional>
#include <utility>

namespace corvantile {

// Runs `work` on the global thread pool and resumes the awaiting coroutine
// with its result. Errors come back as they were thrown (QtConcurrent would
// wrap anything that is not a QException).
//
// Callers pass a named lambda, never one written inside the co_await
// expression: GCC 12 destroys the captures of such a temporary twice.
template <typename T, typename Work>
QCoro::Task<T> runOnWorker(Work work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)] {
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

}  // namespace corvantile

#pragma once

#include "Platform/ThreadHandOver.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace corvantile {

namespace worker_detail {

// What a work left behind, read by the awaiting thread once the work ended.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// One work queued on a pool. It is built in full before it is queued and
// reports its end through a future without a result, so everything the
// threads exchange is ours and marked as handed over (Platform/ThreadHandOver.h):
// the job itself when it is queued, the outcome when the work ended.
template <typename T, typename Work>
class Job final : public QRunnable {
public:
    Job(Work work, std::shared_ptr<Outcome<T>> outcome)
        : m_work(std::move(work)), m_outcome(std::move(outcome)) {
        setAutoDelete(true);
        m_done.start();
    }

    QFuture<void> future() { return m_done.future(); }

    void run() override {
        handover::acquire(this);
        try {
            m_outcome->value.emplace(m_work());
        } catch (...) {
            m_outcome->error = std::current_exception();
        }
        handover::release(m_outcome.get());
        m_done.finish();
    }

private:
    Work m_work;
    std::shared_ptr<Outcome<T>> m_outcome;
    QPromise<void> m_done;
};

}  // namespace worker_detail

// Runs `work` on `pool` (the global thread pool when none is given) and
// resumes the awaiting coroutine with its result. A pool of one thread runs
// its works one after the other, in the order they were given. Errors come
// back as they were thrown.
//
// Callers pass a named lambda, never one written inside the co_await
// expression (docs/coroutines.md).
template <typename T, typename Work>
QCoro::Task<T> runOnWorker(QThreadPool& pool, Work work) {
    auto outcome = std::make_shared<worker_detail::Outcome<T>>();
    auto* job = new worker_detail::Job<T, Work>(std::move(work), outcome);
    QFuture<void> done = job->future();
    handover::release(job);
    pool.start(job);
    co_await done;
    handover::acquire(outcome.get());
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

template <typename T, typename Work>
QCoro::Task<T> runOnWorker(Work work) {
    return runOnWorker<T>(*QThreadPool::globalInstance(), std::move(work));
}

}  // namespace corvantile

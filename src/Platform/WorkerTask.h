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

// A work started on a pool (startOnWorker). Its future finishes when the work
// ended; its outcome is then read through `take`.
template <typename T>
class StartedWork {
public:
    StartedWork(QFuture<void> done, std::shared_ptr<worker_detail::Outcome<T>> outcome)
        : m_done(std::move(done)), m_outcome(std::move(outcome)) {}

    QFuture<void> done() const { return m_done; }

    // The work's value, or its error rethrown. Only once the work ended.
    T take() {
        handover::acquire(m_outcome.get());
        if (m_outcome->error) std::rethrow_exception(m_outcome->error);
        return std::move(*m_outcome->value);
    }

    // Blocks the calling thread until the work ended, then takes its outcome.
    T waitAndTake() {
        m_done.waitForFinished();
        return take();
    }

private:
    QFuture<void> m_done;
    std::shared_ptr<worker_detail::Outcome<T>> m_outcome;
};

// Queues `work` on `pool`. A pool of one thread runs its works one after the
// other, in the order they were given. Errors come back as they were thrown.
template <typename T, typename Work>
StartedWork<T> startOnWorker(QThreadPool& pool, Work work) {
    auto outcome = std::make_shared<worker_detail::Outcome<T>>();
    auto* job = new worker_detail::Job<T, Work>(std::move(work), outcome);
    StartedWork<T> started(job->future(), std::move(outcome));
    handover::release(job);
    pool.start(job);
    return started;
}

// Runs `work` on `pool` (the global thread pool when none is given) and
// resumes the awaiting coroutine with its result, as startOnWorker.
//
// Callers pass a named lambda, never one written inside the co_await
// expression (docs/coroutines.md).
template <typename T, typename Work>
QCoro::Task<T> runOnWorker(QThreadPool& pool, Work work) {
    StartedWork<T> started = startOnWorker<T>(pool, std::move(work));
    co_await started.done();
    co_return started.take();
}

template <typename T, typename Work>
QCoro::Task<T> runOnWorker(Work work) {
    return runOnWorker<T>(*QThreadPool::globalInstance(), std::move(work));
}

}  // namespace corvantile

#include "Account/Tasks/OwnedTasks.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace corvantile {

struct OwnedTasks::State {
    std::stop_source lifetime;
    int running = 0;
    std::vector<std::coroutine_handle<>> waiters;
};

// Suspends stopAndWait() until the count drops to zero.
struct OwnedTasks::Drained {
    State* state;

    bool await_ready() const noexcept { return state->running == 0; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

OwnedTasks::Ticket::Ticket(std::shared_ptr<State> state, const std::stop_token& callerStop)
    : m_state(std::move(state)),
      m_token(m_source.get_token()),
      m_fromCaller(callerStop, Forward{m_source}),
      m_fromOwner(m_state->lifetime.get_token(), Forward{m_source}) {
    ++m_state->running;
}

OwnedTasks::Ticket::~Ticket() {
    if (--m_state->running > 0 || m_state->waiters.empty()) return;
    // The waiters resume once this task has finished unwinding, not inside
    // it: a waiter may destroy the owner the task still belongs to.
    std::vector<std::coroutine_handle<>> waiters = std::exchange(m_state->waiters, {});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiters = std::move(waiters)] {
            for (std::coroutine_handle<> waiter : waiters) waiter.resume();
        },
        Qt::QueuedConnection);
}

OwnedTasks::OwnedTasks() : m_state(std::make_shared<State>()) {}

OwnedTasks::~OwnedTasks() {
    m_state->lifetime.request_stop();
}

OwnedTasks::Ticket OwnedTasks::enter(const std::stop_token& callerStop) {
    return Ticket(m_state, callerStop);
}

QCoro::Task<> OwnedTasks::stopAndWait() {
    // Held by the frame: the owner, and these tasks with it, may be gone
    // when this resumes.
    const std::shared_ptr<State> state = m_state;
    state->lifetime.request_stop();
    while (state->running > 0) {
        Drained drained{state.get()};
        co_await drained;
    }
}

int OwnedTasks::running() const {
    return m_state->running;
}

}  // namespace corvantile

#include "Account/Network/ClockDelay.h"

#include "Platform/Clock.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace corvantile {

namespace {

// Touched only on the main thread: the clock's timers fire there and the stop
// request is posted there, so whichever comes first resumes the waiter once.
struct DelayState {
    std::coroutine_handle<> waiter;
    bool finished = false;
    bool stopped = false;
    Clock::TimerId timer = 0;
};

// Awaited as a named local (docs/coroutines.md).
struct DelayAwaiter {
    DelayState* state;
    Clock* clock;
    qint64 delayMs;
    std::shared_ptr<DelayState>* keepAlive;

    bool await_ready() const noexcept { return state->finished; }

    void await_suspend(std::coroutine_handle<> handle) {
        state->waiter = handle;
        std::shared_ptr<DelayState> shared = *keepAlive;
        state->timer = clock->singleShot(delayMs, nullptr, [shared] {
            if (shared->finished) return;
            shared->finished = true;
            shared->waiter.resume();
        });
    }

    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<bool> ClockDelay::wait(Clock& clock, qint64 delayMs, std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    auto state = std::make_shared<DelayState>();
    Clock* clockPtr = &clock;
    std::stop_callback onStop(stop, [state, clockPtr] {
        // The request may come from any thread; the waiter is resumed on the
        // main thread, where the timer would have resumed it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state, clockPtr] {
                if (state->finished) return;
                state->finished = true;
                state->stopped = true;
                clockPtr->cancel(state->timer);
                if (state->waiter) state->waiter.resume();
            },
            Qt::QueuedConnection);
    });
    DelayAwaiter awaiter{state.get(), &clock, delayMs, &state};
    co_await awaiter;
    co_return !state->stopped;
}

}  // namespace corvantile

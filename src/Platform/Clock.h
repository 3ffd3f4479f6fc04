#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvantile {

// Wall-clock time and delayed callbacks, injectable so that anything that waits
// seconds (debounce, back-off, suppression windows, retention) is tested in
// milliseconds with a ManualClock.
class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Milliseconds since 1970 (UTC).
    virtual qint64 nowMs() const = 0;

    // Calls `callback` once, after `delayMs`, on `context`'s thread; never
    // after `context` is destroyed or the timer was cancelled. `context` must be
    // alive when this is called; without one the callback runs on the
    // application's main thread. cancel() may be called from any thread.
    virtual TimerId singleShot(qint64 delayMs, QObject* context,
                               std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    // The process-wide real clock (QDateTime + QTimer).
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    qint64 nowMs() const override;
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    // Shared with the timers' slots, which may run after the clock is gone.
    struct State;
    std::shared_ptr<State> m_state;
};

// A clock for tests: time moves only through advance()/setNow(), which fire
// every timer that falls due, in due-time order, synchronously.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000);

    qint64 nowMs() const override;
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    void advance(qint64 ms);
    void setNow(qint64 ms);
    int pendingTimers() const;

private:
    struct Pending;
    mutable std::recursive_mutex m_mutex;
    qint64 m_now;
    TimerId m_next = 1;
    std::multimap<qint64, std::shared_ptr<Pending>> m_due;
};

}  // namespace corvantile

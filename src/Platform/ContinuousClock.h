#pragma once

#include "Platform/Clock.h"

#include <functional>
#include <memory>

namespace corvantile {

// A clock whose time keeps running while the computer is suspended
// (CLOCK_BOOTTIME), for delays that mean "an hour of the user's time" rather
// than "an hour of the program running". Timers of the event loop count only
// awake time, so each delay here keeps its deadline on the continuous time:
// when its timer fires early in those terms it waits for the rest, and
// recheckDeadlines() (called on every wake) fires those whose time has come
// while the computer slept and re-arms the others for what is left.
//
// nowMs() is the wall-clock time when the clock was made plus the continuous
// time since, so it is never set back or forward by a change of the system
// time.
class ContinuousClock final : public Clock {
public:
    // Milliseconds that keep counting through suspend.
    using TimeSource = std::function<qint64()>;

    // CLOCK_BOOTTIME in milliseconds.
    static qint64 bootTimeMs();

    // The process-wide clock on CLOCK_BOOTTIME, re-checked when logind
    // reports a wake. First used on the main thread.
    static ContinuousClock& system();

    explicit ContinuousClock(TimeSource continuousTime = &ContinuousClock::bootTimeMs);
    ~ContinuousClock() override;
    ContinuousClock(const ContinuousClock&) = delete;
    ContinuousClock& operator=(const ContinuousClock&) = delete;

    qint64 nowMs() const override;
    // As Clock: once, after `delayMs` of continuous time, on `context`'s
    // thread; never after `context` is gone or the timer was cancelled.
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Fires every delay that is due (on a later turn of its context's event
    // loop) and re-arms the rest for the time they have left.
    void recheckDeadlines();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace corvantile

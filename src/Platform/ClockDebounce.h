#pragma once

#include "Platform/Clock.h"

#include <QtGlobal>

#include <functional>
#include <optional>

class QObject;

namespace corvantile {

// Runs an action once a burst of pokes has paused for `delayMs`: each poke
// moves the moment of running to `delayMs` after it, as a restarting
// single-shot timer does. A poke only notes its time; one timer of the clock
// is armed per burst and, when it falls due early, re-armed for the rest,
// so a burst of thousands costs no more than reading the clock each time.
// Runs on `context`'s thread and never after `context` or this is gone.
class ClockDebounce {
public:
    ClockDebounce(Clock& clock, qint64 delayMs, QObject* context, std::function<void()> action);
    ~ClockDebounce();
    ClockDebounce(const ClockDebounce&) = delete;
    ClockDebounce& operator=(const ClockDebounce&) = delete;

    void poke();
    void cancel();

private:
    void arm(qint64 delayMs);
    void onTimer();

    Clock& m_clock;
    const qint64 m_delayMs;
    QObject* m_context;
    std::function<void()> m_action;
    qint64 m_dueAtMs = 0;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace corvantile

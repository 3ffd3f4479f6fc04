/*
 * Debounces an action on a Clock: poke() only moves the due time and arms one timer when none is
 * pending, and onTimer() either re-arms for the remainder or runs the action.
 */
#include "Platform/ClockDebounce.h"

#include <algorithm>

namespace corvantile {

ClockDebounce::ClockDebounce(Clock& clock, qint64 delayMs, QObject* context,
                             std::function<void()> action)
    : m_clock(clock), m_delayMs(delayMs), m_context(context), m_action(std::move(action)) {}

ClockDebounce::~ClockDebounce() {
    cancel();
}

void ClockDebounce::poke() {
    m_dueAtMs = m_clock.nowMs() + m_delayMs;
    if (!m_timer) arm(m_delayMs);
}

void ClockDebounce::cancel() {
    if (m_timer) m_clock.cancel(*m_timer);
    m_timer.reset();
}

void ClockDebounce::arm(qint64 delayMs) {
    m_timer = m_clock.singleShot(delayMs, m_context, [this] { onTimer(); });
}

void ClockDebounce::onTimer() {
    m_timer.reset();
    // A wall clock set back must not stretch the wait beyond one delay.
    const qint64 remaining = std::min(m_dueAtMs - m_clock.nowMs(), m_delayMs);
    // With a 100 ms delay, pokes at 0 and 60 set the due time to 160, so the timer firing at 100
    // re-arms for 60.
    if (remaining > 0) {
        arm(remaining);
        return;
    }
    m_action();
}

}  // namespace corvantile

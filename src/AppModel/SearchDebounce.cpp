/*
 * Delays search text through one restartable clock timer and delivers only the last distinct value
 * once it has stood unchanged for delayMs.
 */
#include "AppModel/SearchDebounce.h"

namespace corvantile {

SearchDebounce::SearchDebounce(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

SearchDebounce::~SearchDebounce() {
    if (m_timer) m_clock.cancel(*m_timer);
}

void SearchDebounce::submit(const QString& text) {
    if (m_last == text) return;
    m_last = text;
    // Cancelling first keeps at most one timer pending.
    if (m_timer) m_clock.cancel(*m_timer);
    m_timer = m_clock.singleShot(delayMs, this, [this] {
        m_timer.reset();
        emit settled(*m_last);
    });
}

}  // namespace corvantile

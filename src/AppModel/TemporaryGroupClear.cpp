/*
 * Runs one temporary-group clear at a time. execute() raises the clearing flag, arms a timeout and
 * schedules runClear after startDelayMs. The first of the two to fire while the flag is up lowers
 * the flag and emits finished or timedOut.
 */
#include "AppModel/TemporaryGroupClear.h"

namespace corvantile {

TemporaryGroupClear::TemporaryGroupClear(Clock& clock, std::function<void()> clearGroup,
                                         QObject* parent)
    : QObject(parent), m_clock(clock), m_clearGroup(std::move(clearGroup)) {}

TemporaryGroupClear::~TemporaryGroupClear() {
    cancelTimeout();
}

void TemporaryGroupClear::setClearing(bool clearing) {
    if (m_isClearing == clearing) return;
    m_isClearing = clearing;
    emit clearingChanged();
}

void TemporaryGroupClear::execute() {
    if (m_isClearing) return;
    setClearing(true);
    cancelTimeout();
    m_timeout = m_clock.singleShot(timeoutMs, this, [this] {
        m_timeout.reset();
        if (!m_isClearing) return;
        setClearing(false);
        emit timedOut();
    });
    // This timer's id is not kept; the flag check in runClear is what skips a run after reset.
    m_clock.singleShot(startDelayMs, this, [this] { runClear(); });
}

void TemporaryGroupClear::cancelTimeout() {
    if (m_timeout) m_clock.cancel(*m_timeout);
    m_timeout.reset();
}

void TemporaryGroupClear::runClear() {
    if (!m_isClearing) return;
    if (m_clearGroup) m_clearGroup();
    cancelTimeout();
    setClearing(false);
    emit finished();
}

}  // namespace corvantile

/*
 * Shows a message and schedules a single clear on the injected clock, cancelling whichever clear
 * was still pending.
 */
#include "AppModel/ToastController.h"

#include <algorithm>
#include <cmath>

namespace corvantile {

ToastController::ToastController(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

ToastController::~ToastController() {
    if (m_clear) m_clock.cancel(*m_clear);
}

void ToastController::show(const QString& message, double durationSeconds) {
    setMessage(message);
    if (m_clear) m_clock.cancel(*m_clear);
    // A NaN, infinite or negative duration gives 0 ms, and the 1e15 cap keeps llround within
    // range; for example, 2.5 s becomes 2500 ms.
    const double ms =
        std::isfinite(durationSeconds) ? std::clamp(durationSeconds * 1000, 0.0, 1e15) : 0;
    m_clear = m_clock.singleShot(qint64(std::llround(ms)), this, [this] {
        m_clear.reset();
        setMessage(std::nullopt);
    });
}

void ToastController::setMessage(std::optional<QString> message) {
    // Emits only on a change, so showing the same text again just restarts its timer.
    if (m_message == message) return;
    m_message = std::move(message);
    emit messageChanged();
}

}  // namespace corvantile

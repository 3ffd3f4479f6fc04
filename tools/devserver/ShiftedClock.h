#pragma once

#include "Platform/Clock.h"

namespace corvantile::server {

// Another clock's time moved ahead by a fixed amount; its timers wait as
// the other's do. A server started on it lives a later time: tests bring
// about the next day by a restart instead of waiting for it.
class ShiftedClock final : public Clock {
public:
    ShiftedClock(Clock& base, qint64 aheadMs) : m_base(base), m_aheadMs(aheadMs) {}

    qint64 nowMs() const override { return m_base.nowMs() + m_aheadMs; }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        return m_base.singleShot(delayMs, context, std::move(callback));
    }
    void cancel(TimerId id) override { m_base.cancel(id); }

private:
    Clock& m_base;
    qint64 m_aheadMs;
};

}  // namespace corvantile::server

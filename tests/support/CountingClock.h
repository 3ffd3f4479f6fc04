#pragma once

#include "Platform/Clock.h"

#include <QTest>

namespace corvantile::test {

// The wall clock, counting the delayed callbacks it has run: a test waits for
// a poller's next turn (a later event that must come) instead of a while.
// Main thread; it must outlive whatever it schedules for.
class CountingClock final : public Clock {
public:
    qint64 nowMs() const override { return Clock::system().nowMs(); }
    TimerId singleShot(qint64 delayMs, QObject* context, std::function<void()> callback) override {
        return Clock::system().singleShot(delayMs, context, [this, callback = std::move(callback)] {
            callback();
            ++m_fired;
        });
    }
    void cancel(TimerId id) override { Clock::system().cancel(id); }

    quint64 fired() const { return m_fired; }
    // Waits, running the event loop, until `count` more callbacks have run.
    bool waitForMore(quint64 count, int timeoutMs) {
        const quint64 target = m_fired + count;
        return QTest::qWaitFor([&] { return m_fired >= target; }, timeoutMs);
    }

private:
    quint64 m_fired = 0;
};

}  // namespace corvantile::test

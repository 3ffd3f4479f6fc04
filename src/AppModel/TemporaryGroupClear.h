#pragma once

#include "Platform/Clock.h"

#include <QObject>

#include <functional>
#include <optional>

namespace corvantile {

// One run that empties the temporary group, with its progress flag: the
// clear itself runs 0.05 s after the start (the overlay shows its progress
// first), and a run that has not finished 10 seconds after its start is given
// up. Only one run at a time; a run whose flag was cleared meanwhile (an
// account switch) clears nothing.
class TemporaryGroupClear final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 startDelayMs = 50;
    static constexpr qint64 timeoutMs = 10'000;

    // `clearGroup` empties the group and does what follows at once (the
    // selection); `clock` must outlive the run.
    TemporaryGroupClear(Clock& clock, std::function<void()> clearGroup, QObject* parent = nullptr);
    ~TemporaryGroupClear() override;

    bool isClearing() const { return m_isClearing; }
    void setClearing(bool clearing);

    // Starts a run unless one is running.
    void execute();
    // Forgets the time limit of the run (the run itself is stopped by
    // clearing the flag).
    void cancelTimeout();
    bool hasTimeout() const { return m_timeout.has_value(); }

signals:
    void clearingChanged();
    void finished();
    void timedOut();

private:
    void runClear();

    Clock& m_clock;
    std::function<void()> m_clearGroup;
    bool m_isClearing = false;
    std::optional<Clock::TimerId> m_timeout;
};

}  // namespace corvantile

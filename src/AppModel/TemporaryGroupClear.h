#pragma once

#include "Platform/Clock.h"

#include <QObject>

#include <functional>
#include <optional>

namespace corvantile {

// Emptying the temporary group, from its confirmation to its end: the
// question "empty the group?" (isConfirming), then, while the privacy
// password is locked, the password prompt (needsPassword), then one run with
// its progress flag (isClearing). Each of the three has its own change
// notice, sent only when it changed.
//
// The clear itself runs 0.05 s after the start (the overlay shows its
// progress first), and a run that has not finished 10 seconds after its start
// is given up. Only one run at a time; a run whose flag was cleared meanwhile
// (an account switch) clears nothing.
class TemporaryGroupClear final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 startDelayMs = 50;
    static constexpr qint64 timeoutMs = 10'000;

    // `clearGroup` empties the group and does what follows at once (the
    // selection); `clock` must outlive the run.
    TemporaryGroupClear(Clock& clock, std::function<void()> clearGroup, QObject* parent = nullptr);
    ~TemporaryGroupClear() override;

    bool isConfirming() const { return m_isConfirming; }
    void setConfirming(bool confirming);
    bool needsPassword() const { return m_needsPassword; }
    void setNeedsPassword(bool needsPassword);
    bool isClearing() const { return m_isClearing; }
    void setClearing(bool clearing);

    // The question was answered yes: nothing while a run is under way; else
    // the question closes and either the password prompt opens
    // (`passwordNeeded`) or a run starts.
    void confirm(bool passwordNeeded);
    // Closes the question and the prompt and drops the progress flag (an
    // account switch).
    void reset();

    // Starts a run unless one is running.
    void execute();
    // Forgets the time limit of the run (the run itself is stopped by
    // clearing the flag).
    void cancelTimeout();
    bool hasTimeout() const { return m_timeout.has_value(); }

signals:
    void confirmingChanged();
    void needsPasswordChanged();
    void clearingChanged();
    void finished();
    void timedOut();

private:
    void runClear();

    Clock& m_clock;
    std::function<void()> m_clearGroup;
    bool m_isConfirming = false;
    bool m_needsPassword = false;
    bool m_isClearing = false;
    std::optional<Clock::TimerId> m_timeout;
};

}  // namespace corvantile

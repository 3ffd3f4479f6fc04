#pragma once

#include "Account/Sync/SyncScheduling.h"
#include "Platform/Clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>

namespace corvantile {

class AuthService;
class CorvantileAppModel;

// The header's sync button: a 28 × 28 square that shows the state of the
// model's sync scheduler and asks it for a manual refresh when clicked.
// Without a scheduler it is hidden (the header row closes up); it appears
// once one is set.
//
// Busy (a click's 1-second turn, or the scheduler syncing) shows the
// turning arrows; otherwise the last outcome, while the scheduler keeps it;
// otherwise the account's keyring warning while the keyring does not keep
// the signed-in session (only the user can end that: its tool tip says
// what to do); otherwise the idle arrows. Clicks while busy are ignored.
// Every change of the scheduler's outcome to a new value raises its toast,
// also while busy.
//
// The symbol turns once a second, its angle taken from the clock's time;
// a repaint timer runs only while busy (17 ms, so never more than 60
// repaints a second). Main thread.
class HeaderSyncButton final : public QAbstractButton {
    Q_OBJECT

public:
    using SyncOutcome = SyncScheduling::SyncOutcome;

    static constexpr int side = 28;
    static constexpr qint64 manualSpinMs = 1000;
    // The turn is redrawn at most 60 times a second: 17 ms apart (16 ms
    // would be 62.5 a second).
    static constexpr int repaintIntervalMs = 17;

    // `clock` (the turn and the 1-second spin) must outlive the button.
    HeaderSyncButton(CorvantileAppModel& model, Clock& clock, QWidget* parent = nullptr);

    SyncScheduling* scheduler() const { return m_scheduler; }
    bool manuallySpinning() const { return m_manuallySpinning; }
    bool isHovering() const { return m_isHovering; }
    bool isBusy() const;
    // None while busy, else the scheduler's last outcome.
    std::optional<SyncOutcome> shownOutcome() const;
    // True while the keyring warning is what the button shows.
    bool showsKeyringWarning() const;
    QString symbol() const;
    QColor symbolColor() const;
    QString toolTipText() const;
    // Degrees clockwise: one turn a second while busy, 0 otherwise.
    qreal angle() const;
    bool isHoverFillShown() const { return m_isHovering && !isBusy(); }
    bool isRepaintTimerActive() const { return m_repaint.isActive(); }

    // The toast for a newly published outcome, with its seconds.
    static std::pair<QString, double> toastFor(const SyncOutcome& outcome);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void bindScheduler();
    void bindAuth();
    void onClicked();
    void onOutcomeChanged();
    void setManuallySpinning(bool spinning);
    void stateChanged();

    CorvantileAppModel& m_model;
    Clock& m_clock;
    QPointer<SyncScheduling> m_scheduler;
    QPointer<AuthService> m_auth;
    bool m_bound = false;
    bool m_manuallySpinning = false;
    std::optional<Clock::TimerId> m_spinReset;
    bool m_isHovering = false;
    // The outcome last seen, so that only a change raises a toast.
    QTimer m_repaint;
};

}  // namespace corvantile

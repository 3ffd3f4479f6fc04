#pragma once

#include "Account/Sync/SyncScheduling.h"
#include "Account/Sync/SyncServiceState.h"
#include "Account/Sync/SyncSessionNotice.h"
#include "Account/Sync/SyncTrigger.h"
#include "Platform/Clock.h"
#include "Platform/ClockDebounce.h"
#include "Platform/NotificationCenter.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvantile {

class ApplicationActivationSource;
class AuthServiceState;
class AuthStatePublishing;
class SyncTriggerReceiving;
class SystemWakeSource;

// The main-thread side of the sync engine. It turns what happens on the
// desktop and in the program into triggers for the engine, each source with
// its own minimum spacing or debounce; runs the periodic sync (a random first
// delay of up to a minute, so that many devices starting together do not all
// sync at once, then hourly); follows the account state; and publishes for
// the header whether a cycle runs and how the last one ended.
//
// While the sign-in window or the settings window shows, every automatic
// trigger is dropped without leaving a trace (no spacing window starts); the
// manual refresh still goes through. Whether a realtime reconnection cuts
// the engine's back-off short is the engine's to decide: it knows what
// failed. The engine itself drops triggers while
// nobody is signed in, so the event subscriptions stay for the whole process
// and keep working after a sign-out and a new sign-in.
//
// Triggers reach the engine on a later turn of the event loop, and the
// engine's reports are applied on a later turn too: nothing the engine or a
// source does runs the scheduler's work inside its own call. Every wait and
// every "now" comes from the clock given. Main thread.
class SyncScheduler final : public SyncScheduling {
    Q_OBJECT

public:
    static constexpr qint64 outcomeClearMs = 2'000;
    static constexpr qint64 firstPeriodicMaxDelayMs = 60'000;
    static constexpr qint64 periodicIntervalMs = 3'600'000;
    static constexpr qint64 activationSpacingMs = 60'000;
    static constexpr qint64 wakeSpacingMs = 3'600'000;
    static constexpr qint64 reconnectSpacingMs = 30'000;
    static constexpr qint64 settingsDebounceMs = 500;
    static constexpr qint64 clipboardDebounceMs = 1'500;
    static inline const QString notSignedInMessage = QStringLiteral("未登录，无法同步");

    // A delay drawn uniformly from 0 to `maxMs`, both included.
    using RandomDelay = std::function<qint64(qint64 maxMs)>;

    struct Environment {
        explicit Environment(
            Clock& clock = Clock::system(),
            NotificationCenter& notifications = NotificationCenter::defaultCenter())
            : clock(clock), notifications(notifications) {}

        Clock& clock;
        // The program's notifications (setting and item changes, realtime
        // reconnections).
        NotificationCenter& notifications;
        // Null: no such events.
        std::shared_ptr<ApplicationActivationSource> activations;
        std::shared_ptr<SystemWakeSource> wakes;
        // Empty: the process's random generator.
        RandomDelay randomDelay;
    };

    // `syncService` is held strongly, `authService` weakly. Nothing is
    // subscribed or started.
    SyncScheduler(std::shared_ptr<SyncTriggerReceiving> syncService,
                  std::weak_ptr<AuthStatePublishing> authService, Environment environment,
                  QObject* parent = nullptr);
    ~SyncScheduler() override;

    // --- Start-up ---
    // Installs the two handlers on the engine.
    QCoro::Task<> bootstrap() override;
    // Follows the account state (the current one at once): signed in starts
    // the periodic timer, signed out stops it. Once; nothing without an
    // account service.
    void subscribeAuthState() override;
    // The five event subscriptions; once.
    void subscribeSystemNotifications() override;
    // Nothing when the periodic timer already runs.
    void startPeriodicTimer() override;
    std::shared_ptr<AuthServicing> authService() const override;

    // --- The windows that silence automatic triggers ---
    bool loginPageVisible() const { return m_loginPageVisible; }
    void setLoginPageVisible(bool visible) override { m_loginPageVisible = visible; }
    bool settingsPageVisible() const { return m_settingsPageVisible; }
    void setSettingsPageVisible(bool visible) override { m_settingsPageVisible = visible; }

    // --- What the header reads and calls ---
    bool isSyncing() const override { return m_isSyncing; }
    std::optional<SyncOutcome> lastOutcome() const override { return m_lastOutcome; }
    void notifyManualUserRefresh() override;

    // Called by the debounced subscriptions; each enqueues its trigger unless
    // a silencing window shows.
    void notifyClipboardDidChange();
    void notifySettingsDidChange();

    bool hasPeriodicTimer() const { return m_periodicTimer.has_value(); }

    // How an outcome reads in the log. A failure's message may be the
    // server's own text, which never reaches the log: only whether there was
    // one shows.
    static QString outcomeLogText(const SyncOutcome& outcome);

private:
    void applySyncServiceState(const SyncServiceState& state,
                               const std::optional<QString>& errorMessage);
    void applySessionNotice(SyncSessionNotice notice);
    void publishOutcome(SyncOutcome outcome);
    void setSyncing(bool syncing);
    void applyAuthState(const AuthServiceState& state);
    void stopPeriodicTimer();
    void handlePeriodicFire();
    void scheduleRepeatingTimer();

    void handleDidBecomeActive();
    void handleDidWake();
    void handleNetworkDidRecover();
    // Drops the event when `last` is within `spacingMs` of now; otherwise
    // notes now in `last` and enqueues.
    void enqueueSpaced(std::optional<qint64>& last, qint64 spacingMs, SyncTrigger trigger);
    bool isSilenced() const { return m_loginPageVisible || m_settingsPageVisible; }
    // On a later turn, and only while this scheduler exists.
    void enqueueLater(SyncTrigger trigger);

    std::shared_ptr<SyncTriggerReceiving> m_syncService;
    std::weak_ptr<AuthStatePublishing> m_authService;
    Environment m_environment;

    bool m_isSyncing = false;
    std::optional<SyncOutcome> m_lastOutcome;
    std::optional<Clock::TimerId> m_outcomeClearTimer;
    std::optional<Clock::TimerId> m_periodicTimer;
    std::optional<qint64> m_lastBecameActiveAtMs;
    std::optional<qint64> m_lastNetworkRecoveryAtMs;
    std::optional<qint64> m_lastDidWakeAtMs;
    bool m_authSubscribed = false;
    QMetaObject::Connection m_authConnection;
    bool m_eventsSubscribed = false;
    std::vector<NotificationCenter::ObserverToken> m_observers;
    ClockDebounce m_settingsDebounce;
    ClockDebounce m_clipboardDebounce;
    bool m_loginPageVisible = false;
    bool m_settingsPageVisible = false;
};

}  // namespace corvantile

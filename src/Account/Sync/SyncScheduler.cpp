/*
 * Bridges program and desktop events to the sync engine, and the engine's reports back to the
 * header. Each source passes isSilenced and its own spacing or debounce before enqueueLater hands
 * the trigger to the engine on a later event-loop turn. The engine's state and session-notice
 * callbacks are queued onto this object the same way. Those reports become isSyncing and a
 * lastOutcome that clears itself outcomeClearMs after it was published. Account states start and
 * stop the periodic timer chain, and every timer and timestamp comes from the injected clock.
 */
#include "Account/Sync/SyncScheduler.h"

#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Sync/SyncTriggerReceiving.h"
#include "Platform/ApplicationActivationSource.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Platform/SystemWakeSource.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

namespace corvantile {

namespace {

// bounded(n) yields 0 to n-1, so maxMs + 1 makes maxMs itself reachable: with 60000 the draw lies
// in 0..60000.
qint64 systemRandomDelay(qint64 maxMs) {
    return QRandomGenerator::global()->bounded(maxMs + 1);
}

}  // namespace

SyncScheduler::SyncScheduler(std::shared_ptr<SyncTriggerReceiving> syncService,
                             std::weak_ptr<AuthStatePublishing> authService,
                             Environment environment, QObject* parent)
    : SyncScheduling(parent),
      m_syncService(std::move(syncService)),
      m_authService(std::move(authService)),
      m_environment(std::move(environment)),
      m_settingsDebounce(m_environment.clock, settingsDebounceMs, this,
                         [this] { notifySettingsDidChange(); }),
      m_clipboardDebounce(m_environment.clock, clipboardDebounceMs, this,
                          [this] { notifyClipboardDidChange(); }) {
    // An empty RandomDelay is replaced here, so startPeriodicTimer can call it without a check.
    if (!m_environment.randomDelay) m_environment.randomDelay = systemRandomDelay;
}

SyncScheduler::~SyncScheduler() {
    // Unregisters every observer added by subscribeSystemNotifications; their lambdas capture
    // this.
    for (const NotificationCenter::ObserverToken token : m_observers)
        m_environment.notifications.removeObserver(token);
    // Pending clock timers also capture this, so both the outcome-clearing timer and the periodic
    // timer are cancelled before the object goes.
    if (m_outcomeClearTimer) m_environment.clock.cancel(*m_outcomeClearTimer);
    stopPeriodicTimer();
    // The engine's handlers hold this scheduler weakly and find it gone.
}

std::shared_ptr<AuthServicing> SyncScheduler::authService() const {
    return m_authService.lock();
}

// ---------------------------------------------------------------- the engine's reports

QCoro::Task<> SyncScheduler::bootstrap() {
    if (!m_syncService) co_return;
    // The handlers can outlive the scheduler. Each one checks the QPointer and queues the real
    // work onto this object's thread instead of running it inside the engine's call.
    QPointer<SyncScheduler> self(this);
    m_syncService->setStateChangeHandler([self](const SyncServiceState& state,
                                                const std::optional<QString>& message) {
        SystemLog::log(QStringLiteral("SyncScheduler state callback=%1").arg(state.description()));
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, state, message] {
                // Checked again inside the queued lambda, because the scheduler can be destroyed
                // between posting and delivery.
                if (self) self->applySyncServiceState(state, message);
            },
            Qt::QueuedConnection);
    });
    m_syncService->setSessionNoticeHandler([self](SyncSessionNotice notice) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, notice] {
                if (self) self->applySessionNotice(notice);
            },
            Qt::QueuedConnection);
    });
    co_return;
}

void SyncScheduler::applySyncServiceState(const SyncServiceState& state,
                                          const std::optional<QString>& errorMessage) {
    SystemLog::log(QStringLiteral("SyncScheduler apply state=%1").arg(state.description()));
    switch (state.kind()) {
        case SyncServiceState::Kind::pushing:
        case SyncServiceState::Kind::pulling:
            setSyncing(true);
            SystemLog::log(QStringLiteral("SyncScheduler: set isSyncing = true"));
            return;
        case SyncServiceState::Kind::idle:
            // An idle report with no cycle seen running publishes nothing, so an initial or
            // repeated idle report does not flash a success.
            if (!m_isSyncing) return;
            setSyncing(false);
            SystemLog::log(
                QStringLiteral("SyncScheduler: set isSyncing = false, publishing success"));
            publishOutcome(SyncOutcome::success());
            return;
        case SyncServiceState::Kind::backingOff: {
            // Read before setSyncing clears it, because the decision below needs to know whether a
            // cycle was running.
            const bool wasSyncing = m_isSyncing;
            setSyncing(false);
            SystemLog::log(QStringLiteral("SyncScheduler backing-off was-syncing=%1")
                               .arg(wasSyncing ? QStringLiteral("true") : QStringLiteral("false")));
            // A back-off that comes without a word and without a cycle the
            // header saw running has nothing to show.
            if (errorMessage || wasSyncing) {
                SystemLog::log(QStringLiteral("SyncScheduler: publishing failure"));
                publishOutcome(SyncOutcome::failure(errorMessage));
            }
            return;
        }
    }
}

void SyncScheduler::applySessionNotice(SyncSessionNotice notice) {
    // A refused session start means no cycle runs. The spinner stops, and the header shows syncing
    // or cooldown instead of success or failure.
    setSyncing(false);
    publishOutcome(notice == SyncSessionNotice::syncing ? SyncOutcome::syncing()
                                                        : SyncOutcome::cooldown());
}

void SyncScheduler::setSyncing(bool syncing) {
    if (m_isSyncing == syncing) return;
    m_isSyncing = syncing;
    emit isSyncingChanged(syncing);
}

QString SyncScheduler::outcomeLogText(const SyncOutcome& outcome) {
    switch (outcome.kind) {
        case SyncOutcome::Kind::failure:
            return outcome.message ? QStringLiteral("failure(message: Optional(<redacted>))")
                                   : QStringLiteral("failure(message: nil)");
        case SyncOutcome::Kind::success:
            return QStringLiteral("success");
        case SyncOutcome::Kind::syncing:
            return QStringLiteral("syncing");
        case SyncOutcome::Kind::cooldown:
            return QStringLiteral("cooldown");
    }
    return QStringLiteral("success");
}

void SyncScheduler::publishOutcome(SyncOutcome outcome) {
    SystemLog::log(
        QStringLiteral("SyncScheduler.publishOutcome: outcome=%1").arg(outcomeLogText(outcome)));
    // The notice says the outcome changed; the same outcome again only
    // restarts its two seconds.
    if (m_lastOutcome != outcome) {
        m_lastOutcome = std::move(outcome);
        emit lastOutcomeChanged();
    }
    // Only the latest outcome's clearing stands: each shows for two seconds
    // after it was published.
    if (m_outcomeClearTimer) m_environment.clock.cancel(*m_outcomeClearTimer);
    // The lambda clears the timer id before resetting the outcome, so a later publishOutcome does
    // not cancel a timer that has already fired. Example: outcomes published at 0 ms and 1500 ms
    // leave the second one showing until 3500 ms.
    m_outcomeClearTimer = m_environment.clock.singleShot(outcomeClearMs, this, [this] {
        m_outcomeClearTimer.reset();
        m_lastOutcome.reset();
        emit lastOutcomeChanged();
    });
}

// ---------------------------------------------------------------- account state

void SyncScheduler::subscribeAuthState() {
    // Without a live account service nothing is subscribed and the flag stays false.
    if (m_authSubscribed) return;
    const std::shared_ptr<AuthStatePublishing> auth = m_authService.lock();
    if (!auth) return;
    m_authSubscribed = true;
    // The current state is applied before subscribing, so a scheduler created while the user is
    // already signed in starts its timer at once.
    applyAuthState(auth->state());
    m_authConnection =
        auth->observeState(this, [this](const AuthServiceState& state) { applyAuthState(state); });
}

void SyncScheduler::applyAuthState(const AuthServiceState& state) {
    switch (state.kind()) {
        case AuthServiceState::Kind::loggedIn:
            startPeriodicTimer();
            return;
        case AuthServiceState::Kind::loggedOut:
            stopPeriodicTimer();
            return;
        // Signing in leaves the timer as it is, running or not.
        case AuthServiceState::Kind::loggingIn:
            return;
    }
}

// ---------------------------------------------------------------- periodic sync

void SyncScheduler::startPeriodicTimer() {
    // A running timer, first or repeating, makes this a no-op, so repeated signed-in reports do
    // not reset the hourly rhythm.
    if (m_periodicTimer) return;
    // Clamped because an injected RandomDelay may return values out of range: -5 becomes 0 and
    // 90000 becomes 60000.
    const qint64 delayMs = std::clamp<qint64>(m_environment.randomDelay(firstPeriodicMaxDelayMs), 0,
                                              firstPeriodicMaxDelayMs);
    m_periodicTimer = m_environment.clock.singleShot(delayMs, this, [this] {
        // Reset before handlePeriodicFire, so that scheduleRepeatingTimer does not try to cancel
        // the timer that is firing now.
        m_periodicTimer.reset();
        handlePeriodicFire();
        // Whether or not that firing was dropped, the hourly rhythm starts.
        scheduleRepeatingTimer();
    });
}

void SyncScheduler::scheduleRepeatingTimer() {
    // Any existing timer is cancelled first, so only one periodic chain ever runs.
    if (m_periodicTimer) m_environment.clock.cancel(*m_periodicTimer);
    m_periodicTimer = m_environment.clock.singleShot(periodicIntervalMs, this, [this] {
        m_periodicTimer.reset();
        handlePeriodicFire();
        scheduleRepeatingTimer();
    });
}

void SyncScheduler::stopPeriodicTimer() {
    if (m_periodicTimer) m_environment.clock.cancel(*m_periodicTimer);
    m_periodicTimer.reset();
}

void SyncScheduler::handlePeriodicFire() {
    // A silenced firing is skipped, not delayed; the next chance comes one interval later.
    if (isSilenced()) return;
    enqueueLater(SyncTrigger::periodic);
}

// ---------------------------------------------------------------- events

void SyncScheduler::subscribeSystemNotifications() {
    // Set before connecting, so a second call adds no duplicate connections or observers.
    if (m_eventsSubscribed) return;
    m_eventsSubscribed = true;
    if (const auto& activations = m_environment.activations) {
        connect(activations.get(), &ApplicationActivationSource::applicationActivated, this,
                &SyncScheduler::handleDidBecomeActive);
        // Only the activation source is started here; the wake source is only connected.
        activations->start();
    }
    if (const auto& wakes = m_environment.wakes)
        connect(wakes.get(), &SystemWakeSource::didWake, this, &SyncScheduler::handleDidWake);

    NotificationCenter& center = m_environment.notifications;
    // Delivered on this thread, also when a store's worker posts them.
    m_observers.push_back(center.addObserver(
        NotificationName::localSettingDidChange,
        [this](const Notification&) { m_settingsDebounce.poke(); }, this));
    m_observers.push_back(center.addObserver(
        NotificationName::localClipboardDidChange,
        [this](const Notification&) { m_clipboardDebounce.poke(); }, this));
    m_observers.push_back(center.addObserver(
        NotificationName::realtimeDidReconnect,
        [this](const Notification&) { handleNetworkDidRecover(); }, this));
}

void SyncScheduler::notifyClipboardDidChange() {
    if (isSilenced()) return;
    enqueueLater(SyncTrigger::clipboardDidChange);
}

void SyncScheduler::notifySettingsDidChange() {
    if (isSilenced()) return;
    enqueueLater(SyncTrigger::settingsDidChange);
}

void SyncScheduler::handleDidBecomeActive() {
    enqueueSpaced(m_lastBecameActiveAtMs, activationSpacingMs, SyncTrigger::didBecomeActive);
}

void SyncScheduler::handleDidWake() {
    enqueueSpaced(m_lastDidWakeAtMs, wakeSpacingMs, SyncTrigger::deviceSettingsChange);
}

void SyncScheduler::handleNetworkDidRecover() {
    enqueueSpaced(m_lastNetworkRecoveryAtMs, reconnectSpacingMs, SyncTrigger::networkDidRecover);
}

void SyncScheduler::enqueueSpaced(std::optional<qint64>& last, qint64 spacingMs,
                                  SyncTrigger trigger) {
    // A silenced event leaves no trace: the spacing runs from the last
    // trigger that was really enqueued.
    if (isSilenced()) return;
    const qint64 now = m_environment.clock.nowMs();
    // The first event always passes. Example with 60000 ms spacing: last at 10000 and now at 50000
    // gives 40000 < 60000, so the event is dropped; now at 70000 passes and becomes the new last.
    if (last && now - *last < spacingMs) return;
    // Stamped before the queued enqueue, so the spacing counts from when the event arrived, even
    // if the engine later refuses it.
    last = now;
    enqueueLater(trigger);
}

// ---------------------------------------------------------------- manual refresh

void SyncScheduler::notifyManualUserRefresh() {
    QPointer<SyncScheduler> self(this);
    // Queued so the caller returns at once; the lambda checks the QPointer because the scheduler
    // may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            const std::shared_ptr<AuthStatePublishing> auth = self->m_authService.lock();
            // Signed out or still signing in: nothing to sync, and the button
            // says why. The windows never silence a refresh asked for by hand.
            if (auth && !auth->state().isLoggedIn()) {
                self->publishOutcome(SyncOutcome::failure(notSignedInMessage));
                return;
            }
            // The engine's boolean answer is ignored; a refused manual refresh publishes nothing
            // here.
            if (self->m_syncService) self->m_syncService->enqueue(SyncTrigger::manualUserRefresh);
        },
        Qt::QueuedConnection);
}

void SyncScheduler::enqueueLater(SyncTrigger trigger) {
    QPointer<SyncScheduler> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, trigger] {
            // The engine logs what it drops; its answer changes nothing here.
            if (self && self->m_syncService) self->m_syncService->enqueue(trigger);
        },
        Qt::QueuedConnection);
}

}  // namespace corvantile

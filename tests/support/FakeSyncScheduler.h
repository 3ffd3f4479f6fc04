#pragma once

// A sync scheduler for view tests: it publishes `isSyncing` and outcomes on
// command, and clears each outcome 2 seconds after publishing it on the
// clock it is given (a newer outcome cancels the older one's reset), as the
// real scheduler does. It records manual refreshes and what start-up and
// the windows tell it, and does nothing else. Main thread.

#include "Account/Sync/SyncScheduling.h"
#include "Platform/Clock.h"

#include <functional>
#include <optional>

namespace corvantile::test {

class FakeSyncScheduler final : public SyncScheduling {
    Q_OBJECT

public:
    static constexpr qint64 outcomeResetMs = 2000;

    explicit FakeSyncScheduler(Clock& clock) : m_clock(clock) {}

    // --- Start-up: recorded, nothing runs ---
    QCoro::Task<> bootstrap() override {
        ++bootstraps;
        co_return;
    }
    void subscribeAuthState() override { ++authSubscriptions; }
    void subscribeSystemNotifications() override { ++notificationSubscriptions; }
    void startPeriodicTimer() override { ++periodicTimerStarts; }
    void setSettingsPageVisible(bool) override {}
    void setLoginPageVisible(bool) override {}
    std::shared_ptr<AuthServicing> authService() const override { return nullptr; }

    // --- What the sync button reads and calls ---
    bool isSyncing() const override { return m_isSyncing; }
    std::optional<SyncOutcome> lastOutcome() const override { return m_lastOutcome; }
    void notifyManualUserRefresh() override {
        ++manualRefreshes;
        if (onManualRefresh) onManualRefresh();
    }

    // --- Commands ---
    void setSyncing(bool syncing) {
        if (m_isSyncing == syncing) return;
        m_isSyncing = syncing;
        emit isSyncingChanged(syncing);
    }
    // Publishes `outcome` (announced only when it differs from the one
    // showing, as the real scheduler does) and clears it 2 seconds later.
    void publish(SyncOutcome outcome) {
        if (m_reset) m_clock.cancel(*m_reset);
        if (m_lastOutcome != outcome) {
            m_lastOutcome = std::move(outcome);
            emit lastOutcomeChanged();
        }
        m_reset = m_clock.singleShot(outcomeResetMs, this, [this] {
            m_reset.reset();
            m_lastOutcome.reset();
            emit lastOutcomeChanged();
        });
    }

    int manualRefreshes = 0;
    int bootstraps = 0;
    int authSubscriptions = 0;
    int notificationSubscriptions = 0;
    int periodicTimerStarts = 0;
    // Runs inside each manual refresh, e.g. to publish an answer.
    std::function<void()> onManualRefresh;

private:
    Clock& m_clock;
    bool m_isSyncing = false;
    std::optional<SyncOutcome> m_lastOutcome;
    std::optional<Clock::TimerId> m_reset;
};

}  // namespace corvantile::test

#pragma once

// Stand-ins for the sync engine and its scheduler: each call that start-up
// makes is appended to a shared log ("sync.bootstrap", "scheduler.bootstrap",
// …), so a test can read the order of the launch steps across objects.

#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Account/Sync/SyncScheduling.h"
#include "Account/Sync/SyncServicing.h"

#include <QStringList>

#include <memory>

namespace corvantile::test {

class FakeSyncService final : public SyncServicing {
public:
    explicit FakeSyncService(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

    QCoro::Task<> bootstrap() override {
        m_log->append(QStringLiteral("sync.bootstrap"));
        co_return;
    }
    void setWorkspaceState(std::shared_ptr<WorkspaceStateProvider> workspaceState) override {
        m_log->append(QStringLiteral("sync.setWorkspaceState"));
        m_workspaceState = std::move(workspaceState);
    }
    std::shared_ptr<WorkspaceStateProvider> workspaceState() const { return m_workspaceState; }
    QCoro::Task<> enqueueLoginSyncForReadyWorkspace(quintptr providerIdentifier) override {
        m_log->append(QStringLiteral("sync.enqueueLoginSync"));
        enqueuedFor.append(providerIdentifier);
        co_return;
    }

    QList<quintptr> enqueuedFor;

private:
    std::shared_ptr<QStringList> m_log;
    std::shared_ptr<WorkspaceStateProvider> m_workspaceState;
};

// A scheduler that only records: start-up calls into the shared log, the
// page flags as they are set.
class RecordingSyncScheduler final : public SyncScheduling {
public:
    RecordingSyncScheduler(std::shared_ptr<QStringList> log,
                           std::weak_ptr<AuthServicing> authService)
        : m_log(std::move(log)), m_authService(std::move(authService)) {}

    QCoro::Task<> bootstrap() override {
        m_log->append(QStringLiteral("scheduler.bootstrap"));
        co_return;
    }
    void subscribeAuthState() override {
        m_log->append(QStringLiteral("scheduler.subscribeAuthState"));
    }
    void subscribeSystemNotifications() override {
        m_log->append(QStringLiteral("scheduler.subscribeSystemNotifications"));
    }
    void startPeriodicTimer() override {
        m_log->append(QStringLiteral("scheduler.startPeriodicTimer"));
        ++periodicTimerStarts;
    }
    void setSettingsPageVisible(bool) override {}
    void setLoginPageVisible(bool) override {}
    std::shared_ptr<AuthServicing> authService() const override { return m_authService.lock(); }

    bool isSyncing() const override { return false; }
    std::optional<SyncOutcome> lastOutcome() const override { return std::nullopt; }
    void notifyManualUserRefresh() override { ++manualRefreshes; }

    int periodicTimerStarts = 0;
    int manualRefreshes = 0;

private:
    std::shared_ptr<QStringList> m_log;
    std::weak_ptr<AuthServicing> m_authService;
};

}  // namespace corvantile::test

#pragma once

#include "Account/Sync/SyncServiceState.h"
#include "Account/Sync/SyncServicing.h"
#include "Account/Sync/SyncSessionNotice.h"
#include "Account/Sync/SyncTrigger.h"
#include "Account/Sync/SyncTriggerReceiving.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvantile {

class APIClient;
class AuthStatePublishing;
class ClipboardPersisting;
class ItemSyncCoordinator;
class SettingsSyncCoordinator;

// The sync engine: decides when a sync cycle runs and for whom, runs at most
// one at a time for the signed-in user (session start, push, pull, session
// end), backs off after a failure, and tells the scheduler through two
// handlers what it is doing.
//
// Lives on the GUI thread and is reentrant at every co_await of a cycle:
// enqueue(), sign-in, sign-out and the readiness step run between the cycle's
// steps. Each cycle carries the generation it started with and its own stop
// token; after every wait it checks both and the signed-in user, so a cycle
// that was cancelled or overtaken ends without touching the engine's state.
// Every wait (the network, the back-off) ends at once when its stop is
// requested; the back-off is measured on the injected clock.
class SyncService final : public QObject, public SyncServicing, public SyncTriggerReceiving {
    Q_OBJECT

public:
    using StateChangeHandler = SyncTriggerReceiving::StateChangeHandler;
    using SessionNoticeHandler = SyncTriggerReceiving::SessionNoticeHandler;
    // Awaited after every session start; does nothing by default.
    using PostSessionStartHook = std::function<QCoro::Task<>()>;

    // The waits after the first, second and every later failure in a row.
    static constexpr std::array<qint64, 3> backoffDelaysSeconds{30, 120, 300};
    static constexpr int maxBackoffAttempt = 3;

    // `authService` is held weakly; `persistence` may be null (then the
    // cycle opens and closes sessions but moves no rows). The client and the
    // clock must outlive the engine.
    SyncService(APIClient& apiClient, std::weak_ptr<AuthStatePublishing> authService,
                std::shared_ptr<ClipboardPersisting> persistence, Clock& clock = Clock::system(),
                PostSessionStartHook postSessionStartHook = {}, QObject* parent = nullptr);
    // Requests the stop of every task it runs; they find the engine gone.
    ~SyncService() override;

    // Observes sign-in, sign-out and workspace readiness on the default
    // notification centre; once.
    QCoro::Task<> bootstrap() override;
    void setWorkspaceState(std::shared_ptr<WorkspaceStateProvider> workspaceState) override;
    std::shared_ptr<WorkspaceStateProvider> workspaceState() const;
    // Stores the provider and, when it is already ready, asks for the first
    // sync of the signed-in user.
    QCoro::Task<> setWorkspaceReady(std::shared_ptr<WorkspaceStateProvider> provider);
    QCoro::Task<> enqueueLoginSyncForReadyWorkspace(quintptr providerIdentifier) override;
    // The identity that enqueueLoginSyncForReadyWorkspace() compares.
    static quintptr identifierOf(const WorkspaceStateProvider* provider);

    // Asks for a cycle. True when one was started, coalesced into the running
    // one, or a back-off was cut short; false when the trigger was dropped
    // (one log line says why). A realtime reconnection cuts a back-off short
    // only when the network may have caused the failure, and once in a run
    // of failures.
    bool enqueue(SyncTrigger trigger) override;

    // Called at once with the current state and no message, then on every
    // assignment of the state.
    void setStateChangeHandler(StateChangeHandler handler) override;
    // Called when the server refuses to open a session.
    void setSessionNoticeHandler(SessionNoticeHandler handler) override;

    void handleLogin(const QString& userId);
    void handleLogout();

    // Ends every task the engine runs and returns once they have all ended;
    // afterwards enqueue() starts nothing.
    QCoro::Task<> shutdown();

    const SyncServiceState& state() const { return m_state; }
    int backoffAttempt() const { return m_backoffAttempt; }
    const std::optional<QString>& lastErrorMessage() const { return m_lastErrorMessage; }
    bool hasPending() const { return m_hasPending; }
    bool isCycleRunning() const { return m_currentTask.has_value(); }
    quint64 cycleGeneration() const { return m_cycleGeneration; }
    int runningTasks() const { return m_runningTasks; }
    // Expires once the engine is gone and every task it started has ended:
    // how whoever destroyed an engine mid-cycle learns that nothing of it
    // runs any more.
    std::weak_ptr<const void> tasksLifeline() const { return m_tasksLifeline; }

    // What a person reads after a failed cycle: the server's message when it
    // sent one, the transfer table for a network failure, else the error's
    // own description.
    static QString extractErrorMessage(const std::exception_ptr& error);
    static QString friendlyTransportMessage(int urlErrorCode);
    // Only the failures that mean this computer is off the network or cannot
    // reach the server at all; time-outs and certificate failures are not.
    static bool isGenuineOfflineError(const std::exception_ptr& error);
    // Whether the path to the server may have caused the failure: no
    // connection could be made, or no answer came in time. A connection the
    // far end closed, any answer, and a failure on this device are not the
    // path's.
    static bool mayHaveBeenTheNetwork(const std::exception_ptr& error);
    // Of the latest failed cycle; false before any.
    bool lastFailureMayHaveBeenTheNetwork() const { return m_lastFailureMayHaveBeenTheNetwork; }
    // Shown when something between this computer and the server (a proxy)
    // refused a change for its size.
    static QString refusedOnTheWayMessage() {
        return QStringLiteral("内容过大，被网络代理拒绝，未能同步；请放宽代理的上传大小限制");
    }

signals:
    // The last task the engine ran has ended.
    void tasksEnded();

private:
    struct CycleTask {
        std::stop_source stop;
    };
    // What the push leaves for the cycle to report at its end.
    struct PushOutcome {
        std::exception_ptr failureToReport;
    };
    // Counts a running task; the count is what shutdown() waits on.
    class TaskScope;

    void setState(SyncServiceState state);
    std::optional<QString> signedInUserId() const;
    QString authStateText() const;
    std::shared_ptr<ItemSyncCoordinator> itemCoordinator();
    std::shared_ptr<SettingsSyncCoordinator> settingsCoordinator();

    void startSyncCycle(const QString& userId);
    void cancelCurrentTask();
    void completeCycle(quint64 generation);
    // Throws CancellationError once the cycle was stopped or overtaken, or
    // its user is no longer the signed-in one.
    void validateCycle(const QString& userId, quint64 generation,
                       const std::stop_token& stop) const;

    static QCoro::Task<> runCycleTask(QPointer<SyncService> self, QString userId,
                                      quint64 generation, std::stop_token stop);
    QCoro::Task<> runSyncCycle(QString userId, quint64 generation, std::stop_token stop);
    // Answers what the item push leaves for the cycle to report at its end.
    static QCoro::Task<PushOutcome> pushItems(std::shared_ptr<ItemSyncCoordinator> coordinator,
                                              std::shared_ptr<SettingsSyncCoordinator> settings,
                                              QString userId, std::stop_token stop);
    static QCoro::Task<> pullItems(std::shared_ptr<ItemSyncCoordinator> coordinator,
                                   std::shared_ptr<SettingsSyncCoordinator> settings,
                                   QString userId, std::stop_token stop);
    void handleFailure(std::exception_ptr failure, bool sessionOpen, const QString& userId,
                       quint64 generation);
    static QCoro::Task<> endSessionInBackground(QPointer<SyncService> self, QString userId,
                                                quint64 generation, std::stop_token stop);
    // Answers whether the wait ran its course (not stopped).
    QCoro::Task<bool> applyBackoff(std::stop_token stop);

    SyncServiceState m_state;
    StateChangeHandler m_stateChangeHandler;
    SessionNoticeHandler m_sessionNoticeHandler;
    std::optional<CycleTask> m_currentTask;
    std::optional<QString> m_currentCycleUserId;
    quint64 m_cycleGeneration = 0;
    bool m_hasPending = false;
    int m_backoffAttempt = 0;
    std::optional<QString> m_lastErrorMessage;
    bool m_lastFailureMayHaveBeenTheNetwork = false;
    // A realtime reconnection cut a back-off short in the current run of
    // failures (until a cycle succeeds, the server refuses a session start,
    // or the account changes).
    bool m_reconnectCutBackoffShort = false;

    APIClient& m_apiClient;
    std::weak_ptr<AuthStatePublishing> m_authService;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    Clock& m_clock;
    PostSessionStartHook m_postSessionStartHook;
    // Built on first use and kept, also when absent (no store).
    std::optional<std::shared_ptr<ItemSyncCoordinator>> m_itemCoordinator;
    std::optional<std::shared_ptr<SettingsSyncCoordinator>> m_settingsCoordinator;

    std::optional<NotificationCenter::ObserverToken> m_loginObserver;
    std::optional<NotificationCenter::ObserverToken> m_logoutObserver;
    std::optional<NotificationCenter::ObserverToken> m_workspaceReadyObserver;
    std::optional<QString> m_loginSyncEnqueuedUserId;
    std::shared_ptr<WorkspaceStateProvider> m_workspaceState;

    // Stops the tasks that outlive a cycle (the background session end) when
    // the engine shuts down.
    std::stop_source m_lifetime;
    int m_runningTasks = 0;
    // Held by the engine and by every running task.
    std::shared_ptr<const int> m_tasksLifeline = std::make_shared<const int>(0);
    bool m_shutDown = false;
};

}  // namespace corvantile

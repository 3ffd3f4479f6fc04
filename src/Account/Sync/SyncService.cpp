/*
 * Runs sync cycles for the signed-in user. enqueue decides whether a trigger starts a cycle,
 * coalesces into one pending follow-up, interrupts a back-off or is dropped. Each cycle runs as a
 * coroutine tagged with a generation and a stop token: it opens a server session, pushes then
 * pulls items, groups and settings through lazily built coordinators, then closes the session.
 * Failures set the error message, post network notifications and start a growing back-off that
 * ends by marking a retry pending. Login, logout and user changes bump the generation so older
 * cycles go stale, and TaskScope counts coroutines for shutdown.
 */
#include "Account/Sync/SyncService.h"

#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/ClockDelay.h"
#include "Account/Network/LocalizedErrorDescription.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/URLError.h"
#include "Account/Sync/ItemSyncCoordinator.h"
#include "Account/Sync/SettingsSyncCoordinator.h"
#include "Account/Sync/SyncAPIError.h"
#include "Account/Sync/SyncCoordinatorSupport.h"
#include "Account/Sync/SyncSessionAPI.h"
#include "Models/DeviceInfo.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Stores/ClipboardPersisting.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <utility>

namespace corvantile {

namespace {

const QString itemsResource = QStringLiteral("items");
// The server's code for an account it has disabled, sent with HTTP 403.
constexpr qint64 accountDisabledCode = 10021;

// After a wait: the engine may be gone, and then the task only ends.
void ensureAlive(const QPointer<SyncService>& self) {
    // Throwing CancellationError routes a vanished engine into the same path as a cancelled cycle,
    // which runSyncCycle catches before returning on the null QPointer.
    if (!self) throw CancellationError();
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        // Rethrows only to test the stored exception's type; anything else, including a non-std
        // exception, answers false.
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void post(const QString& name) {
    NotificationCenter::defaultCenter().post(name);
}

}  // namespace

// Counts a task of the engine from its start to its end, wherever it ends.
class SyncService::TaskScope {
public:
    // A task that starts after its service is gone counts nothing, and its destructor then does
    // nothing either.
    explicit TaskScope(QPointer<SyncService> service) : m_service(std::move(service)) {
        if (!m_service) return;
        ++m_service->m_runningTasks;
        m_lifeline = m_service->m_tasksLifeline;
    }
    ~TaskScope() {
        if (!m_service) return;
        // Reaching zero emits tasksEnded, which shutdown awaits. The QPointer check skips this
        // when the engine was destroyed first.
        if (--m_service->m_runningTasks == 0) emit m_service->tasksEnded();
    }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    QPointer<SyncService> m_service;
    std::shared_ptr<const int> m_lifeline;
};

SyncService::SyncService(APIClient& apiClient, std::weak_ptr<AuthStatePublishing> authService,
                         std::shared_ptr<ClipboardPersisting> persistence, Clock& clock,
                         PostSessionStartHook postSessionStartHook, QObject* parent)
    : QObject(parent),
      m_apiClient(apiClient),
      m_authService(std::move(authService)),
      m_persistence(std::move(persistence)),
      m_clock(clock),
      m_postSessionStartHook(std::move(postSessionStartHook)) {}

SyncService::~SyncService() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Tokens that bootstrap never set are skipped.
    for (const auto& token : {m_loginObserver, m_logoutObserver, m_workspaceReadyObserver})
        if (token) center.removeObserver(*token);
    // m_lifetime's stop reaches the background session-end requests; cancelCurrentTask then stops
    // the running cycle.
    m_lifetime.request_stop();
    cancelCurrentTask();
}

// ---------------------------------------------------------------- start-up

QCoro::Task<> SyncService::bootstrap() {
    // A set m_loginObserver means bootstrap has already run, so a second call adds no duplicate
    // observers.
    if (m_loginObserver) co_return;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Bound to the engine: delivered on its thread and dropped once it is gone.
    m_loginObserver = center.addObserver(
        NotificationName::userDidLogin,
        [this](const Notification& notification) {
            const std::optional<UserDidLogin> login =
                UserDidLogin::fromUserInfo(notification.userInfo);
            // A login notice whose user info does not parse is ignored.
            if (login) handleLogin(login->userId);
        },
        this);
    m_logoutObserver = center.addObserver(
        NotificationName::userDidLogout, [this](const Notification&) { handleLogout(); }, this);
    m_workspaceReadyObserver = center.addObserver(
        NotificationName::workspaceDidBecomeReady,
        [this](const Notification& notification) {
            if (!notification.sender) return;
            // The sender is only compared, never used: a notice of another
            // readiness object gets an identity that matches none.
            const auto* ours = dynamic_cast<const QObject*>(m_workspaceState.get());
            // Only a notice from the current provider gets its real identifier. Any other notice
            // yields 0, which never equals a live provider's address, so
            // enqueueLoginSyncForReadyWorkspace returns early.
            const quintptr identifier =
                ours && ours == notification.sender ? identifierOf(m_workspaceState.get()) : 0;
            enqueueLoginSyncForReadyWorkspace(identifier);
        },
        this);
}

void SyncService::setWorkspaceState(std::shared_ptr<WorkspaceStateProvider> workspaceState) {
    m_workspaceState = std::move(workspaceState);
}

std::shared_ptr<WorkspaceStateProvider> SyncService::workspaceState() const {
    return m_workspaceState;
}

QCoro::Task<> SyncService::setWorkspaceReady(std::shared_ptr<WorkspaceStateProvider> provider) {
    setWorkspaceState(std::move(provider));
    // A provider that is already ready asks for the login sync at once; one that becomes ready
    // later reaches it through the workspaceDidBecomeReady notice.
    if (m_workspaceState && m_workspaceState->isReady())
        co_await enqueueLoginSyncForReadyWorkspace(identifierOf(m_workspaceState.get()));
}

quintptr SyncService::identifierOf(const WorkspaceStateProvider* provider) {
    // The address serves only as an identity to compare and is never turned back into a pointer.
    return reinterpret_cast<quintptr>(provider);
}

QCoro::Task<> SyncService::enqueueLoginSyncForReadyWorkspace(quintptr providerIdentifier) {
    // Ignores readiness of a provider that is no longer current, and a current provider that is
    // not ready.
    if (!m_workspaceState || identifierOf(m_workspaceState.get()) != providerIdentifier ||
        !m_workspaceState->isReady())
        co_return;
    if (m_authService.expired()) co_return;
    const std::optional<QString> userId = signedInUserId();
    if (!userId) co_return;
    // The first sync for this user was already asked for.
    if (m_loginSyncEnqueuedUserId == userId) co_return;
    // Set before enqueue runs; it is undone below only if enqueue refused and nothing changed it
    // during the call.
    m_loginSyncEnqueuedUserId = userId;
    const bool accepted = enqueue(SyncTrigger::didLogin);
    // A refused first sync may be asked for again by a later readiness.
    if (!accepted && m_loginSyncEnqueuedUserId == userId) m_loginSyncEnqueuedUserId.reset();
}

void SyncService::setStateChangeHandler(StateChangeHandler handler) {
    m_stateChangeHandler = std::move(handler);
    // A new handler receives the current state at once, with no message, so a late subscriber
    // starts in step.
    if (m_stateChangeHandler) m_stateChangeHandler(m_state, std::nullopt);
}

void SyncService::setSessionNoticeHandler(SessionNoticeHandler handler) {
    m_sessionNoticeHandler = std::move(handler);
}

// ---------------------------------------------------------------- the queue

std::optional<QString> SyncService::signedInUserId() const {
    const std::shared_ptr<AuthStatePublishing> auth = m_authService.lock();
    // A logged-in state without credentials counts as signed out.
    if (!auth || !auth->state().isLoggedIn() || !auth->state().credentials()) return std::nullopt;
    return auth->state().credentials()->userId;
}

QString SyncService::authStateText() const {
    const std::shared_ptr<AuthStatePublishing> auth = m_authService.lock();
    if (!auth) return QStringLiteral("loggedOut");
    switch (auth->state().kind()) {
        case AuthServiceState::Kind::loggedIn:
            return QStringLiteral("loggedIn");
        case AuthServiceState::Kind::loggingIn:
            return QStringLiteral("loggingIn");
        case AuthServiceState::Kind::loggedOut:
            return QStringLiteral("loggedOut");
    }
    return QStringLiteral("loggedOut");
}

bool SyncService::enqueue(SyncTrigger trigger) {
    const QString triggerName = syncTriggerName(trigger);
    // After shutdown, or once the account service is gone, nothing is enqueued and nothing is
    // logged.
    if (m_shutDown || m_authService.expired()) return false;
    const std::optional<QString> userId = signedInUserId();
    if (!userId) {
        SystemLog::log(QStringLiteral("SyncService.enqueue: dropped trigger=%1 authState=%2")
                           .arg(triggerName, authStateText()));
        return false;
    }
    // With no provider installed, readiness is not required.
    if (m_workspaceState && !m_workspaceState->isReady()) {
        SystemLog::log(QStringLiteral("SyncService.enqueue: dropped trigger=%1 workspaceNotReady")
                           .arg(triggerName));
        return false;
    }

    if (m_currentTask) {
        // Example: a cycle for user A is running when B's trigger arrives. Bumping the generation
        // makes A's coroutine stale, the state returns to idle and B's cycle starts at once.
        if (m_currentCycleUserId != userId) {
            // The running cycle serves someone who is no longer signed in.
            ++m_cycleGeneration;
            cancelCurrentTask();
            m_currentTask.reset();
            m_currentCycleUserId.reset();
            m_hasPending = false;
            m_backoffAttempt = 0;
            m_reconnectCutBackoffShort = false;
            setState(SyncServiceState::idle());
            startSyncCycle(*userId);
            return true;
        }
        // While a cycle runs outside a back-off, any number of triggers collapse into one pending
        // follow-up, which completeCycle starts.
        if (!m_state.isBackingOff()) {
            m_hasPending = true;
            SystemLog::log(QStringLiteral("SyncService.enqueue: coalesced pending trigger=%1")
                               .arg(triggerName));
            return true;
        }
    } else if (!m_state.isBackingOff()) {
        startSyncCycle(*userId);
        return true;
    }

    // Backing off, with or without the task that waits.
    // A reconnection of the realtime channel shows that the path to the
    // server works: it may end a back-off the network may have caused, once
    // in a run of failures. A failing server is no better for it (one that
    // crashes and restarts drops the channel and greets again each time),
    // nor is a failure met again after the channel had come back; their
    // back-off runs its course, and the engine tries again as it ends.
    const bool reconnectionHelps =
        trigger != SyncTrigger::networkDidRecover ||
        (m_lastFailureMayHaveBeenTheNetwork && !m_reconnectCutBackoffShort);
    // interruptsBackoff decides which triggers may end a back-off, and networkDidRecover must also
    // pass reconnectionHelps. Example: after a timeout, the first reconnection cuts the back-off
    // short, but a second one in the same run of failures is dropped.
    if (!interruptsBackoff(trigger) || !reconnectionHelps) {
        SystemLog::log(QStringLiteral("SyncService.enqueue: dropped trigger=%1 due to backingOff")
                           .arg(triggerName));
        return false;
    }
    if (trigger == SyncTrigger::networkDidRecover) m_reconnectCutBackoffShort = true;
    // No task is waiting in the back-off, so there is nothing to cancel and the cycle starts now.
    if (!m_currentTask) {
        startSyncCycle(*userId);
        return true;
    }
    // The cancelled wait ends the old task, whose completion starts the
    // pending cycle.
    m_backoffAttempt = 0;
    m_hasPending = true;
    cancelCurrentTask();
    SystemLog::log(QStringLiteral("SyncService.enqueue: interrupt backingOff with trigger=%1")
                       .arg(triggerName));
    return true;
}

void SyncService::handleLogin(const QString& userId) {
    // A login by the same user keeps the running cycle; only a different user cancels it. Unlike
    // enqueue, this starts no new cycle.
    if (m_currentCycleUserId && *m_currentCycleUserId != userId) {
        ++m_cycleGeneration;
        cancelCurrentTask();
        m_currentTask.reset();
        m_currentCycleUserId.reset();
        m_hasPending = false;
        setState(SyncServiceState::idle());
    }
    m_backoffAttempt = 0;
    m_reconnectCutBackoffShort = false;
    // A back-off left from before the login is dropped, so the next trigger starts a cycle at
    // once.
    if (m_state.isBackingOff()) setState(SyncServiceState::idle());
}

void SyncService::handleLogout() {
    ++m_cycleGeneration;
    cancelCurrentTask();
    m_currentTask.reset();
    m_currentCycleUserId.reset();
    m_hasPending = false;
    // Clearing it lets the first sync after the next login be asked for again, even for the same
    // user.
    m_loginSyncEnqueuedUserId.reset();
    m_backoffAttempt = 0;
    m_reconnectCutBackoffShort = false;
    setState(SyncServiceState::idle());
}

QCoro::Task<> SyncService::shutdown() {
    QPointer<SyncService> self(this);
    // Held by the frame: the engine may be gone when the last wait ends.
    const std::shared_ptr<ItemSyncCoordinator> items =
        m_itemCoordinator ? *m_itemCoordinator : nullptr;
    // Set first, so every enqueue from here on is refused.
    m_shutDown = true;
    m_lifetime.request_stop();
    ++m_cycleGeneration;
    cancelCurrentTask();
    m_currentTask.reset();
    m_currentCycleUserId.reset();
    m_hasPending = false;
    // Checks the count again after each tasksEnded, and stops waiting if the engine is destroyed
    // meanwhile.
    while (self && self->m_runningTasks > 0) {
        auto ended = qCoro(self.data(), &SyncService::tasksEnded);
        co_await ended;
    }
    // The item coordinator's own tasks are stopped last, after every engine task has ended.
    if (items) co_await items->stopTasks();
}

void SyncService::setState(SyncServiceState state) {
    m_state = std::move(state);
    SystemLog::log(QStringLiteral("SyncService state=") + m_state.description());
    // The handler receives m_lastErrorMessage as it stands; only handleFailure sets it.
    if (m_stateChangeHandler) m_stateChangeHandler(m_state, m_lastErrorMessage);
}

void SyncService::cancelCurrentTask() {
    if (!m_currentTask) return;
    // A copy: whatever the request sets off may replace the handle.
    std::stop_source stop = m_currentTask->stop;
    stop.request_stop();
}

std::shared_ptr<ItemSyncCoordinator> SyncService::itemCoordinator() {
    // An engine built without persistence caches a null coordinator, so every later call also
    // returns null without building again.
    if (!m_itemCoordinator) {
        m_itemCoordinator = m_persistence ? std::make_shared<ItemSyncCoordinator>(
                                                *m_persistence, m_apiClient, m_clock)
                                          : nullptr;
    }
    return *m_itemCoordinator;
}

std::shared_ptr<SettingsSyncCoordinator> SyncService::settingsCoordinator() {
    if (!m_settingsCoordinator) {
        m_settingsCoordinator = m_persistence ? std::make_shared<SettingsSyncCoordinator>(
                                                    *m_persistence, m_apiClient, m_clock)
                                              : nullptr;
    }
    return *m_settingsCoordinator;
}

// ---------------------------------------------------------------- cycle control

void SyncService::startSyncCycle(const QString& userId) {
    // The new generation makes every earlier cycle stale, and the task slot now holds only this
    // cycle's stop source.
    const quint64 generation = m_cycleGeneration + 1;
    m_currentCycleUserId = userId;
    m_cycleGeneration = generation;
    m_currentTask.emplace();
    // The returned task is not kept; the coroutine runs on its own and reports back through
    // completeCycle.
    runCycleTask(QPointer<SyncService>(this), userId, generation, m_currentTask->stop.get_token());
}

void SyncService::completeCycle(quint64 generation) {
    // A stale cycle leaves everything to whoever replaced it.
    if (m_cycleGeneration != generation) return;
    const std::optional<QString> userId = m_currentCycleUserId;
    m_currentTask.reset();
    m_currentCycleUserId.reset();
    // A pending trigger starts the follow-up cycle for the user of the cycle that just ended.
    if (m_hasPending && userId) {
        m_hasPending = false;
        startSyncCycle(*userId);
    }
}

void SyncService::validateCycle(const QString& userId, quint64 generation,
                                const std::stop_token& stop) const {
    // Throws CancellationError on a stop request, a newer generation, a vanished account service
    // or a change of signed-in user, so every await in the cycle ends the same way.
    if (stop.stop_requested() || m_cycleGeneration != generation) throw CancellationError();
    if (m_authService.expired()) throw CancellationError();
    if (signedInUserId() != userId) throw CancellationError();
}

QCoro::Task<> SyncService::runCycleTask(QPointer<SyncService> self, QString userId,
                                        quint64 generation, std::stop_token stop) {
    if (!self) co_return;
    // The scope is created after the null check, so only a task that really runs is counted and
    // awaited by shutdown.
    const TaskScope scope(self);
    co_await self->runSyncCycle(userId, generation, stop);
}

// ---------------------------------------------------------------- the cycle

QCoro::Task<> SyncService::runSyncCycle(QString userId, quint64 generation, std::stop_token stop) {
    QPointer<SyncService> self(this);
    // Held by this frame, so that a coordinator outlives an engine that dies
    // while it works; the stop request then ends its wait.
    const std::shared_ptr<ItemSyncCoordinator> coordinator = itemCoordinator();
    const std::shared_ptr<SettingsSyncCoordinator> settings = settingsCoordinator();
    const std::shared_ptr<ClipboardPersisting> store = m_persistence;
    // Tracks whether the server session is open, so a later failure can close it in the
    // background.
    bool sessionOpen = false;
    std::exception_ptr failure;
    try {
        validateCycle(userId, generation, stop);
        SystemLog::log(QStringLiteral("SyncService.runSyncCycle: start"));
        QCoro::Task<SyncSessionStartResponse> starting =
            SyncSessionAPI::startSyncSession(m_apiClient, stop);
        const SyncSessionStartResponse answer = co_await std::move(starting);
        ensureAlive(self);
        // The hook runs after the session has started and before anything is pushed, and the cycle
        // is validated again after it.
        if (m_postSessionStartHook) {
            QCoro::Task<> hook = m_postSessionStartHook();
            co_await std::move(hook);
            ensureAlive(self);
        }
        validateCycle(userId, generation, stop);

        // Example: a cooldown answer resets the back-off, drops any pending trigger, tells the
        // scheduler cooldown and leaves the engine idle. Any other non-started status is reported
        // as syncing.
        if (answer.status != SyncSessionStartResponse::Status::started) {
            // Refused: the next trigger decides when to try again.
            m_hasPending = false;
            m_backoffAttempt = 0;
            m_reconnectCutBackoffShort = false;
            const SyncSessionNotice notice =
                answer.status == SyncSessionStartResponse::Status::cooldown
                    ? SyncSessionNotice::cooldown
                    : SyncSessionNotice::syncing;
            if (m_sessionNoticeHandler) m_sessionNoticeHandler(notice);
            // The engine may be gone once the handler returns, so the QPointer guards the member
            // accesses below.
            if (!self) co_return;
            setState(SyncServiceState::idle());
            SystemLog::log(QStringLiteral("SyncService.runSyncCycle: skipped status=") +
                           SyncSessionStartResponse::statusText(answer.status));
            completeCycle(generation);
            co_return;
        }

        sessionOpen = true;
        setState(SyncServiceState::pushing(itemsResource));
        QCoro::Task<PushOutcome> pushing = pushItems(coordinator, settings, userId, stop);
        // A failure that held back nothing else: the cycle runs to its end,
        // then fails with it.
        const PushOutcome pushed = co_await std::move(pushing);
        // Copied out of the result so it can be rethrown after the session has been closed.
        const std::exception_ptr reported = pushed.failureToReport;
        ensureAlive(self);
        validateCycle(userId, generation, stop);

        setState(SyncServiceState::pulling(itemsResource));
        QCoro::Task<> pulling = pullItems(coordinator, settings, userId, stop);
        co_await std::move(pulling);
        ensureAlive(self);
        validateCycle(userId, generation, stop);

        QCoro::Task<SyncSessionEndResponse> ending =
            SyncSessionAPI::endSyncSession(m_apiClient, stop);
        co_await std::move(ending);
        ensureAlive(self);
        validateCycle(userId, generation, stop);
        // Cleared before the rethrow, so a reported push failure does not start a second,
        // background session end.
        sessionOpen = false;
        if (reported) std::rethrow_exception(reported);
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed engine ends the coroutine here, whatever the outcome.
    if (!self) co_return;

    if (!failure) {
        setState(SyncServiceState::idle());
        m_backoffAttempt = 0;
        m_reconnectCutBackoffShort = false;
        SystemLog::log(QStringLiteral("SyncService.runSyncCycle: success"));
        post(NotificationName::accountEnabled);
        post(NotificationName::syncCycleDidSucceed);
        if (self) completeCycle(generation);
        co_return;
    }

    // A cancelled or overtaken cycle ends silently: whoever stopped it has
    // set the state.
    bool current = !isCancellation(failure);
    // A failure that is not a cancellation is still treated as stale if the cycle was stopped or
    // replaced, or the user changed, while it unwound.
    if (current) {
        try {
            validateCycle(userId, generation, stop);
        } catch (const CancellationError&) {
            current = false;
        }
    }
    if (!current) {
        // completeCycle ignores a generation that is no longer current; for the current one it
        // clears the task and may start the pending cycle.
        completeCycle(generation);
        co_return;
    }

    // Runs before the back-off wait, so the error message and the network flag are already set
    // when the backingOff state is reported.
    handleFailure(failure, sessionOpen, userId, generation);
    if (!self) co_return;
    QCoro::Task<bool> backingOff = applyBackoff(stop);
    // Returns false when the wait was cancelled, for example by a trigger interrupting the
    // back-off; the m_hasPending set by enqueue then starts the next cycle through completeCycle.
    const bool waited = co_await std::move(backingOff);
    if (!self) co_return;
    // Whatever failed, the engine tries again once the back-off has run its
    // course: nothing else may come to ask for a cycle for an hour (rows
    // copied before the failure wait, the pull too), and the back-off's
    // growing waits bound the tries against a failure that stays.
    if (waited && m_cycleGeneration == generation && signedInUserId() == userId &&
        (!m_workspaceState || m_workspaceState->isReady())) {
        SystemLog::log(QStringLiteral("SyncService: backoff ended, trying again"));
        m_hasPending = true;
    }
    completeCycle(generation);
}

QCoro::Task<SyncService::PushOutcome> SyncService::pushItems(
    std::shared_ptr<ItemSyncCoordinator> coordinator,
    std::shared_ptr<SettingsSyncCoordinator> settings, QString userId, std::stop_token stop) {
    PushOutcome outcome;
    // Without persistence there is no coordinator, and the push step succeeds with nothing to
    // report.
    if (!coordinator) co_return outcome;
    const QString deviceId = DeviceInfo::deviceId();
    // Items (their rows, then their images), groups, then settings; the
    // first error ends the step.
    QCoro::Task<ItemSyncCoordinator::PushOutcome> items =
        coordinator->executePush(userId, deviceId, stop);
    const ItemSyncCoordinator::PushOutcome itemsPushed = co_await std::move(items);
    // Only the item push can carry a deferred failure. Group and settings pushes still run after
    // it, and any exception they throw ends the step.
    outcome.failureToReport = itemsPushed.failureToReport;
    QCoro::Task<> groups = coordinator->executeGroupPush(userId, stop);
    co_await std::move(groups);
    if (settings) {
        QCoro::Task<> settingRows = settings->executeSettingsPush(userId, deviceId, stop);
        co_await std::move(settingRows);
    }
    co_return outcome;
}

QCoro::Task<> SyncService::pullItems(std::shared_ptr<ItemSyncCoordinator> coordinator,
                                     std::shared_ptr<SettingsSyncCoordinator> settings,
                                     QString userId, std::stop_token stop) {
    // Without an item coordinator nothing is pulled, settings included.
    if (!coordinator) co_return;
    QCoro::Task<> items = coordinator->executePull(userId, stop);
    co_await std::move(items);
    QCoro::Task<> groups = coordinator->executeGroupPull(userId, stop);
    co_await std::move(groups);
    if (!settings) co_return;
    QCoro::Task<> settingRows = settings->executeSettingsPull(userId, stop);
    co_await std::move(settingRows);
}

void SyncService::handleFailure(std::exception_ptr failure, bool sessionOpen, const QString& userId,
                                quint64 generation) {
    QPointer<SyncService> self(this);
    m_lastErrorMessage = extractErrorMessage(failure);
    // Read by enqueue: only such a failure lets a networkDidRecover trigger cut the back-off
    // short.
    m_lastFailureMayHaveBeenTheNetwork = mayHaveBeenTheNetwork(failure);
    SystemLog::log(QStringLiteral("SyncService cycle failed code=") +
                   SecurityLogSanitizer::errorCode(failure));
    // The server closes a session that stays open anyway; this only frees it
    // sooner, so the cycle does not wait for it.
    if (sessionOpen) endSessionInBackground(self, userId, generation, m_lifetime.get_token());

    // A refusal with HTTP 403 says nothing about the network.
    try {
        std::rethrow_exception(failure);
    } catch (const AuthAPIError& error) {
        // A 403 posts accountDisabled only for that code, and never a reachability notice. Other
        // statuses fall through to the checks below.
        if (error.httpStatus() == 403) {
            if (error.rawCode() == accountDisabledCode) post(NotificationName::accountDisabled);
            return;
        }
    } catch (...) {
    }
    // Only the offline URL errors post syncNetworkUnavailable; every other failure, including
    // server refusals and unknown exceptions, posts syncNetworkReachable.
    post(isGenuineOfflineError(failure) ? NotificationName::syncNetworkUnavailable
                                        : NotificationName::syncNetworkReachable);
}

QCoro::Task<> SyncService::endSessionInBackground(QPointer<SyncService> self, QString userId,
                                                  quint64 generation, std::stop_token stop) {
    if (!self) co_return;
    const TaskScope scope(self);
    try {
        // Validated with an empty stop token, so only the generation, the account service and the
        // signed-in user can cancel it here. The request itself stops on the engine's lifetime
        // token.
        self->validateCycle(userId, generation, {});
        QCoro::Task<SyncSessionEndResponse> ending =
            SyncSessionAPI::endSyncSession(self->m_apiClient, stop);
        co_await std::move(ending);
    } catch (...) {
        // Best effort: a failure here is not reported.
    }
}

QCoro::Task<bool> SyncService::applyBackoff(std::stop_token stop) {
    QPointer<SyncService> self(this);
    // The attempt count picks the delay, and counts past the end of the table reuse its last
    // entry.
    const qint64 delaySeconds = backoffDelaysSeconds[std::size_t(
        std::min(m_backoffAttempt, int(backoffDelaysSeconds.size()) - 1))];
    // Capped at maxBackoffAttempt, which is also the attempt number the state reports.
    m_backoffAttempt = std::min(m_backoffAttempt + 1, maxBackoffAttempt);
    // Example: a 30 s delay at clock time 1000000 ms reports a next retry at 1030000 ms.
    const qint64 nextRetryAtMs = m_clock.nowMs() + delaySeconds * 1000;
    SystemLog::log(QStringLiteral("SyncService applying backoff"));
    setState(SyncServiceState::backingOff(m_backoffAttempt, nextRetryAtMs));
    QCoro::Task<bool> waiting = ClockDelay::wait(m_clock, delaySeconds * 1000, stop);
    const bool waited = co_await std::move(waiting);
    // A cancelled wait leaves the state to whoever cancelled it.
    if (!self || !waited || stop.stop_requested()) co_return false;
    // Only a completed wait returns the engine to idle.
    setState(SyncServiceState::idle());
    co_return true;
}

// ---------------------------------------------------------------- messages

QString SyncService::extractErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncAPIError& refusal) {
        // An empty server message falls through to the generic paths below.
        if (!refusal.message().isEmpty()) return refusal.message();
    } catch (const AuthAPIError& refusal) {
        if (!refusal.message().isEmpty()) return refusal.message();
    } catch (const URLError& transfer) {
        return friendlyTransportMessage(transfer.code());
    } catch (...) {
    }
    // requestRefusalOf classifies the error further; a tooLargeOnTheWay refusal gets its own
    // message ahead of the localized description.
    if (requestRefusalOf(error) == RequestRefusal::tooLargeOnTheWay)
        return refusedOnTheWayMessage();
    return LocalizedErrorDescription::of(error);
}

// Groups URL error codes into a few user-facing messages: the certificate and secure-connection
// failures share one, and any unlisted code gets the generic network message.
QString SyncService::friendlyTransportMessage(int urlErrorCode) {
    switch (urlErrorCode) {
        case URLError::secureConnectionFailed:
        case URLError::serverCertificateUntrusted:
        case URLError::serverCertificateHasBadDate:
        case URLError::serverCertificateHasUnknownRoot:
        case URLError::serverCertificateNotYetValid:
            return QStringLiteral("安全连接失败，网络不稳定，稍后会自动重试");
        case URLError::notConnectedToInternet:
        case URLError::networkConnectionLost:
            return QStringLiteral("网络已断开，恢复后会自动同步");
        case URLError::timedOut:
            return QStringLiteral("连接超时，稍后会自动重试");
        case URLError::cannotConnectToHost:
        case URLError::cannotFindHost:
        case URLError::dnsLookupFailed:
            return QStringLiteral("暂时连不上服务器，稍后会自动重试");
        default:
            return QStringLiteral("网络异常，稍后会自动重试");
    }
}

// Narrower than mayHaveBeenTheNetwork in one way and wider in another: a timeout does not count as
// offline here, while a lost connection does.
bool SyncService::isGenuineOfflineError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& transfer) {
        switch (transfer.code()) {
            case URLError::notConnectedToInternet:
            case URLError::networkConnectionLost:
            case URLError::cannotConnectToHost:
            case URLError::cannotFindHost:
            case URLError::dnsLookupFailed:
                return true;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

bool SyncService::mayHaveBeenTheNetwork(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& transfer) {
        switch (transfer.code()) {
            case URLError::notConnectedToInternet:
            case URLError::cannotConnectToHost:
            case URLError::cannotFindHost:
            case URLError::dnsLookupFailed:
            case URLError::timedOut:
                return true;
            default:
                // A connection lost (the far end closed it: a server that
                // crashes mid-request does so) and every other code.
                return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace corvantile

/*
 * Keeps the history store, the two image caches, the app model's transient state and the workspace
 * readiness flag in step with whoever the auth service says is signed in. start() registers three
 * notification observers, and each one queues its handler onto this object's thread;
 * bootstrapInitialState() takes the same paths from the auth service's launch state. A sign-in
 * resets everything and starts loadWorkspace, which marks the workspace ready only if the
 * bootstrap generation and both user ids still match after the first page loads. Every sign-out
 * path runs emptyWorkspace, whose invalidateBootstrap advances the generation and requests stop on
 * the running load, so m_bootstrapGeneration and m_bootstrappingTask are the state the synchronous
 * handlers share with that coroutine.
 */
#include "Account/AccountState/AccountStateCoordinator.h"

#include "Account/AccountState/AccountSwitchHandling.h"
#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthServicing.h"
#include "Account/Auth/UserInfoText.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/FullImageCache.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"

#include <QMetaObject>

namespace corvantile {

namespace {

// Passed to the model's showToast as its duration in seconds.
constexpr double kToastSeconds = 2;

// What the user is told about a sign-out; nothing for a launch without a
// session.
QString toastFor(LogoutReason reason) {
    // bootstrapMissing maps to an empty string, and showToast drops empty messages, so a launch
    // with nobody signed in shows no toast.
    switch (reason) {
        case LogoutReason::userInitiated:
            return QStringLiteral("已退出登录");
        case LogoutReason::tokenInvalid:
            return QStringLiteral("登录已过期,请重新登录");
        case LogoutReason::deviceRevoked:
            return QStringLiteral("该设备已被登出,请重新登录");
        case LogoutReason::accountDisabled:
            return QStringLiteral("账号已被封禁或注销");
        case LogoutReason::refreshFailed:
            return QStringLiteral("登录状态失效,请重新登录");
        case LogoutReason::bootstrapMissing:
            return {};
    }
    // Reached only for a value outside the listed cases; the empty string means no toast.
    return {};
}

}  // namespace

// Filter, group and user are read from the store when it is called, so after updateUserId the load
// is for the new user.
QCoro::Task<> AccountStateCoordinator::defaultFirstPageLoader(ClipboardHistoryStore& store) {
    return store.loadFirstPageAsync(store.currentFilter(), store.currentGroupId(), store.userId(),
                                    false, std::nullopt);
}

AccountStateCoordinator::AccountStateCoordinator(AccountCoordinatorContext context,
                                                 FullImageCache& fullImageCache,
                                                 ThumbnailImageCache& thumbnailImageCache,
                                                 FirstPageLoader firstPageLoader, QObject* parent)
    : QObject(parent),
      m_context(std::move(context)),
      m_fullImageCache(fullImageCache),
      m_thumbnailImageCache(thumbnailImageCache),
      m_firstPageLoader(std::move(firstPageLoader)) {}

// Tokens are swapped out under the lock and removed after it is released, so the lock is held only
// for the swap.
AccountStateCoordinator::~AccountStateCoordinator() {
    std::vector<NotificationCenter::ObserverToken> observers;
    {
        std::lock_guard lock(m_observersLock);
        observers.swap(m_observers);
    }
    for (const auto token : observers) NotificationCenter::defaultCenter().removeObserver(token);
}

AccountCoordinatorFactory AccountStateCoordinator::factory(FullImageCache& fullImageCache,
                                                           ThumbnailImageCache& thumbnailImageCache,
                                                           FirstPageLoader firstPageLoader) {
    // The caches are captured by reference, so they must outlive every coordinator this factory
    // builds; the loader is copied into the lambda and again into each coordinator.
    return [&fullImageCache, &thumbnailImageCache, firstPageLoader](
               AccountCoordinatorContext context) -> std::unique_ptr<AccountCoordinating> {
        return std::make_unique<AccountStateCoordinator>(std::move(context), fullImageCache,
                                                         thumbnailImageCache, firstPageLoader);
    };
}

// --- Observers ---------------------------------------------------------------------------

void AccountStateCoordinator::addObserver(const QString& name,
                                          std::function<void(const Notification&)> handler) {
    // Delivered on this object's thread, never after it is gone.
    const auto token =
        NotificationCenter::defaultCenter().addObserver(name, std::move(handler), this);
    std::lock_guard lock(m_observersLock);
    m_observers.push_back(token);
}

void AccountStateCoordinator::start() {
    // A notice whose user info does not parse as UserDidLogin is ignored. handleLogin queues once
    // more, so bootstrapLoggedInUser runs two turns after the notice.
    addObserver(NotificationName::userDidLogin, [this](const Notification& notification) {
        const std::optional<UserDidLogin> login = UserDidLogin::fromUserInfo(notification.userInfo);
        if (!login) return;
        QMetaObject::invokeMethod(
            this, [this, id = login->userId] { handleLogin(id); }, Qt::QueuedConnection);
    });
    addObserver(NotificationName::userDidLogout, [this](const Notification& notification) {
        const auto raw = UserInfoText::value(notification.userInfo, QStringLiteral("reason"));
        // A missing or unrecognised reason becomes nullopt: the workspace is still emptied, but no
        // toast is shown and the log says "nil".
        const std::optional<LogoutReason> reason =
            raw ? logoutReasonFromRawValue(*raw) : std::nullopt;
        QMetaObject::invokeMethod(
            this, [this, reason] { handleLogout(reason); }, Qt::QueuedConnection);
    });
    addObserver(
        NotificationName::bootstrapKeychainFailed, [this](const Notification& notification) {
            // A missing code becomes "unknown", so the toast and the log always carry a code.
            const QString code =
                UserInfoText::value(notification.userInfo, QStringLiteral("errorCode"))
                    .value_or(QStringLiteral("unknown"));
            QMetaObject::invokeMethod(
                this, [this, code] { handleBootstrapKeychainFailed(code); }, Qt::QueuedConnection);
        });
}

// --- Launch ------------------------------------------------------------------------------

void AccountStateCoordinator::bootstrapInitialState() {
    const std::shared_ptr<AuthServicing> auth = m_context.authService.lock();
    // An auth service that is gone is treated as nobody being signed in.
    if (!auth) {
        handleLogout(LogoutReason::bootstrapMissing);
        return;
    }
    const std::optional<QString> userId = auth->signedInUserId();
    // An empty id counts as nobody signed in. The load is queued to a later turn instead of
    // running inline.
    if (userId && !userId->isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, id = *userId] { bootstrapLoggedInUser(id); }, Qt::QueuedConnection);
        return;
    }
    // A keyring read error recorded at launch takes precedence, and its toast names the code;
    // otherwise the silent bootstrapMissing path runs.
    if (const std::optional<QString> code = auth->bootstrapKeychainErrorCode())
        handleBootstrapKeychainFailed(*code);
    else
        handleLogout(LogoutReason::bootstrapMissing);
}

// --- Sign-in -----------------------------------------------------------------------------

void AccountStateCoordinator::handleLogin(const QString& userId) {
    QMetaObject::invokeMethod(
        this, [this, userId] { bootstrapLoggedInUser(userId); }, Qt::QueuedConnection);
}

void AccountStateCoordinator::bootstrapLoggedInUser(const QString& userId) {
    ClipboardHistoryStore* store = m_context.store.data();
    // Checked again when the queued call runs, because a sign-out may have come in between; on a
    // mismatch nothing is reset.
    if (!store || !isSignedInAs(userId)) return;

    // invalidateBootstrap already increments the generation, and this increment gives the new load
    // its own number. For example, 4 becomes 5 and then 6, and the load captures 6; a later
    // sign-out makes it 7, so that load's check fails.
    invalidateBootstrap();
    const quint64 generation = ++m_bootstrapGeneration;

    store->resetUIStateForAccountSwitch();
    if (AccountSwitchHandling* handler = model()) handler->resetTransientStateForAccountSwitch();
    m_fullImageCache.invalidateAll();
    m_thumbnailImageCache.invalidateAll();

    // A store already on this user switches nothing, so its groups are
    // loaded here before the first page.
    const bool alreadyOnUser = store->userId() == userId;
    store->updateUserId(userId);
    if (alreadyOnUser) {
        store->ensureSystemTemporaryGroupIfNeeded();
        store->loadGroups();
    }

    // A fresh stop_source for each load. Holding it lets invalidateBootstrap stop the load, and
    // isBootstrapping reports true until loadWorkspace clears it.
    std::stop_source stop;
    m_bootstrappingTask = stop;
    // The task is not awaited here; its own checks after the load decide what it does.
    auto loading =
        loadWorkspace(this, store, userId, generation, stop.get_token(), m_firstPageLoader);
    Q_UNUSED(loading);
    SystemLog::log(QStringLiteral("AccountStateCoordinator: bootstrapLoggedInUser userId=") +
                   userId);
}

QCoro::Task<> AccountStateCoordinator::loadWorkspace(QPointer<AccountStateCoordinator> self,
                                                     QPointer<ClipboardHistoryStore> store,
                                                     QString userId, quint64 generation,
                                                     std::stop_token stop,
                                                     FirstPageLoader firstPageLoader) {
    if (!store) co_return;
    // The store is dereferenced before the first suspension, while the QPointer has just been
    // checked.
    auto loading = firstPageLoader(*store);
    co_await std::move(loading);

    // The account may have changed hands while the page loaded.
    if (!self || stop.stop_requested() || self->m_bootstrapGeneration != generation) co_return;
    // The store may have switched users, or the auth service may have signed out, while the page
    // loaded.
    if (!store || store->userId() != userId || !self->isSignedInAs(userId)) co_return;

    if (const std::shared_ptr<WorkspaceState> workspace = self->m_context.workspaceState.lock())
        workspace->markReady();
    self->m_bootstrappingTask.reset();
}

void AccountStateCoordinator::invalidateBootstrap() {
    // The generation advances even when no task is running, so any load still in flight fails its
    // check.
    ++m_bootstrapGeneration;
    if (m_bootstrappingTask) m_bootstrappingTask->request_stop();
    m_bootstrappingTask.reset();
    // markNotReady signals only on a real change, so repeated sign-outs are quiet.
    if (const std::shared_ptr<WorkspaceState> workspace = m_context.workspaceState.lock())
        workspace->markNotReady();
}

// --- Sign-out ----------------------------------------------------------------------------

void AccountStateCoordinator::emptyWorkspace() {
    // Invalidating first ensures no in-flight load can mark the workspace ready while it is being
    // emptied.
    invalidateBootstrap();
    ClipboardHistoryStore* store = m_context.store.data();
    if (store) {
        store->resetUIStateForAccountSwitch();
        if (AccountSwitchHandling* handler = model())
            handler->resetTransientStateForAccountSwitch();
    }
    m_fullImageCache.invalidateAll();
    m_thumbnailImageCache.invalidateAll();
    // The user id is cleared only after the caches are emptied.
    if (store) store->updateUserId(QString());
    // The retention task is cancelled even when the store is gone.
    if (AccountSwitchHandling* handler = model()) handler->cancelRetentionTask();
}

void AccountStateCoordinator::handleLogout(std::optional<LogoutReason> reason) {
    emptyWorkspace();
    if (reason) showToast(toastFor(*reason));
    SystemLog::log(QStringLiteral("AccountStateCoordinator: handleLogout reason=") +
                   (reason ? logoutReasonRawValue(*reason) : QStringLiteral("nil")));
}

void AccountStateCoordinator::handleBootstrapKeychainFailed(const QString& errorCode) {
    emptyWorkspace();
    showToast(QStringLiteral("启动失败：Keychain 读取异常(") + errorCode +
              QStringLiteral(")，请重新登录"));
    SystemLog::log(
        QStringLiteral("AccountStateCoordinator: handleBootstrapKeychainFailed errorCode=") +
        errorCode);
}

void AccountStateCoordinator::showToast(const QString& message) {
    // This is how launches with nobody signed in and unmapped reasons stay silent.
    if (message.isEmpty()) return;
    if (AccountSwitchHandling* handler = model()) handler->showToast(message, kToastSeconds);
}

AccountSwitchHandling* AccountStateCoordinator::model() const {
    // An unset model function counts as the model being gone.
    return m_context.model ? m_context.model() : nullptr;
}

bool AccountStateCoordinator::isSignedInAs(const QString& userId) const {
    const std::shared_ptr<AuthServicing> auth = m_context.authService.lock();
    // signedInUserId is nullopt when nobody is signed in, so nullopt never equals userId; the
    // result is false both then and when the auth service is gone.
    return auth && auth->signedInUserId() == userId;
}

}  // namespace corvantile

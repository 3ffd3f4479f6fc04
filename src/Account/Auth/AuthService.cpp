#include "Account/Auth/AuthService.h"

#include "Account/Auth/IssuedSession.h"
#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Auth/UnusableUserIdError.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPI.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Models/DeviceInfo.h"
#include "Models/UserRecord.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkerTask.h"
#include "Security/SecurePathComponent.h"
#include "Stores/ClipboardPersisting.h"

#include <QMetaObject>
#include <QPointer>

namespace corvantile {

namespace {

// The user id names the account's rows and its folders: it must be a safe
// folder name, and never the owner of data made while nobody was signed in.
bool isUsableUserId(const QString& userId) {
    return SecurePathComponent::isValid(userId) && userId != QLatin1String("local");
}

}  // namespace

AuthService::AuthService(APIClient& apiClient, KeychainStore& keychain,
                         std::shared_ptr<ClipboardPersisting> persistence, UserDefaults& defaults,
                         Clock& clock, QObject* parent)
    : QObject(parent),
      m_apiClient(apiClient),
      m_keychain(keychain),
      m_session(std::make_shared<StoredSession>(keychain, defaults)),
      m_tokenRefresher(std::make_shared<TokenRefresher>(apiClient, m_session, clock)),
      m_persistence(std::move(persistence)),
      m_defaults(defaults),
      m_clock(clock) {
    // Called on the thread of a keyring call; the news is read again on the
    // GUI thread, in a later turn.
    m_keychainObserver = m_keychain.addKeepingObserver([this] {
        QMetaObject::invokeMethod(this, &AuthService::followKeychain, Qt::QueuedConnection);
    });
}

// A sign-out's delete and a refresh can still hold the stored session after
// the service is gone; the keyring and defaults it was given may not outlive
// the service.
AuthService::~AuthService() {
    m_keychain.removeKeepingObserver(m_keychainObserver);
    m_session->close();
}

void AuthService::setState(AuthServiceState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    emit stateChanged(m_state);
}

// --- What the keyring keeps --------------------------------------------------------------

void AuthService::setSessionKeeping(SessionKeeping keeping) {
    if (keeping == m_sessionKeeping) return;
    m_sessionKeeping = keeping;
    emit sessionKeepingChanged(keeping);
}

void AuthService::followKeychain() {
    const bool onlyInMemory = m_keychain.isSessionOnlyInMemory();
    if (onlyInMemory && m_state.isLoggedIn()) {
        setSessionKeeping(SessionKeeping::onlyInMemory);
    } else if (!onlyInMemory && m_sessionKeeping == SessionKeeping::onlyInMemory) {
        setSessionKeeping(SessionKeeping::kept);
    }
}

QString AuthService::sessionKeepingTitle(SessionKeeping keeping) {
    switch (keeping) {
        case SessionKeeping::kept:
            return {};
        case SessionKeeping::onlyInMemory:
            return QStringLiteral("登录凭证未能保存到系统密钥环");
        case SessionKeeping::notRemoved:
            return QStringLiteral("登录凭证未能从系统密钥环删除");
    }
    return {};
}

QString AuthService::sessionKeepingDetail(SessionKeeping keeping) {
    switch (keeping) {
        case SessionKeeping::kept:
            return {};
        case SessionKeeping::onlyInMemory:
            return QStringLiteral(
                "同步照常进行，但退出程序后需要重新登录。请解锁或恢复系统密钥环，"
                "本程序会自动重新保存。");
        case SessionKeeping::notRemoved:
            return QStringLiteral(
                "本程序不会再使用这份凭证。请解锁系统密钥环，下次启动时会自动删除它。");
    }
    return {};
}

// The stored session after a sign-out: deleted on its own, behind the marker
// that keeps it from being read again.
QCoro::Task<> AuthService::removeSignedOutSession(QString context) {
    QPointer<AuthService> self(this);
    const std::shared_ptr<StoredSession> session = m_session;
    // The answer may come before the sign-out has set its state (a delete
    // that ended before it was awaited); only a later sign-in outdates it.
    const quint64 signIns = m_signIns;
    auto removing = session->remove();
    const std::optional<QString> failure = co_await std::move(removing);
    if (!failure) co_return;
    SystemLog::log(QStringLiteral("AuthService ") + context +
                   QStringLiteral(" keychain delete failed code=") + *failure);
    if (self && self->m_signIns == signIns) self->setSessionKeeping(SessionKeeping::notRemoved);
}

// --- Launch ------------------------------------------------------------------------------

QMetaObject::Connection AuthService::observeState(QObject* context, StateHandler handler) {
    return connect(this, &AuthService::stateChanged, context, std::move(handler));
}

QCoro::Task<> AuthService::bootstrap() {
    QPointer<AuthService> self(this);
    m_bootstrapKeychainErrorCode.reset();
    m_apiClient.setRefresher(m_tokenRefresher);
    installRefresherCallbacks();
    installObservers();
    m_isAccountDisabled = m_defaults.boolValue(kIsAccountDisabled);

    if (m_session->signOutPending()) {
        // Signed out since the last sign-in: whatever the keyring still holds
        // is deleted again, and nothing is read.
        auto removing = removeSignedOutSession(QStringLiteral("bootstrap"));
        co_await std::move(removing);
        if (!self) co_return;
        setState(AuthServiceState::loggedOut());
        co_return;
    }

    std::optional<AuthCredentials> stored;
    std::optional<QString> failureCode;
    try {
        auto reading = m_session->loadAtLaunch();
        stored = co_await std::move(reading);
    } catch (...) {
        failureCode = SecurityLogSanitizer::errorCode(std::current_exception());
    }
    if (!self) co_return;

    if (failureCode) {
        // The item stays: the next launch tries again.
        SystemLog::log(QStringLiteral("AuthService keychain load failed code=") + *failureCode);
        m_bootstrapKeychainErrorCode = failureCode;
        setState(AuthServiceState::loggedOut());
        NotificationCenter::defaultCenter().post(NotificationName::bootstrapKeychainFailed,
                                                 {{QStringLiteral("errorCode"), *failureCode}});
        co_return;
    }
    if (!stored) {
        setState(AuthServiceState::loggedOut());
        co_return;
    }
    if (stored->isRefreshExpired(m_clock)) {
        auto removing = m_session->discard();
        co_await std::move(removing);
        if (!self) co_return;
        setState(AuthServiceState::loggedOut());
        co_return;
    }
    // An expired access token is renewed on its first refusal.
    setState(AuthServiceState::loggedIn(*stored));
}

void AuthService::installRefresherCallbacks() {
    QPointer<AuthService> weak(this);
    // Each hands its work to a later turn of the GUI thread.
    auto onRefreshed = [weak](const AuthCredentials& credentials) {
        if (!weak) return;
        QMetaObject::invokeMethod(
            weak.data(), [weak, credentials] { weak->applyRefreshed(credentials); },
            Qt::QueuedConnection);
    };
    auto onForceLogout = [weak](AuthErrorCode code, const std::optional<AuthCredentials>& session) {
        if (!weak) return;
        QMetaObject::invokeMethod(
            weak.data(), [weak, code, session] { weak->endRefusedSession(code, session); },
            Qt::QueuedConnection);
    };
    m_tokenRefresher->setCallbacks(std::move(onRefreshed), std::move(onForceLogout));
}

void AuthService::installObservers() {
    if (m_observersInstalled) return;
    m_observersInstalled = true;
    auto& center = NotificationCenter::defaultCenter();
    // Delivered on the GUI thread while the service lives, each in a later turn.
    const auto observe = [this, &center](const QString& name, void (AuthService::*apply)()) {
        center.addObserver(
            name,
            [this, apply](const Notification&) {
                QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
            },
            this);
    };
    observe(NotificationName::accountDisabled, &AuthService::handleAccountDisabled);
    observe(NotificationName::syncNetworkUnavailable, &AuthService::handleNetworkUnavailable);
    observe(NotificationName::syncNetworkReachable, &AuthService::handleNetworkReachable);
    observe(NotificationName::accountEnabled, &AuthService::handleAccountEnabled);
}

void AuthService::handleAccountDisabled() {
    m_isSyncNetworkUnavailable = false;
    setAccountDisabled(true);
}

void AuthService::handleNetworkUnavailable() {
    m_isSyncNetworkUnavailable = true;
}

void AuthService::handleNetworkReachable() {
    m_isSyncNetworkUnavailable = false;
}

void AuthService::handleAccountEnabled() {
    m_isSyncNetworkUnavailable = false;
    setAccountDisabled(false);
}

void AuthService::setAccountDisabled(bool disabled) {
    m_isAccountDisabled = disabled;
    m_defaults.setValue(kIsAccountDisabled, disabled);
}

// --- Sign-in -----------------------------------------------------------------------------

QCoro::Task<> AuthService::login(QString email, QString password) {
    QPointer<AuthService> self(this);
    setState(AuthServiceState::loggingIn());
    std::exception_ptr failure;
    try {
        auto request = AuthAPI::login(email, password, m_apiClient);
        LoginResponseDTO answer = co_await std::move(request);
        if (!self) throw CancellationError();
        auto applying = applyLoginResponse(std::move(answer));
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) setState(AuthServiceState::loggedOut());
    std::rethrow_exception(failure);
}

QCoro::Task<> AuthService::applyLoginResponse(LoginResponseDTO answer) {
    QPointer<AuthService> self(this);
    if (!isUsableUserId(answer.user.userId)) throw UnusableUserIdError();
    const AuthCredentials credentials =
        IssuedSession::credentials(answer, DeviceInfo::deviceId(), m_clock);

    auto saving = m_session->saveSignedIn(credentials);
    co_await std::move(saving);
    if (!self) throw CancellationError();

    auto writing =
        persistUserRecord(UserRecord{credentials.userId, credentials.email, m_clock.nowMs()},
                          QStringLiteral("applyLoginResponse"));
    co_await std::move(writing);
    if (!self) throw CancellationError();

    // Observers of the state see loggedIn before the notice arrives.
    ++m_signIns;
    setSessionKeeping(SessionKeeping::kept);
    setState(AuthServiceState::loggedIn(credentials));
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogin,
                                             {{QStringLiteral("userId"), credentials.userId}});
}

// --- Refreshed and refused sessions ------------------------------------------------------

void AuthService::applyRefreshed(const AuthCredentials& credentials) {
    // A session that ended (or changed hands) while the refresh ran stays ended.
    if (!m_state.isLoggedInAs(credentials.userId)) return;
    persistCurrentUserMetadata(credentials);
    m_isSyncNetworkUnavailable = false;
    setState(AuthServiceState::loggedIn(credentials));
}

void AuthService::endRefusedSession(AuthErrorCode code,
                                    const std::optional<AuthCredentials>& session) {
    const LogoutReason reason = logoutReasonForRefusal(code);
    const std::optional<AuthCredentials>& signedIn = m_state.credentials();
    if (session) {
        // Only the session the refresh began from is ended.
        if (signedIn && signedIn->userId == session->userId &&
            signedIn->refreshToken == session->refreshToken) {
            finalizeLogout(reason);
        }
        return;
    }
    // Nothing was stored when the refresh began. The signed-in session has
    // lost its tokens unless a sign-in stored new ones since.
    if (signedIn) {
        auto checking = endSessionIfNothingStored(reason, *signedIn);
        Q_UNUSED(checking);
    }
}

QCoro::Task<> AuthService::endSessionIfNothingStored(LogoutReason reason,
                                                     AuthCredentials signedIn) {
    QPointer<AuthService> self(this);
    std::optional<AuthCredentials> stored;
    try {
        auto reading = m_session->load();
        stored = co_await std::move(reading);
    } catch (...) {
        // Unreadable is not proof of a lost session.
        co_return;
    }
    if (!self || stored || m_state != AuthServiceState::loggedIn(signedIn)) co_return;
    finalizeLogout(reason);
}

// --- Sign-out ----------------------------------------------------------------------------

void AuthService::finalizeLogout(LogoutReason reason) {
    setSessionKeeping(SessionKeeping::kept);
    // Runs on its own; the session is never read again from here on.
    auto removing = removeSignedOutSession(QStringLiteral("finalizeLogout"));
    Q_UNUSED(removing);
    setState(AuthServiceState::loggedOut());
    m_isSyncNetworkUnavailable = false;
    setAccountDisabled(false);
    NotificationCenter::defaultCenter().post(
        NotificationName::userDidLogout,
        {{QStringLiteral("reason"), logoutReasonRawValue(reason)}});
}

// --- Reading -----------------------------------------------------------------------------

QString AuthService::pasteDisabledReason() const {
    if (!m_state.isLoggedIn()) return QStringLiteral("请先登录后使用");
    if (m_isAccountDisabled) return QStringLiteral("账号已被封禁，无法使用");
    if (m_isSyncNetworkUnavailable) return QStringLiteral("网络不可用，请检查连接后重试");
    return {};
}

std::optional<QString> AuthService::signedInUserId() const {
    if (!m_state.isLoggedIn()) return std::nullopt;
    return m_state.credentials()->userId;
}

// --- User row ----------------------------------------------------------------------------

void AuthService::persistCurrentUserMetadata(const AuthCredentials& credentials) {
    // Runs on its own: the row is bookkeeping, the state does not wait for it.
    auto writing =
        persistUserRecord(UserRecord{credentials.userId, credentials.email, m_clock.nowMs()},
                          QStringLiteral("applyRefreshed"));
    Q_UNUSED(writing);
}

QCoro::Task<> AuthService::persistUserRecord(UserRecord user, QString context) {
    auto write = [persistence = m_persistence, user = std::move(user)] {
        persistence->upsertUser(user);
        return true;
    };
    try {
        auto writing = runOnWorker<bool>(std::move(write));
        co_await std::move(writing);
    } catch (...) {
        SystemLog::log(QStringLiteral("AuthService ") + context +
                       QStringLiteral(" user persistence failed code=") +
                       SecurityLogSanitizer::errorCode(std::current_exception()));
    }
}

}  // namespace corvantile

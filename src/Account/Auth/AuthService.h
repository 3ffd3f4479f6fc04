#pragma once

#include "Account/Auth/AuthServiceState.h"
#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Auth/LogoutReason.h"
#include "Account/Network/LoginResponseDTO.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvantile {

class APIClient;
class ClipboardPersisting;
class Clock;
class KeychainStore;
class StoredSession;
class TokenRefresher;
class UserDefaults;
struct UserRecord;

// The account of the running program: publishes who is signed in, restores
// the session at launch, signs a user in, ends the session, applies
// refreshed tokens, and keeps the two flags behind the refusal of copying
// and pasting (account disabled by the server, last sync offline).
//
// Lives on the GUI thread; every operation is called there. The keyring and
// the user row are reached on workers only (through StoredSession and the
// store), so the GUI thread never waits on either.
class AuthService final : public QObject, public AuthStatePublishing {
    Q_OBJECT
    Q_PROPERTY(corvantile::AuthServiceState state READ state NOTIFY stateChanged)
    Q_PROPERTY(corvantile::AuthService::SessionKeeping sessionKeeping READ sessionKeeping NOTIFY
                   sessionKeepingChanged)

public:
    // Whether the keyring keeps what the session's state says, as far as the
    // user has to act on it: only the user can unlock or restore a keyring.
    enum class SessionKeeping {
        // Nothing to tell.
        kept,
        // Signed in, but the keyring does not hold the session (it lost it,
        // was replaced by another keyring daemon, is locked, or refuses the
        // write): the program goes on with the session it holds, tries the
        // keyring again at every request, and a restart before that works
        // starts signed out.
        onlyInMemory,
        // Signed out, but the ended session could not be shown gone from the
        // keyring: it is never used again (the sign-out marker), and the next
        // launch deletes it again.
        notRemoved,
    };
    Q_ENUM(SessionKeeping)

    // Kept across launches; true while the server has disabled the account.
    static inline const QString kIsAccountDisabled = QStringLiteral("Corvantile.isAccountDisabled");

    // Reads neither the keyring nor the user defaults. Everything given must
    // outlive the service.
    AuthService(APIClient& apiClient, KeychainStore& keychain,
                std::shared_ptr<ClipboardPersisting> persistence, UserDefaults& defaults,
                Clock& clock, QObject* parent = nullptr);
    ~AuthService() override;

    const AuthServiceState& state() const override { return m_state; }
    QMetaObject::Connection observeState(QObject* context, StateHandler handler) override;
    std::optional<QString> bootstrapKeychainErrorCode() const override {
        return m_bootstrapKeychainErrorCode;
    }
    SessionKeeping sessionKeeping() const { return m_sessionKeeping; }
    // What the user is told, and what to do: a title and its explanation;
    // both empty for kept.
    static QString sessionKeepingTitle(SessionKeeping keeping);
    static QString sessionKeepingDetail(SessionKeeping keeping);
    bool isAccountDisabled() const { return m_isAccountDisabled; }
    bool isSyncNetworkUnavailable() const { return m_isSyncNetworkUnavailable; }
    // The client that signs in; the account card sends the sign-out with it.
    APIClient& apiClient() const { return m_apiClient; }
    // Handed to the API client by bootstrap(), and to the realtime client.
    const std::shared_ptr<TokenRefresher>& tokenRefresher() const { return m_tokenRefresher; }

    // Once at launch: installs the refresher and the flag observers, reads
    // the account-disabled flag, then restores the stored session (signed
    // in while its refresh token lives; an expired one is deleted without
    // notice; a keyring failure posts bootstrapKeychainFailed and keeps the
    // item). After a sign-out nothing is restored: the session it left is
    // deleted again.
    QCoro::Task<> bootstrap() override;
    // Signs in; returns once the session is saved, the user row written,
    // the state loggedIn and userDidLogin posted. Throws the server's refusal,
    // the transport's or keyring's error, or UnusableUserIdError; the state
    // is then loggedOut and nothing was saved or posted.
    QCoro::Task<> login(QString email, QString password);
    // Ends the session on this device and posts userDidLogout with the
    // reason (each call, whatever the state). The stored session is deleted
    // on a worker; it is never read again whatever the delete does, and a
    // delete not known to have reached it turns sessionKeeping to
    // notRemoved.
    void finalizeLogout(LogoutReason reason);

    // "请先登录后使用", "账号已被封禁，无法使用", "网络不可用，请检查连接后重试",
    // or "" while copying is allowed.
    QString pasteDisabledReason() const override;
    std::optional<QString> signedInUserId() const override;

signals:
    // Only when the state changed (field by field).
    void stateChanged(const corvantile::AuthServiceState& state);
    void sessionKeepingChanged(corvantile::AuthService::SessionKeeping keeping);

private:
    void setState(AuthServiceState state);
    void setSessionKeeping(SessionKeeping keeping);
    void followKeychain();
    QCoro::Task<> removeSignedOutSession(QString context);
    void installRefresherCallbacks();
    void installObservers();
    void handleAccountDisabled();
    void handleNetworkUnavailable();
    void handleNetworkReachable();
    void handleAccountEnabled();
    void setAccountDisabled(bool disabled);
    QCoro::Task<> applyLoginResponse(LoginResponseDTO answer);
    void applyRefreshed(const AuthCredentials& credentials);
    void endRefusedSession(AuthErrorCode code, const std::optional<AuthCredentials>& session);
    QCoro::Task<> endSessionIfNothingStored(LogoutReason reason, AuthCredentials signedIn);
    void persistCurrentUserMetadata(const AuthCredentials& credentials);
    QCoro::Task<> persistUserRecord(UserRecord user, QString context);

    APIClient& m_apiClient;
    KeychainStore& m_keychain;
    quint64 m_keychainObserver = 0;
    std::shared_ptr<StoredSession> m_session;
    std::shared_ptr<TokenRefresher> m_tokenRefresher;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    UserDefaults& m_defaults;
    Clock& m_clock;

    AuthServiceState m_state;
    SessionKeeping m_sessionKeeping = SessionKeeping::kept;
    quint64 m_signIns = 0;  // sign-ins in this run
    std::optional<QString> m_bootstrapKeychainErrorCode;
    bool m_isAccountDisabled = false;
    bool m_isSyncNetworkUnavailable = false;
    bool m_observersInstalled = false;
};

}  // namespace corvantile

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

public:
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
    // item).
    QCoro::Task<> bootstrap() override;
    // Signs in; returns once the session is saved, the user row written,
    // the state loggedIn and userDidLogin posted. Throws the server's refusal,
    // the transport's or keyring's error, or UnusableUserIdError; the state
    // is then loggedOut and nothing was saved or posted.
    QCoro::Task<> login(QString email, QString password);
    // Ends the session on this device and posts userDidLogout with the
    // reason (each call, whatever the state). The stored session is deleted
    // on a worker; until that succeeds it counts as signed out.
    void finalizeLogout(LogoutReason reason);

    // "请先登录后使用", "账号已被封禁，无法使用", "网络不可用，请检查连接后重试",
    // or "" while copying is allowed.
    QString pasteDisabledReason() const override;
    std::optional<QString> signedInUserId() const override;

signals:
    // Only when the state changed (field by field).
    void stateChanged(const corvantile::AuthServiceState& state);

private:
    void setState(AuthServiceState state);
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
    std::shared_ptr<StoredSession> m_session;
    std::shared_ptr<TokenRefresher> m_tokenRefresher;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    UserDefaults& m_defaults;
    Clock& m_clock;

    AuthServiceState m_state;
    std::optional<QString> m_bootstrapKeychainErrorCode;
    bool m_isAccountDisabled = false;
    bool m_isSyncNetworkUnavailable = false;
    bool m_observersInstalled = false;
};

}  // namespace corvantile

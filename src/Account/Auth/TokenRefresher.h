#pragma once

#include "Account/Auth/AuthCredentials.h"
#include "Account/Network/AuthErrorCode.h"
#include "Account/Network/TokenRefreshing.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvantile {

class APIClient;
class Clock;
class StoredSession;

// Trades the stored refresh token for new tokens, one "auth/refresh" at a
// time: whoever asks while a refresh runs waits for that refresh's result.
// Created by the auth service, shared with the API client and the realtime
// client. Lives on the GUI thread, where refresh() is called and awaited; it
// stays reentrant while the request runs.
//
// A refresh acts only on the session it began from (the one stored when it
// started): the new tokens are saved only while that session is still the
// stored one, an answer for another account is dropped, and a refusal that
// arrives once the session was signed out or replaced ends nothing. A
// dropped result fails every waiter with SessionChangedError, which signs
// nobody out and is not sent again.
class TokenRefresher final : public QObject, public TokenRefreshing {
    Q_OBJECT

public:
    // Called with the new credentials after they were saved.
    using RefreshedCallback = std::function<void(const AuthCredentials& credentials)>;
    // Called when the server refused the refresh with a session-ending code;
    // `session` is the stored session the refresh began from (none when
    // nothing was stored), so the receiver can end that session only.
    using ForceLogoutCallback =
        std::function<void(AuthErrorCode code, const std::optional<AuthCredentials>& session)>;

    // `apiClient`, `session` and `clock` must outlive every refresh.
    TokenRefresher(APIClient& apiClient, std::shared_ptr<StoredSession> session, Clock& clock,
                   QObject* parent = nullptr);
    ~TokenRefresher() override;

    // Replaces both callbacks; before this a refresh reports to nobody. Each
    // is called on the GUI thread, at most once per refresh, by the caller
    // that started it, and must only hand its work on.
    void setCallbacks(RefreshedCallback onRefreshed, ForceLogoutCallback onForceLogout);

    // The new credentials once they are stored (in memory for this run when
    // the keyring refuses them, since the server has already replaced the
    // old ones). Throws the Keychain's error of reading the session,
    // AuthAPIError 20010 "本地无 refresh token" (HTTP 401) without any traffic
    // when nothing is stored, the request's failure unchanged, or
    // SessionChangedError (then no callback is called). Every caller that
    // joined a refresh gets the same result or error.
    QCoro::Task<AuthCredentials> refresh() override;

    bool isRefreshing() const { return m_inFlight.has_value(); }

    // The six codes whose refusal ends the session: 20009, 20010, 20011,
    // 20013, 20015 and 40100.
    static bool isSessionEnding(AuthErrorCode code);

private:
    static QCoro::Task<AuthCredentials> performRefresh(
        QPointer<APIClient> apiClient, std::shared_ptr<StoredSession> session, Clock& clock,
        std::shared_ptr<std::optional<AuthCredentials>> origin);
    static std::optional<AuthErrorCode> sessionEndingCode(const std::exception_ptr& error);
    static QCoro::Task<bool> stillStored(std::shared_ptr<StoredSession> session,
                                         AuthCredentials origin);

    QPointer<APIClient> m_apiClient;
    std::shared_ptr<StoredSession> m_session;
    Clock& m_clock;
    RefreshedCallback m_onRefreshed;
    ForceLogoutCallback m_onForceLogout;
    std::optional<QFuture<AuthCredentials>> m_inFlight;
};

}  // namespace corvantile

/*
 * Refreshes the session's tokens with at most one request in flight. The first caller creates a
 * promise; later callers await its future, and when it settles the first caller reports new
 * credentials or a session-ending refusal through the callbacks from setCallbacks().
 * performRefresh() loads the stored session, posts its refresh token and saves the answer only
 * through StoredSession::replaceIfCurrent(), so a sign-out or another sign-in in the meantime
 * turns the result into SessionChangedError. The refresher is held as a QPointer across
 * suspensions, and the stored session is held by shared_ptr.
 */
#include "Account/Auth/TokenRefresher.h"

#include "Account/Auth/IssuedSession.h"
#include "Account/Auth/SessionChangedError.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/LoginResponseDTO.h"
#include "Account/Network/RefreshRequestDTO.h"

#include <QPromise>

namespace corvantile {

TokenRefresher::TokenRefresher(APIClient& apiClient, std::shared_ptr<StoredSession> session,
                               Clock& clock, QObject* parent)
    : QObject(parent), m_apiClient(&apiClient), m_session(std::move(session)), m_clock(clock) {}

TokenRefresher::~TokenRefresher() = default;

void TokenRefresher::setCallbacks(RefreshedCallback onRefreshed,
                                  ForceLogoutCallback onForceLogout) {
    m_onRefreshed = std::move(onRefreshed);
    m_onForceLogout = std::move(onForceLogout);
}

// Exactly these six codes end the session; any other code leaves it in place.
bool TokenRefresher::isSessionEnding(AuthErrorCode code) {
    switch (code) {
        case AuthErrorCode::accountDisabled:
        case AuthErrorCode::refreshRevoked:
        case AuthErrorCode::refreshExpired:
        case AuthErrorCode::deviceRevoked:
        case AuthErrorCode::jwtInvalid:
        case AuthErrorCode::unauthenticated:
            return true;
        default:
            return false;
    }
}

std::optional<AuthErrorCode> TokenRefresher::sessionEndingCode(const std::exception_ptr& error) {
    try {
        // Rethrown only to inspect its type: an AuthAPIError with one of the six codes gives its
        // code, and any other exception gives nothing.
        std::rethrow_exception(error);
    } catch (const AuthAPIError& refusal) {
        const std::optional<AuthErrorCode> code = refusal.code();
        if (code && isSessionEnding(*code)) return code;
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<AuthCredentials> TokenRefresher::refresh() {
    if (m_inFlight) {
        // Joins the refresh on the wire; the one who started it reports.
        QFuture<AuthCredentials> running = *m_inFlight;
        // Joiners receive the same result or exception but fire no callbacks.
        co_return co_await running;
    }

    // Testing and storing the refresh happen with no suspension between
    // them: that is what keeps it to one at a time.
    auto promise = std::make_shared<QPromise<AuthCredentials>>();
    promise->start();
    m_inFlight = promise->future();

    QPointer<TokenRefresher> self(this);
    // Shared so that the session read inside performRefresh() is still visible here when it
    // throws; it stays empty if nothing was stored or the load itself failed.
    auto origin = std::make_shared<std::optional<AuthCredentials>>();
    std::optional<AuthCredentials> refreshed;
    std::exception_ptr error;
    try {
        auto attempt = performRefresh(m_apiClient, m_session, m_clock, origin);
        refreshed = co_await std::move(attempt);
    } catch (...) {
        error = std::current_exception();
    }

    // The refresher may have been destroyed during the await; then no member is touched, but the
    // promise below still settles for any joiners.
    if (self) {
        if (refreshed && m_onRefreshed) m_onRefreshed(*refreshed);
        m_inFlight.reset();
        // Only the six session-ending codes sign out, passing the session the refresh began from;
        // SessionChangedError and other exceptions do not.
        if (error && m_onForceLogout) {
            if (const auto code = sessionEndingCode(error)) m_onForceLogout(*code, *origin);
        }
    }
    if (error) {
        // The exception reaches joiners through the future and this caller by the rethrow.
        promise->setException(error);
        promise->finish();
        std::rethrow_exception(error);
    }
    promise->addResult(*refreshed);
    promise->finish();
    co_return *refreshed;
}

QCoro::Task<bool> TokenRefresher::stillStored(std::shared_ptr<StoredSession> session,
                                              AuthCredentials origin) {
    try {
        auto checking = session->isCurrent(std::move(origin));
        co_return co_await std::move(checking);
    } catch (...) {
        // Unreadable is no proof that the session changed.
        co_return true;
    }
}

QCoro::Task<AuthCredentials> TokenRefresher::performRefresh(
    QPointer<APIClient> apiClient, std::shared_ptr<StoredSession> session, Clock& clock,
    std::shared_ptr<std::optional<AuthCredentials>> origin) {
    auto reading = session->load();
    *origin = co_await std::move(reading);
    if (!*origin) {
        // No stored session is reported as a revoked refresh token with status 401, so refresh()
        // treats it as ending the session.
        throw AuthAPIError(static_cast<qint64>(AuthErrorCode::refreshRevoked),
                           QStringLiteral("本地无 refresh token"), std::nullopt, 401);
    }
    // With the API client gone, this is a cancellation, not a session-ending refusal.
    if (!apiClient) throw CancellationError();

    const AuthCredentials stored = **origin;
    std::optional<LoginResponseDTO> answer;
    std::exception_ptr refusal;
    try {
        auto request = apiClient->performRequest<LoginResponseDTO>(
            QStringLiteral("auth/refresh"), QStringLiteral("POST"), APIClient::AuthMode::none,
            RefreshRequestDTO{stored.refreshToken}, {}, true);
        answer = co_await std::move(request);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        // A refusal ends only the session the refresh began from.
        if (sessionEndingCode(refusal)) {
            auto checking = stillStored(session, stored);
            // If the keyring now holds another session, the refusal applies to a stale one and
            // becomes SessionChangedError, so no sign-out follows.
            if (!co_await std::move(checking)) throw SessionChangedError();
        }
        std::rethrow_exception(refusal);
    }
    // Tokens of another account never replace this one's.
    if (answer->user.userId != stored.userId) throw SessionChangedError();

    // The renewed credentials keep the stored device id.
    const AuthCredentials renewed = IssuedSession::credentials(*answer, stored.deviceId, clock);
    auto saving = session->replaceIfCurrent(stored, renewed);
    const bool saved = co_await std::move(saving);
    // False means a pending sign-out, a different stored session, or a closed store; in each case
    // the renewed tokens are dropped.
    if (!saved) throw SessionChangedError();
    co_return renewed;
}

}  // namespace corvantile

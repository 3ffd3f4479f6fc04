/*
 * Turns a raw server code into its known case, or none.
 */
#include "Account/Network/AuthErrorCode.h"

namespace corvantile {

std::optional<AuthErrorCode> authErrorCodeFromRaw(qint64 raw) {
    // Any qint64 may be cast to this enum because its underlying type is qint64; the switch then
    // checks whether the value names a case.
    switch (static_cast<AuthErrorCode>(raw)) {
        case AuthErrorCode::emailTaken:
        case AuthErrorCode::badCredential:
        case AuthErrorCode::codeThrottled:
        case AuthErrorCode::codeDailyLimit:
        case AuthErrorCode::loginLockout15Min:
        case AuthErrorCode::codeInvalid:
        case AuthErrorCode::passwordWeak:
        case AuthErrorCode::accountDisabled:
        case AuthErrorCode::refreshRevoked:
        case AuthErrorCode::refreshExpired:
        case AuthErrorCode::cancelNotConfirmed:
        case AuthErrorCode::deviceRevoked:
        case AuthErrorCode::deviceIdMissing:
        case AuthErrorCode::jwtInvalid:
        case AuthErrorCode::accessExpired:
        case AuthErrorCode::paramInvalid:
        case AuthErrorCode::clientMetaInvalid:
        case AuthErrorCode::unauthenticated:
        case AuthErrorCode::forbidden:
        case AuthErrorCode::rateLimited:
        case AuthErrorCode::serverError:
            // Each listed case returns itself, so 20002 yields badCredential.
            return static_cast<AuthErrorCode>(raw);
    }
    // Unlisted numbers, such as 20006 or 0, fall through to here.
    return std::nullopt;
}

}  // namespace corvantile

/*
 * Makes the local refusal for a missing session: code unauthenticated, HTTP 401, no trace id.
 */
#include "Account/Network/AuthAPIError.h"

namespace corvantile {

AuthAPIError AuthAPIError::noStoredSession() {
    return AuthAPIError(static_cast<qint64>(AuthErrorCode::unauthenticated),
                        QStringLiteral("本地无登录凭证"), std::nullopt, 401);
}

}  // namespace corvantile

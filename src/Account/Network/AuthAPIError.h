#pragma once

#include "Account/Network/AuthErrorCode.h"
#include "Account/Network/ServerRefusal.h"

namespace corvantile {

// An answer of the server whose envelope is not a success: a non-zero code,
// or code 0 without data. Its text form is
// "AuthAPIError(code=<raw>, http=<status>, trace=<masked>)".
class AuthAPIError : public ServerRefusal {
public:
    AuthAPIError(qint64 rawCode, QString message, std::optional<QString> traceId, qint64 httpStatus)
        : ServerRefusal("AuthAPIError", rawCode, std::move(message), std::move(traceId),
                        httpStatus) {}

    // The known case of rawCode(); none for a number not in the table.
    std::optional<AuthErrorCode> code() const { return authErrorCodeFromRaw(rawCode()); }

    bool operator==(const AuthAPIError& other) const { return sameAs(other); }

    // The refusal made on the device when a request needs the session and
    // none is stored.
    static AuthAPIError noStoredSession();
};

}  // namespace corvantile

#pragma once

#include "Services/AuthStateProviding.h"

#include <QString>

#include <optional>

namespace corvantile {

// What the app model needs of the account service: who is signed in, and
// whether copying and pasting from the panel is allowed. The auth service is
// the one production implementation. Main thread.
class AuthServicing : public AuthStateProviding {
public:
    // The Chinese reason copying is refused ("请先登录后使用" while nobody is
    // signed in, the account-disabled or no-network text), or the empty text
    // when copying is allowed.
    virtual QString pasteDisabledReason() const = 0;
    // The log-safe code of the secret-store failure met while restoring the
    // session at launch; nothing when the store could be read.
    virtual std::optional<QString> bootstrapKeychainErrorCode() const = 0;
};

}  // namespace corvantile

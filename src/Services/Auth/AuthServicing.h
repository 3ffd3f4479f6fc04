#pragma once

#include "Services/Auth/AuthStateProviding.h"

#include <QString>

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
};

}  // namespace corvantile

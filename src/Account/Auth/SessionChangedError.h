#pragma once

#include "Account/Network/CancellationError.h"

namespace corvantile {

// A token refresh whose session stopped being the signed-in one while it ran
// (a sign-out, another sign-in, or an answer for another account): its result
// is dropped, nobody is signed out, and the request that asked for it is not
// sent again. It is a cancellation: callers abandon the work quietly.
class SessionChangedError : public CancellationError {
public:
    const char* what() const noexcept override { return "SessionChangedError"; }
};

}  // namespace corvantile

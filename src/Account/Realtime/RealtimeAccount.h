#pragma once

#include "Account/Auth/LogoutReason.h"

namespace corvantile {

// What the realtime channel needs of the account: whether someone is signed
// in, and a way to sign them out when the server ends the account or the
// device. The auth service is the one production implementation (through
// AuthServiceRealtimeAccount). GUI thread.
class RealtimeAccount {
public:
    virtual ~RealtimeAccount() = default;

    virtual bool isLoggedIn() const = 0;
    // Ends the session locally and posts userDidLogout with the reason.
    virtual void finalizeLogout(LogoutReason reason) = 0;
};

}  // namespace corvantile

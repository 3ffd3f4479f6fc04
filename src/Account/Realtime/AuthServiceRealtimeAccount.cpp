/*
 * Forwards the realtime channel's two account calls directly to the referenced AuthService,
 * keeping no state of its own.
 */
#include "Account/Realtime/AuthServiceRealtimeAccount.h"

#include "Account/Auth/AuthService.h"

namespace corvantile {

bool AuthServiceRealtimeAccount::isLoggedIn() const {
    return m_authService.state().isLoggedIn();
}

void AuthServiceRealtimeAccount::finalizeLogout(LogoutReason reason) {
    m_authService.finalizeLogout(reason);
}

}  // namespace corvantile

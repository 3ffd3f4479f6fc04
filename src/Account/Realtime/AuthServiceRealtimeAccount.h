#pragma once

#include "Account/Realtime/RealtimeAccount.h"

namespace corvantile {

class AuthService;

// The auth service as the realtime channel's account. The service must
// outlive it.
class AuthServiceRealtimeAccount final : public RealtimeAccount {
public:
    explicit AuthServiceRealtimeAccount(AuthService& authService) : m_authService(authService) {}

    bool isLoggedIn() const override;
    void finalizeLogout(LogoutReason reason) override;

private:
    AuthService& m_authService;
};

}  // namespace corvantile

#pragma once

#include "App/AppDelegate.h"

#include <memory>

namespace corvantile {

class AuthServiceRealtimeAccount;
class RecentLoginsStore;

// What the program's own services need kept alive beside the delegate.
struct StandardServices {
    StandardServices();
    ~StandardServices();

    std::unique_ptr<RecentLoginsStore> recentLogins;
    std::unique_ptr<AuthServiceRealtimeAccount> realtimeAccount;
};

// The delegate's factories for the running program: the real tray and panel,
// the auth service on the process's API client and keyring, the sign-in
// window, the sync engine and its scheduler, the realtime client and the
// system notifications.
AppDelegate::Environment standardEnvironment(StandardServices& services);

}  // namespace corvantile

#pragma once

#include "App/AppDelegate.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvantile {

class APIClient;
class AuthServiceRealtimeAccount;
class BlobFetching;
class EncryptionKeyStore;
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

// The history store's factory of its image downloader: full-size images of
// other devices come from `client`'s server and are cached sealed with
// `keys` (the default cache folder unless `cacheRoot` names one). The client
// is asked for only when the first image is opened. Both must outlive every
// downloader made.
std::function<std::shared_ptr<BlobFetching>()> standardBlobDownloadManagerFactory(
    std::function<APIClient&()> client, EncryptionKeyStore& keys,
    std::optional<QString> cacheRoot = std::nullopt);

}  // namespace corvantile

/*
 * Fills the application delegate's factories for the running program, each a lambda that makes the
 * real service over the process's shared API client, keyring, user defaults and system clock. The
 * sign-in window and realtime factories store a helper in the caller's StandardServices, so that
 * object must outlive what they make. Some factories cast an interface back to the concrete class
 * a sibling factory made, so they work only with this environment's own auth service and sign-in
 * window.
 */
#include "App/StandardEnvironment.h"

#include "Account/Auth/AuthService.h"
#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Account/Auth/TokenRefresher.h"
#include "Account/Blob/BlobDownloadManager.h"
#include "Account/Network/APIClient.h"
#include "Account/Realtime/AuthServiceRealtimeAccount.h"
#include "Account/Realtime/RealtimeClient.h"
#include "Account/Sync/SyncScheduling.h"
#include "Account/Sync/SyncService.h"
#include "App/StandardSyncScheduler.h"
#include "AppModel/CorvantileAppModel.h"
#include "AppModel/SystemNotificationService.h"
#include "Platform/AccessibilityTrust.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Services/GlobalHotKeyRegistrar.h"
#include "StatusBar/StatusBarController.h"
#include "Views/Auth/LoginGatePanel.h"

namespace corvantile {

StandardServices::StandardServices() = default;
StandardServices::~StandardServices() = default;

AppDelegate::Environment standardEnvironment(StandardServices& services) {
    AppDelegate::Environment environment;
    environment.makeStatusBar = [](CorvantileAppModel& model) {
        return std::make_shared<StatusBarController>(model);
    };
    environment.makeAuthService =
        [](CorvantileAppModel& model) -> std::shared_ptr<AuthStatePublishing> {
        // The auth service also reads and writes through the model's persistence.
        return std::make_shared<AuthService>(APIClient::shared(), KeychainStore::shared(),
                                             model.persistence(), UserDefaults::standard(),
                                             Clock::system());
    };
    environment.makeLoginGatePanel =
        [&services](
            AuthStatePublishing& auth,
            std::function<void()> onLoginSucceeded) -> std::shared_ptr<LoginGatePanelProtocol> {
        // Kept in services rather than in the lambda because the panel receives it by reference,
        // so it must live as long as the panel does.
        services.recentLogins = std::make_unique<RecentLoginsStore>(UserDefaults::standard());
        // The cast holds only because `auth` came from makeAuthService above, which always makes
        // an AuthService.
        auto panel = std::make_shared<LoginGatePanel>(
            static_cast<AuthService&>(auth), *services.recentLogins,
            LoginView::Environment{UserDefaults::standard(), Clock::system()});
        panel->setOnLoginSucceeded(std::move(onLoginSucceeded));
        return panel;
    };
    environment.linkLoginGateToScheduler = [](LoginGatePanelProtocol& loginGate,
                                              SyncScheduling* scheduler) {
        // Same precondition: the gate must be the LoginGatePanel this environment made.
        static_cast<LoginGatePanel&>(loginGate).setSyncScheduler(scheduler);
    };
    environment.makeSyncService = [](const std::shared_ptr<AuthStatePublishing>& auth,
                                     CorvantileAppModel& model) {
        return AppDelegate::SyncEngine::of(std::make_shared<SyncService>(
            APIClient::shared(), auth, model.persistence(), Clock::system()));
    };
    environment.makeSyncScheduler = makeStandardSyncScheduler;
    environment.makeRealtimeClient = [&services](AuthStatePublishing& auth,
                                                 CorvantileAppModel& model) {
        auto& authService = static_cast<AuthService&>(auth);
        // The account adapter is stored in services since the client is given it by reference.
        services.realtimeAccount = std::make_unique<AuthServiceRealtimeAccount>(authService);
        auto client =
            std::make_shared<RealtimeClient>(APIClient::shared(), authService.tokenRefresher(),
                                             *services.realtimeAccount, Clock::system());
        model.setRealtimeClient(client);
        std::weak_ptr<RealtimeClient> weakClient = client;
        // The returned bootstrap holds the client weakly: once no strong owner is left, calling it
        // does nothing.
        return std::function<void()>([weakClient] {
            if (const auto held = weakClient.lock()) held->bootstrap();
        });
    };
    environment.startNotificationService = [](CorvantileAppModel& model) {
        auto service = std::make_shared<SystemNotificationService>(model);
        model.setSystemNotificationService(service);
        service->start();
    };
    environment.accessibilityTrusted = [] { return AccessibilityTrust::isProcessTrusted(); };
    environment.makeHotKeyRegistrar = [] { return std::make_unique<GlobalHotKeyRegistrar>(); };
    return environment;
}

std::function<std::shared_ptr<BlobFetching>()> standardBlobDownloadManagerFactory(
    std::function<APIClient&()> client, EncryptionKeyStore& keys,
    std::optional<QString> cacheRoot) {
    // Captures `keys` by reference and calls `client` anew for each downloader, so the API client
    // is looked up only when a downloader is first made; each downloader gets its own copy of
    // `cacheRoot`.
    return [client = std::move(client), &keys,
            cacheRoot = std::move(cacheRoot)]() -> std::shared_ptr<BlobFetching> {
        return std::make_shared<BlobDownloadManager>(client(), cacheRoot, keys);
    };
}

}  // namespace corvantile

#pragma once

#include "Services/GlobalHotKeyManager.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvantile {

class AppGate;
class AuthStatePublishing;
class CorvantileAppModel;
class GlobalHotKeyRegistrar;
class LoginGatePanelProtocol;
class StatusBarController;
class SyncScheduling;
class SyncServicing;
class SyncTriggerReceiving;

// Builds the running program around the app model, once, in a fixed order:
// the tray and panel, the account service, the sign-in gate and window, the
// sync engine and its scheduler, the realtime client and the system
// notifications. Then it runs the launch task that brings the account, the
// workspace and sync up in their order, pre-warms the panel and registers
// the global hot key. At quit it only gives the hot key back; everything else
// ends with the process.
//
// What it builds comes from the Environment's factories, so tests put fakes
// in their place; standardEnvironment() (StandardEnvironment.cpp) has the
// program's own. Main thread.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static inline const QString accessibilityWarning = QStringLiteral(
        "Corvantile: Accessibility permission not granted — keyboard navigation will be "
        "disabled until granted.");
    static constexpr int toolTipDelayMs = 250;

    // The sync engine through the two interfaces start-up hands out: what the
    // launch task and the model call, and where the scheduler sends its
    // triggers. Both point at the same engine; `of` takes them from one
    // object, so an engine that lacks either side does not build.
    struct SyncEngine {
        std::shared_ptr<SyncServicing> service;
        std::shared_ptr<SyncTriggerReceiving> triggers;

        template <typename Engine>
        static SyncEngine of(const std::shared_ptr<Engine>& engine) {
            return {engine, engine};
        }
    };

    struct Environment {
        // The tray, the panel and the windows.
        std::function<std::shared_ptr<StatusBarController>(CorvantileAppModel& model)>
            makeStatusBar;
        std::function<std::shared_ptr<AuthStatePublishing>(CorvantileAppModel& model)>
            makeAuthService;
        // The owner of the sign-in window; `onLoginSucceeded` runs after each
        // sign-in made in it.
        std::function<std::shared_ptr<LoginGatePanelProtocol>(
            AuthStatePublishing& auth, std::function<void()> onLoginSucceeded)>
            makeLoginGatePanel;
        // Hands the scheduler to the sign-in window's owner (which marks the
        // login page visible on it); may be left empty.
        std::function<void(LoginGatePanelProtocol& loginGate, SyncScheduling* scheduler)>
            linkLoginGateToScheduler;
        // The sync engine and its scheduler; empty or null: none (every step
        // that needs one is left out). The scheduler is given the engine's
        // trigger side, which it drives.
        std::function<SyncEngine(const std::shared_ptr<AuthStatePublishing>& auth,
                                 CorvantileAppModel& model)>
            makeSyncService;
        std::function<std::shared_ptr<SyncScheduling>(
            const std::shared_ptr<SyncTriggerReceiving>& engine,
            const std::shared_ptr<AuthStatePublishing>& auth)>
            makeSyncScheduler;
        // Builds the realtime client, hands it to the model, and returns its
        // bootstrap; empty: none.
        std::function<std::function<void()>(AuthStatePublishing& auth, CorvantileAppModel& model)>
            makeRealtimeClient;
        // Builds the system notification service, hands it to the model and
        // starts it; empty: none.
        std::function<void(CorvantileAppModel& model)> startNotificationService;
        // Whether keystrokes can be posted into other applications.
        std::function<bool()> accessibilityTrusted;
        // Registers the global hot key (X11 grabs in the program).
        std::function<std::unique_ptr<GlobalHotKeyRegistrar>()> makeHotKeyRegistrar;
    };

    // `model` must outlive the delegate.
    AppDelegate(CorvantileAppModel& model, Environment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Builds everything and starts the launch task; once.
    void applicationDidFinishLaunching();
    // Releases the hot key, so the combination is free for other clients.
    void applicationWillTerminate();

    // The hot key: closes a visible panel, else asks the gate to open the
    // workspace (the panel directly without a gate).
    void hotKeyPressed();
    // A second start of the program asked this one to show itself.
    void openWorkspace();

    bool isLaunchTaskFinished() const { return m_launchTaskFinished; }

    const std::shared_ptr<StatusBarController>& statusBarController() const {
        return m_statusBarController;
    }
    GlobalHotKeyManager* hotKeyManager() const;
    const std::shared_ptr<AuthStatePublishing>& authService() const { return m_authService; }
    const std::shared_ptr<AppGate>& appGate() const { return m_appGate; }
    const std::shared_ptr<LoginGatePanelProtocol>& loginGatePanel() const {
        return m_loginGatePanel;
    }

signals:
    void launchTaskFinished();
    // The deferred pre-warm of the panel ran.
    void panelPrewarmed();

private:
    void applyApplicationLook();
    void applyApplicationIcon();
    void registerHotKey();
    QCoro::Task<> runLaunchTask();
    void startLaunchTask();

    CorvantileAppModel& m_model;
    Environment m_environment;

    std::shared_ptr<StatusBarController> m_statusBarController;
    std::unique_ptr<GlobalHotKeyRegistrar> m_hotKeys;
    std::shared_ptr<AuthStatePublishing> m_authService;
    std::shared_ptr<AppGate> m_appGate;
    std::shared_ptr<LoginGatePanelProtocol> m_loginGatePanel;

    std::shared_ptr<SyncServicing> m_syncService;
    std::shared_ptr<SyncScheduling> m_syncScheduler;
    std::function<void()> m_bootstrapRealtime;
    std::optional<QCoro::Task<>> m_launchTask;
    bool m_launched = false;
    bool m_launchTaskFinished = false;
};

}  // namespace corvantile

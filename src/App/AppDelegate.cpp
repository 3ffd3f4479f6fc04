/*
 * Wires the app model to the tray, the account service, the sign-in gate, the sync engine, the
 * realtime client and the hot key, building each through the Environment's factories.
 * applicationDidFinishLaunching builds and links these synchronously. It then queues four
 * callbacks that the event loop runs in posting order: the launch task, opening settings when
 * accessibility is missing, the panel pre-warm, and the icon. The launch task restores the account
 * before bringing up the model, the password owner, sync, the gate and realtime, and it rechecks
 * the delegate after every await.
 */
#include "App/AppDelegate.h"

#include "Account/AccountState/WorkspaceState.h"
#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Sync/SyncScheduling.h"
#include "Account/Sync/SyncServicing.h"
#include "App/AppGate.h"
#include "AppModel/CorvantileAppModel.h"
#include "Platform/SystemLog.h"
#include "Services/ClipboardMonitor.h"
#include "Services/GlobalHotKeyRegistrar.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/PasswordService.h"
#include "StatusBar/StatusBarController.h"
#include "Views/Auth/LoginGatePanelProtocol.h"
#include "Views/Style/CorvantileAppIcon.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>

#include <exception>

namespace corvantile {

namespace {

// The application's style with the tool tip's wake-up delay of this program.
class ToolTipDelayStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Only the tool tip wake-up delay is overridden; every other hint falls through to the wrapped
    // style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) return AppDelegate::toolTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

AppDelegate::AppDelegate(CorvantileAppModel& model, Environment environment, QObject* parent)
    : QObject(parent), m_model(model), m_environment(std::move(environment)) {}

AppDelegate::~AppDelegate() {
    // The model outlives the delegate: nothing it keeps may call back in.
    m_model.onGlobalShortcutChangeRequested = nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
    // A second call returns at once, so nothing is built or registered twice.
    if (m_launched) return;
    m_launched = true;

    // A tray program: no window keeps it alive, none ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    applyApplicationLook();

    // Without a probe the environment counts as trusted, so neither the warning nor the settings
    // page appears.
    const bool trusted =
        m_environment.accessibilityTrusted ? m_environment.accessibilityTrusted() : true;
    if (!trusted) SystemLog::log(accessibilityWarning);

    m_statusBarController = m_environment.makeStatusBar(m_model);
    m_authService = m_environment.makeAuthService(m_model);
    // The gate needs the auth service and the model's clipboard monitor, so it is built after the
    // service.
    m_appGate = std::make_shared<AppGate>(m_authService, m_model.clipboardMonitor());

    // Weak, so the sign-in window's callback neither keeps the tray alive nor touches it after it
    // is gone.
    const std::weak_ptr<StatusBarController> weakStatusBar = m_statusBarController;
    m_loginGatePanel = m_environment.makeLoginGatePanel(*m_authService, [weakStatusBar] {
        // A sign-in made in the window opens the workspace at once.
        if (const auto statusBar = weakStatusBar.lock(); statusBar && !statusBar->isPanelVisible())
            statusBar->showPanel();
    });

    // Both links between gate and status bar are weak pointers, so the two never keep each other
    // alive; the delegate's fields own them.
    m_appGate->setLoginGate(m_loginGatePanel);
    m_appGate->setStatusBar(std::weak_ptr<StatusBarControlling>(m_statusBarController));
    m_statusBarController->setAppGate(std::weak_ptr<AppGating>(m_appGate));
    m_model.setAuthService(m_authService);
    m_model.setAppGate(m_appGate);

    // A default SyncEngine holds two null pointers. With no engine factory, the scheduler factory,
    // if set, is handed a null trigger receiver.
    SyncEngine engine;
    if (m_environment.makeSyncService)
        engine = m_environment.makeSyncService(m_authService, m_model);
    m_syncService = engine.service;
    if (m_environment.makeSyncScheduler)
        m_syncScheduler = m_environment.makeSyncScheduler(engine.triggers, m_authService);
    // These links exist only with a scheduler; the status bar holds it weakly as its settings page
    // tracker.
    if (m_syncScheduler) {
        if (m_environment.linkLoginGateToScheduler && m_loginGatePanel)
            m_environment.linkLoginGateToScheduler(*m_loginGatePanel, m_syncScheduler.get());
        m_statusBarController->setSettingsPageTracker(
            std::weak_ptr<SettingsPageVisibilityTracking>(m_syncScheduler));
    }
    // The model receives both, either of which may be null.
    m_model.setSyncService(m_syncService);
    m_model.setSyncScheduler(m_syncScheduler);

    // The realtime bootstrap is only kept here; the launch task calls it after the scheduler has
    // subscribed.
    if (m_environment.makeRealtimeClient)
        m_bootstrapRealtime = m_environment.makeRealtimeClient(*m_authService, m_model);
    if (m_environment.startNotificationService) m_environment.startNotificationService(m_model);

    // The launch task, the deferred blocks and the icon run after this function
    // returned, in this order.
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->startLaunchTask();
        },
        Qt::QueuedConnection);
    if (!trusted) {
        // Queued only when accessibility is missing; it runs after the launch task has started.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->m_statusBarController)
                    self->m_statusBarController->openSettings();
            },
            Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Skipped without a status bar; panelPrewarmed is emitted only after prewarmPanel
            // returned.
            if (!self || !self->m_statusBarController) return;
            self->m_statusBarController->prewarmPanel();
            emit self->panelPrewarmed();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->applyApplicationIcon();
        },
        Qt::QueuedConnection);

    // Runs synchronously, before any of the queued callbacks.
    registerHotKey();
}

void AppDelegate::applyApplicationLook() {
    // Under a plain QCoreApplication there is no widget style or palette to replace.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Replacing the style must not cost the palette the appearance set.
        const QPalette palette = QApplication::palette();
        // The proxy wraps a new instance of the current style, made from its name; QApplication
        // takes ownership of it.
        QApplication::setStyle(new ToolTipDelayStyle(QApplication::style()->name()));
        QApplication::setPalette(palette);
    }
}

void AppDelegate::applyApplicationIcon() {
    // Drawn in every size up to 512 pixels, which takes a while: it comes after
    // the panel is ready, and Qt gives it to the windows already shown.
    const QIcon icon = CorvantileAppIcon::appIcon();
    // A null icon leaves the window icon as it was.
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

void AppDelegate::registerHotKey() {
    // Without a factory the program's own registrar is used, so m_hotKeys is always set after
    // this.
    m_hotKeys = m_environment.makeHotKeyRegistrar ? m_environment.makeHotKeyRegistrar()
                                                  : std::make_unique<GlobalHotKeyRegistrar>();
    QPointer<AppDelegate> self(this);
    m_hotKeys->onHotKeyPressed = [self] {
        if (self) self->hotKeyPressed();
    };
    const GlobalHotKeyManager::Shortcut shortcut = m_model.globalShortcut();
    // On a RegistrationError only the log line is written: the model keeps its previous shortcut
    // and error, and nothing is persisted. Other exception types are not caught.
    try {
        m_hotKeys->registerAtLaunch(shortcut);
        // Observers see the shortcut again; its row now holds it even when
        // it held nothing before.
        m_model.setGlobalShortcut(shortcut);
        m_model.setGlobalShortcutRegistrationError(std::nullopt);
        m_model.persistJSON(shortcut, QStringLiteral("hotkey_global"));
    } catch (const GlobalHotKeyManager::RegistrationError& error) {
        SystemLog::log(
            QStringLiteral("Corvantile hotkey registration failed: %1").arg(error.description()));
    }
    // Set on both paths, so later shortcut changes reach the registrar even after a failed launch
    // registration; the destructor clears it again.
    m_model.onGlobalShortcutChangeRequested = m_hotKeys->changeHandler();
}

GlobalHotKeyManager* AppDelegate::hotKeyManager() const {
    return m_hotKeys ? m_hotKeys->hotKeyManager() : nullptr;
}

void AppDelegate::applicationWillTerminate() {
    if (m_hotKeys) m_hotKeys->releaseAtTermination();
}

void AppDelegate::hotKeyPressed() {
    // The local copy keeps the status bar alive while the panel is closed or opened.
    const auto statusBar = m_statusBarController;
    if (!statusBar) return;
    if (statusBar->isPanelVisible()) {
        statusBar->closePanel();
    } else if (m_appGate) {
        m_appGate->requestOpenWorkspace();
    } else {
        statusBar->showPanel();
    }
}

// Like a hot key press on a hidden panel, except that it never closes a visible one.
void AppDelegate::openWorkspace() {
    if (m_appGate) {
        m_appGate->requestOpenWorkspace();
    } else if (m_statusBarController) {
        m_statusBarController->showPanel();
    }
}

void AppDelegate::startLaunchTask() {
    // The Task is kept in the delegate, so the running coroutine's handle lives as long as the
    // delegate.
    m_launchTask.emplace(runLaunchTask());
}

QCoro::Task<> AppDelegate::runLaunchTask() {
    // Checked after every await: once the delegate is gone, the task returns without touching its
    // members.
    QPointer<AppDelegate> self(this);
    // The task holds what it works on; the model outlives the delegate.
    const std::shared_ptr<AuthStatePublishing> auth = m_authService;
    const std::shared_ptr<AppGate> gate = m_appGate;
    const std::shared_ptr<SyncServicing> syncService = m_syncService;
    const std::shared_ptr<SyncScheduling> scheduler = m_syncScheduler;
    const std::function<void()> bootstrapRealtime = m_bootstrapRealtime;
    CorvantileAppModel& model = m_model;

    // Any std::exception from the restore is logged and the launch continues signed out.
    try {
        co_await auth->bootstrap();
    } catch (const std::exception& error) {
        // The account stays signed out; the gate then asks for a sign-in.
        SystemLog::log(QStringLiteral("Corvantile: account restore failed — %1")
                           .arg(QString::fromUtf8(error.what())));
    }
    if (!self) co_return;

    // The model and its store start only after the restore has settled, so the store bootstraps
    // against the restored or signed-out account.
    model.initialize();
    model.store().bootstrap(*auth);

    // The privacy password belongs to the signed-in user, else to "local".
    const QString passwordUser =
        auth->state().isLoggedIn() ? auth->state().credentials()->userId : QStringLiteral("local");
    PasswordService& password = model.passwordService();
    // A new user also locks it.
    if (password.userId() != passwordUser) password.setUserId(passwordUser);

    // The engine's observers go in before the scheduler's; exceptions from these awaits are not
    // caught here, so the steps after them would not run.
    if (syncService) {
        co_await syncService->bootstrap();
        if (!self) co_return;
    }
    if (scheduler) {
        co_await scheduler->bootstrap();
        if (!self) co_return;
    }
    if (syncService) {
        const std::shared_ptr<WorkspaceState> workspace = model.workspaceState();
        syncService->setWorkspaceState(workspace);
        if (workspace && workspace->isReady()) {
            // The identifier is the address of the WorkspaceStateProvider base of the object just
            // installed. Casting to the base first matters because a base pointer may not share
            // the derived object's address.
            co_await syncService->enqueueLoginSyncForReadyWorkspace(
                reinterpret_cast<quintptr>(static_cast<WorkspaceStateProvider*>(workspace.get())));
            if (!self) co_return;
        }
    }

    // The gate subscribes only after sync is wired. Applying its first state starts or stops
    // clipboard monitoring, and shows or dismisses the sign-in window.
    gate->bootstrap();

    if (scheduler) {
        scheduler->subscribeAuthState();
        scheduler->subscribeSystemNotifications();
        const std::shared_ptr<AuthServicing> schedulerAuth = scheduler->authService();
        // The periodic timer starts here only for a user already signed in at launch.
        if (schedulerAuth && schedulerAuth->signedInUserId()) scheduler->startPeriodicTimer();
    }
    if (bootstrapRealtime) bootstrapRealtime();

    // Last, so a signed-out launch presents the sign-in window once everything is in place; when
    // signed in this does nothing.
    gate->requestLogin();

    // Set before the signal, so connected slots already see isLaunchTaskFinished() as true.
    m_launchTaskFinished = true;
    emit launchTaskFinished();
}

}  // namespace corvantile

#include "StatusBar/StatusBarController.h"

#include "Account/Sync/SettingsPageVisibilityTracking.h"
#include "AppModel/AppGating.h"
#include "AppModel/CorvantileAppModel.h"
#include "Models/ContentType.h"
#include "Platform/AccessibilityTrust.h"
#include "Platform/FrontApplication.h"
#include "Platform/KeystrokePoster.h"
#include "Platform/SystemLog.h"
#include "Platform/X11ActiveWindowWatcher.h"
#include "Platform/X11KeyboardFocus.h"
#include "Platform/X11KeyboardLayout.h"
#include "Platform/X11PointerPressWatcher.h"
#include "Services/PasswordService.h"
#include "StatusBar/BottomSheetPanel.h"
#include "StatusBar/ContentWindow.h"
#include "Views/Card/CardContextMenuPresenter.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/GroupTabBarView.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Style/CorvantileAppIcon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace corvantile {

namespace {

// Runs `action` on the controller on a later turn of the main loop; nothing
// once the controller is gone.
std::function<void()> onLaterTurn(StatusBarController* controller,
                                  std::function<void(StatusBarController&)> action) {
    QPointer<StatusBarController> self(controller);
    return [self, action = std::move(action)] {
        if (!self) return;
        QTimer::singleShot(0, self.data(), [self, action] {
            if (self) action(*self);
        });
    };
}

void raiseAndActivate(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

StatusBarController::Environment::Environment(Clock& clock) : clock(clock) {}

StatusBarController::StatusBarController(CorvantileAppModel& model, Environment environment,
                                         QObject* parent)
    : QObject(parent), m_model(model), m_environment(std::move(environment)) {
    if (!m_environment.quit) m_environment.quit = [] { QCoreApplication::quit(); };
    if (!m_environment.frontApplication)
        m_environment.frontApplication = FrontApplication::shared();
    if (!m_environment.keysymForScanCode)
        m_environment.keysymForScanCode = &X11KeyboardLayout::levelZeroKeysym;

    PanelKeyMonitor::Hooks hooks;
    hooks.closePanel = [this] { closePanel(); };
    hooks.keysymForScanCode = m_environment.keysymForScanCode;
    hooks.menuHost = [this]() -> QWidget* { return m_panel ? m_panel->contentWidget() : nullptr; };
    if (!m_environment.views.cardMenu)
        m_environment.views.cardMenu = [](CorvantileAppModel& model, const ClipboardItem& item,
                                          QWidget* host) {
            CardContextMenuPresenter::showCardMenu(item, model, host);
        };
    hooks.showCardMenu = [this](const ClipboardItem& item, QWidget* host) {
        m_environment.views.cardMenu(m_model, item, host);
    };
    m_keyMonitor = new PanelKeyMonitor(model, m_environment.clock, std::move(hooks), this);
    m_activeWindowWatcher = new X11ActiveWindowWatcher(this);
    connect(m_activeWindowWatcher, &X11ActiveWindowWatcher::activeWindowChanged, this,
            &StatusBarController::onActiveWindowChanged);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &StatusBarController::onFocusWindowChanged);
    m_pointerPressWatcher = new X11PointerPressWatcher(this);
    connect(m_pointerPressWatcher, &X11PointerPressWatcher::pressed, this,
            &StatusBarController::onPointerPressed);

    installModelCallbacks();
    buildStatusItem();
    configureScreenObserver();
}

StatusBarController::~StatusBarController() {
    releaseKeyboard();
    delete m_statusItem;
    for (ContentWindow* window : {m_settingsWindow.data(), m_editorWindow.data()}) {
        if (!window) continue;
        // Going away with the program is no user's close: nothing to cancel.
        window->disconnect(this);
        delete window;
    }
}

// --- Creation ---------------------------------------------------------------------------

void StatusBarController::installModelCallbacks() {
    QPointer<StatusBarController> self(this);
    m_model.requestClosePanel = onLaterTurn(this, [](auto& c) { c.closePanel(); });
    m_model.requestOpenSettings = onLaterTurn(this, [](auto& c) { c.openSettings(); });
    // Quitting needs nothing of the controller.
    m_model.requestQuitApp = [quit = m_environment.quit] { quit(); };
    m_model.requestOpenEditor = [self] {
        if (self) self->openEditor();
    };
    m_model.requestCloseEditor = [self] {
        if (self && self->m_editorWindow) self->m_editorWindow->close();
    };
    m_model.onPerformPaste = onLaterTurn(this, [](auto& c) { c.performPasteIntoPreviousApp(); });
    // The frame rule reads the model's height itself.
    const auto reposition = onLaterTurn(this, [](auto& c) { c.repositionPanel(); });
    m_model.onPanelHeightChanged = [reposition](double) { reposition(); };
    m_model.onMenuBarIconVisibilityChanged = [self](bool hidden) {
        if (!self) return;
        QTimer::singleShot(0, self.data(), [self, hidden] {
            if (self && self->m_statusItem) self->m_statusItem->setVisible(!hidden);
        });
    };
    m_model.requestShowPanelPreview = onLaterTurn(this, [](auto& c) { c.showPanelForPreview(); });
    m_model.requestHidePanelPreview =
        onLaterTurn(this, [](auto& c) { c.hidePanelPreviewIfNeeded(); });
}

void StatusBarController::buildStatusItem() {
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->addAction(settingsMenuText, this, &StatusBarController::openSettingsFromMenu);
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(quitMenuText, this, &StatusBarController::quitApp);

    m_statusItem = new QSystemTrayIcon(CorvantileAppIcon::trayIcon(), this);
    // The menu belongs to the right click alone; the left click toggles.
    m_statusItem->setContextMenu(m_statusMenu.get());
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) togglePanel();
            });
    // Without a tray on the desktop the icon simply does not show; the hot
    // key still opens the panel, and the log says so.
    m_statusItem->setVisible(!m_model.hideMenuBarIcon());
    const bool trayAvailable = m_environment.systemTrayAvailable
                                   ? m_environment.systemTrayAvailable()
                                   : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable) SystemLog::log(noTrayLogLine(m_model.globalShortcut().displayString()));
}

void StatusBarController::configureScreenObserver() {
    const auto reposition = onLaterTurn(this, [](auto& c) { c.repositionPanel(); });
    const auto watch = [this, reposition](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, reposition);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, reposition](QScreen* screen) {
        watch(screen);
        reposition();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, reposition);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, reposition);
}

BottomSheetPanel& StatusBarController::makeOrReusePanel() {
    if (m_panel) return *m_panel;
    m_panel = std::make_unique<BottomSheetPanel>();
    QPointer<StatusBarController> self(this);
    StatusBarViewFactories::PanelCallbacks callbacks;
    callbacks.onLeftArrow = [self] {
        if (self) self->m_model.selectPrevious();
    };
    callbacks.onRightArrow = [self] {
        if (self) self->m_model.selectNext();
    };
    callbacks.onReturn = [self] {
        if (self) self->m_model.copySelectedItem();
    };
    const auto& factory = m_environment.views.panelContent;
    m_panel->setContentWidget(factory ? factory(m_model, std::move(callbacks))
                                      : makePanelContent(std::move(callbacks)));
    return *m_panel;
}

QWidget* StatusBarController::makePanelContent(StatusBarViewFactories::PanelCallbacks callbacks) {
    PanelViewEnvironment environment;
    environment.clock = m_environment.clock;
    QPointer<StatusBarController> self(this);
    environment.isProcessTrusted = [self] { return !self || self->accessibilityTrusted(); };
    auto* root = new PanelContentView(m_model, std::move(callbacks.onLeftArrow),
                                      std::move(callbacks.onRightArrow),
                                      std::move(callbacks.onReturn), std::move(environment));
    // The panel's keys go to the search field when it opens.
    root->setFocusProxy(&root->headerView().tabBar().searchField());
    return root;
}

// --- Tray -------------------------------------------------------------------------------

void StatusBarController::togglePanel() {
    if (isPanelVisible()) {
        closePanel();
        return;
    }
    if (const std::shared_ptr<AppGating> gate = m_appGate.lock()) {
        gate->requestOpenWorkspace();
        return;
    }
    showPanel();
}

// --- Panel ------------------------------------------------------------------------------

bool StatusBarController::isPanelVisible() const {
    // A panel sliding away has been closed: what is left is its way down. A
    // press of the hot key or a click on the tray meanwhile must open it
    // again, not close it once more.
    return m_panel && m_panel->isVisible() && !m_panel->isSlidingDown();
}

FrontApplication& StatusBarController::frontApplication() const {
    return *m_environment.frontApplication;
}

bool StatusBarController::accessibilityTrusted() const {
    return m_environment.accessibilityTrusted ? m_environment.accessibilityTrusted()
                                              : AccessibilityTrust::isProcessTrusted();
}

QScreen* StatusBarController::preferredScreen() const {
    if (m_statusItem && m_statusItem->isVisible()) {
        const QRect icon = m_statusItem->geometry();
        if (icon.isValid()) {
            if (QScreen* screen = QGuiApplication::screenAt(icon.center())) return screen;
        }
    }
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.front();
}

QRect StatusBarController::panelFrame() const {
    QScreen* screen = preferredScreen();
    return BottomSheetPanel::frameFor(screen ? screen->geometry() : QRect(), m_model.panelHeight(),
                                      accessibilityTrusted());
}

void StatusBarController::showPanel() {
    // The window in front must be known before the panel takes the keyboard;
    // a second opening keeps the first one's.
    if (m_keyboard == Keyboard::none) m_rememberedWindow = frontApplication().activeWindow();

    m_model.setSelectedIndex(0);
    m_model.setPanelOpenTick(m_model.panelOpenTick() + 1);
    m_model.onPanelOpened();

    BottomSheetPanel& panel = makeOrReusePanel();
    const QRect frame = panelFrame();
    const bool wasOpen = isPanelVisible();
    if (wasOpen) panel.stopSlide();
    panel.setGeometry(frame);
    // A hidden panel slides up from below the screen, one on its way down
    // turns back from where it is.
    if (!wasOpen) panel.showSlidingUp();
    takeKeyboard();
    if (!m_keyMonitor->isInstalled()) installKeyboardMonitor();
}

void StatusBarController::closePanel() {
    removeKeyboardMonitor();
    m_keyMonitor->cancelHolds();
    m_model.setIsCommandHeld(false);
    m_model.setIsPreviewModifierHeld(false);
    m_model.setIsPanelVisible(false);
    // Closing the panel calls off a paste whose image is still loading.
    m_model.cancelPendingPaste();
    m_model.passwordService().lock();
    m_model.setTempRevealItemIds({});
    m_model.schedulePanelCloseDelayedCleanup();

    releaseKeyboard();
    if (isPanelVisible()) m_panel->slideDownAndHide();
}

void StatusBarController::prewarmPanel() {
    BottomSheetPanel& panel = makeOrReusePanel();
    if (panel.isVisible()) return;
    panel.setGeometry(panelFrame());
    // The native window exists from now on, unmapped; grab() lays out,
    // polishes and paints every widget once.
    panel.winId();
    panel.grab();
}

void StatusBarController::showPanelForPreview() {
    if (isPanelVisible()) return;
    m_panelOpenedForPreview = true;
    BottomSheetPanel& panel = makeOrReusePanel();
    panel.setGeometry(panelFrame());
    panel.showSlidingUp();
}

void StatusBarController::hidePanelPreviewIfNeeded() {
    if (!std::exchange(m_panelOpenedForPreview, false)) return;
    // Opened as the workspace since: it stays until closed as such.
    if (m_keyboard != Keyboard::none) return;
    if (isPanelVisible()) m_panel->slideDownAndHide();
}

void StatusBarController::repositionPanel() {
    if (!m_panel) return;
    m_panel->setGeometry(panelFrame());
    m_panel->update();
}

// --- Keyboard ---------------------------------------------------------------------------

QWindow* StatusBarController::ownWindow(quint64 window) const {
    if (window == 0) return nullptr;
    for (QWindow* own : QGuiApplication::allWindows()) {
        if (own->handle() && own->winId() == window) return own;
    }
    return nullptr;
}

bool StatusBarController::isOwnWindow(quint64 window) const {
    return ownWindow(window) != nullptr;
}

bool StatusBarController::isWindowInFrontOursAndGone() const {
    const QWindow* own = ownWindow(m_rememberedWindow);
    return own && !own->isVisible();
}

bool StatusBarController::isEditorVisible() const {
    return m_editorWindow && m_editorWindow->isVisible();
}

void StatusBarController::takeKeyboard() {
    BottomSheetPanel& panel = *m_panel;
    switch (X11KeyboardFocus::take(panel.winId())) {
        case X11KeyboardFocus::Taken::grab:
            m_keyboard = Keyboard::grab;
            break;
        case X11KeyboardFocus::Taken::focus:
            m_keyboard = Keyboard::focus;
            break;
        case X11KeyboardFocus::Taken::none:
            // No X11: the toolkit's own activation routes the keys.
            panel.activateWindow();
            m_keyboard = Keyboard::focus;
            break;
    }
    if (QWidget* content = panel.contentWidget()) content->setFocus(Qt::ActiveWindowFocusReason);
    m_activeWindowWatcher->start();
    m_pointerPressWatcher->start();
    // Menus and pop-overs take the keyboard grab over while open and end it
    // when they close: the panel must take it back then.
    qApp->installEventFilter(this);
}

void StatusBarController::releaseKeyboard() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    m_activeWindowWatcher->stop();
    m_pointerPressWatcher->stop();
    if (std::exchange(m_keyboard, Keyboard::none) == Keyboard::none) return;
    X11KeyboardFocus::release();
    const quint64 window = std::exchange(m_rememberedWindow, 0);
    // The window in front gets the focus back, unless the focus went to some
    // other application meanwhile (after a grab it never left that window).
    const quint64 focus = X11KeyboardFocus::inputFocus();
    if (window != 0 && (focus == 0 || isOwnWindow(focus)))
        frontApplication().activateWindow(window);
}

void StatusBarController::onActiveWindowChanged() {
    if (m_keyboard == Keyboard::none || isEditorVisible()) return;
    const quint64 active = frontApplication().activeWindow();
    // Nothing active yet (the window manager lets go of the window in front
    // while the panel has the focus), the panel itself named, or the window
    // in front named again.
    if (active == 0 || active == m_panel->winId() ||
        (m_keyboard == Keyboard::grab && active == m_rememberedWindow))
        return;
    if (m_keyboard == Keyboard::grab && isWindowInFrontOursAndGone()) {
        // The panel opened while one of our windows was in front, and that
        // window has gone since (the sign-in window, which the sign-in that
        // opens the panel takes away, perhaps before the window manager had
        // named another): the window manager now names the window below it.
        // That is no user going elsewhere (under the grab no key switches
        // windows, and a click elsewhere closes the panel by itself); that
        // window is the one in front from now on, and the paste goes there.
        // With the focus instead of the grab, a window named active has taken
        // the keys from the panel.
        m_rememberedWindow = active;
        return;
    }
    closePanel();
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && m_keyboard == Keyboard::grab) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->windowType() == Qt::Popup) {
            // The toolkit has ended the popup's grab by now: take it back at
            // once, so that no key typed right after goes to the window in
            // front; once more after what the popup's choice does (another
            // popup, closing the panel) has run.
            retakeKeyboardAfterPopup();
            QTimer::singleShot(0, this, &StatusBarController::retakeKeyboardAfterPopup);
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusBarController::retakeKeyboardAfterPopup() {
    if (m_keyboard != Keyboard::grab || !isPanelVisible()) return;
    // Another popup open now holds the grab; its closing comes back here.
    if (QApplication::activePopupWidget()) return;
    if (X11KeyboardFocus::take(m_panel->winId()) != X11KeyboardFocus::Taken::grab) {
        // Someone else holds the keyboard now: the panel cannot take the
        // keys, so it must not stay on screen as if it could.
        closePanel();
    }
}

void StatusBarController::onPointerPressed() {
    if (m_keyboard == Keyboard::none || isEditorVisible()) return;
    // A click that closes one of our popups belongs to the popup.
    if (QApplication::activePopupWidget()) return;
    // Our own windows (the panel, its menus, the tray icon) keep it open;
    // a click anywhere else is the user going back to work there.
    if (QGuiApplication::topLevelAt(QCursor::pos())) return;
    closePanel();
}

void StatusBarController::onFocusWindowChanged(QWindow* window) {
    // Under a keyboard grab the toolkit's focus follows grabs (menus), not
    // the user: the window manager's active window tells instead.
    if (m_keyboard != Keyboard::focus || !isPanelVisible()) return;
    QWindow* panelWindow = m_panel->windowHandle();
    if (window == panelWindow || isEditorVisible()) return;
    // The panel's own menus and dialogs are part of it.
    if (window && (window->type() == Qt::Popup || window->transientParent() == panelWindow)) return;
    closePanel();
}

void StatusBarController::installKeyboardMonitor() {
    m_keyMonitor->install(m_panel.get());
}

void StatusBarController::removeKeyboardMonitor() {
    m_keyMonitor->remove();
}

bool StatusBarController::updateCardMenuShortcutState(quint64 flags) {
    return m_keyMonitor->updateCardMenuShortcutState(flags);
}

bool StatusBarController::canShowSelectedCardMenuFromShortcut() const {
    return m_keyMonitor->canShowSelectedCardMenuFromShortcut();
}

PanelKeyMonitor::CaretBoundary StatusBarController::searchCaretBoundary() const {
    return m_keyMonitor->searchCaretBoundary();
}

void StatusBarController::performPasteIntoPreviousApp() {
    // Read before closing: closing forgets the window in front.
    const quint64 target = m_rememberedWindow;
    closePanel();
    m_environment.clock.get().singleShot(pasteDelayMs, this,
                                         [this, target] { pasteIfTargetActive(target, 0); });
}

void StatusBarController::pasteIfTargetActive(quint64 target, int recheck) {
    const quint64 active = frontApplication().activeWindow();
    if (active == 0 && target != 0 && recheck < pasteTargetRechecks) {
        // Where the panel had to take the input focus, the window manager
        // names no active window until it has handed the focus back.
        m_environment.clock.get().singleShot(pasteTargetRecheckMs, this, [this, target, recheck] {
            pasteIfTargetActive(target, recheck + 1);
        });
        return;
    }
    if (active != target) {
        // The panel has closed: the toast waits in the model for the next
        // look, and the tray says it at once where it can.
        m_model.showToast(pasteTargetChangedMessage, 2);
        if (m_statusItem && m_statusItem->isVisible() && QSystemTrayIcon::supportsMessages())
            m_statusItem->showMessage(QString(), pasteTargetChangedMessage,
                                      QSystemTrayIcon::Information, 4000);
        return;
    }
    KeystrokePoster& poster =
        m_environment.keystrokePoster ? *m_environment.keystrokePoster : KeystrokePoster::shared();
    // Without XTest nothing is posted; the panel has closed all the same.
    poster.postPasteKeystroke();
}

// --- Settings window --------------------------------------------------------------------

void StatusBarController::setSettingsPageVisible(bool visible) {
    if (const auto tracker = m_settingsPageTracker.lock()) tracker->setSettingsPageVisible(visible);
}

void StatusBarController::openSettings() {
    closePanel();
    if (const std::shared_ptr<AppGating> gate = m_appGate.lock(); gate && !gate->isSignedIn()) {
        gate->requestLogin();
        return;
    }
    if (m_settingsWindow) {
        raiseAndActivate(*m_settingsWindow);
        return;
    }
    const auto& factory = m_environment.views.settingsContent;
    QWidget* content = nullptr;
    if (factory) {
        content = factory(m_model);
    } else {
        SettingsViewEnvironment settings;
        settings.clock = m_environment.clock;
        settings.isProcessTrusted = m_environment.accessibilityTrusted;
        content = new SettingsView(m_model, std::move(settings));
    }
    auto* window = new ContentWindow(content, Qt::Window);
    window->setWindowTitle(settingsTitle);
    window->resize(settingsRequestedSize);
    window->setMinimumSize(settingsMinimumSize);
    window->setMaximumSize(settingsMaximumSize);
    if (QScreen* screen = preferredScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    connect(window, &ContentWindow::closed, this, &StatusBarController::onSettingsWindowClosed);
    m_settingsWindow = window;
    setSettingsPageVisible(true);
    raiseAndActivate(*window);
}

void StatusBarController::onSettingsWindowClosed() {
    setSettingsPageVisible(false);
    if (m_settingsWindow) m_settingsWindow->deleteLater();
    m_settingsWindow = nullptr;
}

void StatusBarController::closeSettingsFromGate() {
    setSettingsPageVisible(false);
    if (m_settingsWindow) m_settingsWindow->close();
    m_settingsWindow = nullptr;
}

void StatusBarController::quitApp() {
    m_environment.quit();
}

// --- Editor window ----------------------------------------------------------------------

void StatusBarController::openEditor() {
    if (isPanelVisible()) closePanel();
    if (isEditorVisible()) {
        raiseAndActivate(*m_editorWindow);
        return;
    }
    if (m_editorWindow) {
        // Closed without its notice reaching us: replaced.
        m_editorWindow->disconnect(this);
        m_editorWindow->deleteLater();
    }
    const std::optional<ClipboardItem>& pending = m_model.pendingEditItem();
    const bool imageTitle = pending && pending->contentType == ContentType::image;
    const int height = imageTitle ? editorImageHeight : editorTextHeight;

    const auto& factory = m_environment.views.editorContent;
    auto* window = new ContentWindow(
        factory ? factory(m_model) : new TextEditorPanelView(m_model, m_environment.clock.get()),
        Qt::Tool | Qt::WindowStaysOnTopHint);
    // Escape closes the editor, and closing it cancels (onEditorWindowClosed).
    window->setClosesOnEscape(true);
    window->setWindowTitle(!pending     ? newTextTitle
                           : imageTitle ? imageTitleEditTitle
                                        : textEditTitle);
    QScreen* screen = m_panel ? QGuiApplication::screenAt(m_panel->geometry().center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (m_panel && screen) {
        // Centred on the panel's screen, its bottom edge just above the
        // panel's top edge.
        const QRect area = screen->geometry();
        const int x = area.x() + area.width() / 2 - editorWidth / 2;
        window->setGeometry(x, m_panel->geometry().top() - editorGap - height, editorWidth, height);
    } else {
        window->resize(editorWidth, height);
        if (screen) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->setMinimumSize(imageTitle ? editorImageMinimumSize : editorTextMinimumSize);
    connect(window, &ContentWindow::closed, this, &StatusBarController::onEditorWindowClosed);
    m_editorWindow = window;
    raiseAndActivate(*window);
    if (QWidget* content = window->content()) content->setFocus(Qt::ActiveWindowFocusReason);
}

void StatusBarController::onEditorWindowClosed() {
    // Closing the window is cancelling, whichever edit is open.
    if (m_model.pendingEditItem()) m_model.cancelEditItem();
    if (m_model.showNewTextPanel()) m_model.cancelNewText();
    if (m_editorWindow) m_editorWindow->deleteLater();
    m_editorWindow = nullptr;
}

}  // namespace corvantile

#pragma once

#include "AppModel/StatusBarControlling.h"
#include "Platform/Clock.h"
#include "StatusBar/ContentWindow.h"
#include "StatusBar/PanelKeyMonitor.h"
#include "StatusBar/StatusBarViewFactories.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QScreen;
class QSystemTrayIcon;
class QWindow;

namespace corvantile {

class AppGating;
class BottomSheetPanel;
class CorvantileAppModel;
class FrontApplication;
class KeystrokePoster;
class SettingsPageVisibilityTracking;
class X11ActiveWindowWatcher;
class X11PointerPressWatcher;

// The program's face on the desktop: the tray icon, the bottom-sheet panel
// with its keyboard and the paste into the window in front, and the settings
// and editor windows. Installs on the model the callbacks through which the
// views reach these windows, each holding the controller weakly.
//
// The panel never becomes the active window. While it is the workspace it
// takes the keyboard (an X11 keyboard grab, so the window in front stays
// active; see docs/paste-into-front-window.md); it remembers that window,
// gives the focus back when it closes if the focus left it, and types Ctrl+V
// into it for a paste. The panel's views come from StatusBarViewFactories.
//
// The application delegate owns the controller (the sign-in gate holds it
// weakly as its StatusBarControlling). Main thread.
class StatusBarController final : public QObject, public StatusBarControlling {
    Q_OBJECT

public:
    // From closing the panel to the paste keystroke: time for the window in
    // front to have the focus again.
    static constexpr qint64 pasteDelayMs = 80;
    // The window in front changed before the paste keystroke was due.
    static inline const QString pasteTargetChangedMessage =
        QStringLiteral("已复制到剪贴板，目标窗口已切换，请手动粘贴");
    // While no window is active when the keystroke is due, it waits this
    // many times this long for the window in front to be active again.
    static constexpr int pasteTargetRechecks = 20;
    static constexpr qint64 pasteTargetRecheckMs = 20;

    static inline const QString settingsTitle = QStringLiteral("Corvantile 设置");
    static constexpr QSize settingsRequestedSize{400, 700};
    static constexpr QSize settingsMinimumSize{420, 500};
    static constexpr QSize settingsMaximumSize{700, 1600};

    static inline const QString newTextTitle = QStringLiteral("新增文本");
    static inline const QString imageTitleEditTitle = QStringLiteral("修改标题");
    static inline const QString textEditTitle = QStringLiteral("编辑文本");
    static constexpr int editorWidth = 420;
    static constexpr int editorTextHeight = 400;
    static constexpr int editorImageHeight = 200;
    static constexpr QSize editorTextMinimumSize{360, 300};
    static constexpr QSize editorImageMinimumSize{360, 160};
    // Between the editor's bottom edge and the panel's top edge.
    static constexpr int editorGap = 12;

    // Logged at start-up on a desktop without a system tray, with the hot key.
    static QString noTrayLogLine(const QString& hotKey) {
        return QStringLiteral("系统托盘不可用：请使用 %1 打开剪贴板工作区").arg(hotKey);
    }

    static inline const QString settingsMenuText = QStringLiteral("设置…");
    static inline const QString quitMenuText = QStringLiteral("退出 Corvantile");

    struct Environment {
        explicit Environment(Clock& clock = Clock::system());

        // The hold timers, the search-edit pause and the paste delay.
        std::reference_wrapper<Clock> clock;
        // None: FrontApplication::shared().
        std::shared_ptr<FrontApplication> frontApplication;
        // None: KeystrokePoster::shared().
        std::shared_ptr<KeystrokePoster> keystrokePoster;
        // Whether keystrokes can be posted (the panel grows by the banner
        // while not). None: AccessibilityTrust::isProcessTrusted().
        std::function<bool()> accessibilityTrusted;
        // The unshifted key symbol of a key event's native scan code. None:
        // X11KeyboardLayout::levelZeroKeysym().
        std::function<std::optional<quint32>(quint32 scanCode)> keysymForScanCode;
        // Whether the desktop has a system tray to show the icon in. None:
        // QSystemTrayIcon::isSystemTrayAvailable().
        std::function<bool()> systemTrayAvailable;
        // Ends the program. None: QCoreApplication::quit().
        std::function<void()> quit;
        StatusBarViewFactories views;
    };

    // `model` must outlive the controller.
    explicit StatusBarController(CorvantileAppModel& model, Environment environment = Environment(),
                                 QObject* parent = nullptr);
    ~StatusBarController() override;

    // --- Links made by the application delegate ---
    // Without a gate the panel and the settings window open directly.
    void setAppGate(std::weak_ptr<AppGating> gate) { m_appGate = std::move(gate); }
    // Without one the settings window's visibility is not reported.
    void setSettingsPageTracker(std::weak_ptr<SettingsPageVisibilityTracking> tracker) {
        m_settingsPageTracker = std::move(tracker);
    }

    // --- Tray ---
    // A left click: closes a visible panel, else asks the gate to open the
    // workspace (shows the panel without a gate). A right click only shows
    // the menu.
    void togglePanel();
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QMenu* statusMenu() const { return m_statusMenu.get(); }

    // --- Panel ---
    // Shows the panel as the workspace: selection on the first card, the
    // model told, the slide up (not when already on screen), the keyboard
    // and the key monitor.
    void showPanel() override;
    // Hides the panel and resets what belongs to one opening of it; the model
    // is reset even when the panel is not on screen.
    void closePanel() override;
    // On screen and open (as the workspace or a preview). A panel sliding
    // away after it closed counts as closed: opening it then turns it back.
    bool isPanelVisible() const override;
    // Builds, sizes and renders the panel once without mapping it, so the
    // first opening is quick.
    void prewarmPanel();
    // While the panel height is adjusted: shows the panel without keyboard,
    // key monitor or model changes; nothing while it is on screen.
    void showPanelForPreview();
    void hidePanelPreviewIfNeeded();
    bool isPanelOpenedForPreview() const { return m_panelOpenedForPreview; }
    // Applies the frame rule again (screens or the height changed), also to
    // a hidden panel.
    void repositionPanel();
    // The tray icon's screen, else the pointer's, else the primary one.
    QScreen* preferredScreen() const;
    QRect panelFrame() const;
    // Null until first used.
    BottomSheetPanel* panel() const { return m_panel.get(); }
    // The window in front when the panel opened (0: none).
    quint64 rememberedWindow() const { return m_rememberedWindow; }

    // --- Keyboard and paste ---
    void installKeyboardMonitor();
    void removeKeyboardMonitor();
    bool isKeyboardMonitorInstalled() const { return m_keyMonitor->isInstalled(); }
    bool updateCardMenuShortcutState(quint64 flags);
    bool canShowSelectedCardMenuFromShortcut() const;
    PanelKeyMonitor::CaretBoundary searchCaretBoundary() const;
    // Closes the panel (the focus goes back to the window in front) and types
    // Ctrl+V there pasteDelayMs later, only while that window is still the
    // active one: a keystroke into whatever else took the focus meanwhile
    // would hand it the clipboard. Otherwise the content stays on the
    // clipboard and a toast says so.
    void performPasteIntoPreviousApp();

    // --- Windows ---
    // Closes the panel; while nobody is signed in asks the gate for the
    // sign-in window instead; raises an open settings window, else builds one.
    void openSettings();
    void openSettingsFromMenu() { openSettings(); }
    void closeSettingsFromGate() override;
    void quitApp();
    // Closes the panel and opens (or raises) the editor for a new text or the
    // pending edit, just above the panel's place.
    void openEditor();
    ContentWindow* settingsWindow() const { return m_settingsWindow; }
    ContentWindow* editorWindow() const { return m_editorWindow; }

protected:
    // While the panel holds the keyboard: notices popups closing.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Keyboard {
        none,   // the panel does not take keys (hidden, or a preview)
        grab,   // the keyboard is grabbed: the window in front kept the focus
        focus,  // the panel has the focus
    };

    void installModelCallbacks();
    void buildStatusItem();
    void configureScreenObserver();
    BottomSheetPanel& makeOrReusePanel();
    // The panel views' root, with the search field's stand-in as its header.
    QWidget* makePanelContent(StatusBarViewFactories::PanelCallbacks callbacks);
    FrontApplication& frontApplication() const;
    bool accessibilityTrusted() const;
    // The window of ours with the X window id `window`; null when none.
    QWindow* ownWindow(quint64 window) const;
    bool isOwnWindow(quint64 window) const;
    // The window in front when the panel opened was one of ours, and it is
    // no longer shown.
    bool isWindowInFrontOursAndGone() const;
    bool isEditorVisible() const;
    void takeKeyboard();
    void releaseKeyboard();
    void onActiveWindowChanged();
    void onFocusWindowChanged(QWindow* window);
    void retakeKeyboardAfterPopup();
    // Types the paste into `target` when it is the active window (waiting a
    // little while no window is), else leaves it to the user.
    void pasteIfTargetActive(quint64 target, int recheck);
    void onPointerPressed();
    void onSettingsWindowClosed();
    void onEditorWindowClosed();
    void setSettingsPageVisible(bool visible);

    CorvantileAppModel& m_model;
    Environment m_environment;
    std::weak_ptr<AppGating> m_appGate;
    std::weak_ptr<SettingsPageVisibilityTracking> m_settingsPageTracker;
    QSystemTrayIcon* m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<BottomSheetPanel> m_panel;
    QPointer<ContentWindow> m_settingsWindow;
    QPointer<ContentWindow> m_editorWindow;
    PanelKeyMonitor* m_keyMonitor = nullptr;
    X11ActiveWindowWatcher* m_activeWindowWatcher = nullptr;
    X11PointerPressWatcher* m_pointerPressWatcher = nullptr;
    bool m_panelOpenedForPreview = false;
    Keyboard m_keyboard = Keyboard::none;
    quint64 m_rememberedWindow = 0;
};

}  // namespace corvantile

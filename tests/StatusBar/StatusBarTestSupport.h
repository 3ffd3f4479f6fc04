#pragma once

// Shared by the status bar's tests: a whole app model over a real store (the
// app model's action fixture: recording clipboard, fake account, fake
// keystroke poster, fake front application, manual clock) with a status bar
// controller on top, and a keyboard that sends key events the way the X
// server's arrive — native scan code, the X state from before the key, the
// ShortcutOverride ahead of each press — through the application's real
// event filters to the focused widget.

#include "Account/Sync/SettingsPageVisibilityTracking.h"
#include "AppModel/AppGating.h"
#include "AppModel/AppModelActionsFixture.h"
#include "StatusBar/BottomSheetPanel.h"
#include "StatusBar/StatusBarController.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace corvantile::test {

// One key of a US keyboard as the X server knows it.
struct TestKey {
    quint32 scanCode;
    quint32 keysym;
    Qt::Key qtKey;
    QString text;
};

namespace keys {
inline const TestKey escape{9, XK_Escape, Qt::Key_Escape, QStringLiteral("\x1b")};
inline const TestKey digit0{19, XK_0, Qt::Key_0, QStringLiteral("0")};
inline const TestKey digit1{10, XK_1, Qt::Key_1, QStringLiteral("1")};
inline const TestKey digit5{14, XK_5, Qt::Key_5, QStringLiteral("5")};
inline const TestKey digit9{18, XK_9, Qt::Key_9, QStringLiteral("9")};
inline const TestKey backspace{22, XK_BackSpace, Qt::Key_Backspace, QStringLiteral("\b")};
inline const TestKey returnKey{36, XK_Return, Qt::Key_Return, QStringLiteral("\r")};
inline const TestKey keypadEnter{104, XK_KP_Enter, Qt::Key_Enter, QStringLiteral("\r")};
inline const TestKey a{38, XK_a, Qt::Key_A, QStringLiteral("a")};
inline const TestKey b{56, XK_b, Qt::Key_B, QStringLiteral("b")};
inline const TestKey c{54, XK_c, Qt::Key_C, QStringLiteral("c")};
inline const TestKey e{26, XK_e, Qt::Key_E, QStringLiteral("e")};
inline const TestKey i{31, XK_i, Qt::Key_I, QStringLiteral("i")};
inline const TestKey m{58, XK_m, Qt::Key_M, QStringLiteral("m")};
inline const TestKey t{28, XK_t, Qt::Key_T, QStringLiteral("t")};
inline const TestKey v{55, XK_v, Qt::Key_V, QStringLiteral("v")};
inline const TestKey x{53, XK_x, Qt::Key_X, QStringLiteral("x")};
inline const TestKey z{52, XK_z, Qt::Key_Z, QStringLiteral("z")};
inline const TestKey up{111, XK_Up, Qt::Key_Up, {}};
inline const TestKey left{113, XK_Left, Qt::Key_Left, {}};
inline const TestKey right{114, XK_Right, Qt::Key_Right, {}};
inline const TestKey down{116, XK_Down, Qt::Key_Down, {}};
inline const TestKey control{37, XK_Control_L, Qt::Key_Control, {}};
inline const TestKey shift{50, XK_Shift_L, Qt::Key_Shift, {}};
inline const TestKey alt{64, XK_Alt_L, Qt::Key_Alt, {}};
inline const TestKey super{133, XK_Super_L, Qt::Key_Super_L, {}};
inline const TestKey capsLock{66, XK_Caps_Lock, Qt::Key_CapsLock, {}};

inline const QList<TestKey>& all() {
    static const QList<TestKey> table{
        escape, digit0, digit1, digit5, digit9,  backspace, returnKey, keypadEnter, a,
        b,      c,      e,      i,      m,       t,         v,         x,           z,
        up,     left,   right,  down,   control, shift,     alt,       super,       capsLock};
    return table;
}
}  // namespace keys

// The keyboard mapping of the table above.
inline std::optional<quint32> testKeysym(quint32 scanCode) {
    for (const TestKey& key : keys::all()) {
        if (key.scanCode == scanCode) return key.keysym;
    }
    return std::nullopt;
}

// Types into whatever widget has the focus, holding modifiers across keys.
class TestKeyboard {
public:
    // Presses and releases `key`; true when the press reached the focused
    // widget (nothing took it on the way).
    bool tap(const TestKey& key) {
        const bool reached = press(key);
        send(QEvent::KeyRelease, key, m_held, state());
        return reached;
    }
    bool press(const TestKey& key) { return send(QEvent::KeyPress, key, m_held, state()); }
    // A modifier key goes down: its event carries the state from before.
    bool hold(const TestKey& modifier) {
        const bool reached = send(QEvent::KeyPress, modifier, m_held, state());
        m_held |= modifierOf(modifier);
        return reached;
    }
    bool release(const TestKey& modifier) {
        const bool reached = send(QEvent::KeyRelease, modifier, m_held, state());
        m_held &= ~modifierOf(modifier);
        return reached;
    }
    void releaseAll() {
        for (const TestKey& key : {keys::control, keys::shift, keys::alt, keys::super}) {
            if (m_held & modifierOf(key)) release(key);
        }
    }
    // Caps Lock locked or not, as the state of later keys shows it.
    void setCapsLock(bool locked) { m_capsLock = locked; }
    bool capsLock() const { return m_capsLock; }

    static QWidget* target() {
        if (QWidget* focus = QApplication::focusWidget()) return focus;
        return QApplication::activeWindow();
    }

private:
    // Records the key events that reach the widget it watches.
    class Recorder : public QObject {
    public:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
                reached = true;
            return false;
        }
        bool reached = false;
    };

    static Qt::KeyboardModifiers modifierOf(const TestKey& key) {
        switch (key.qtKey) {
            case Qt::Key_Control:
                return Qt::ControlModifier;
            case Qt::Key_Shift:
                return Qt::ShiftModifier;
            case Qt::Key_Alt:
                return Qt::AltModifier;
            case Qt::Key_Super_L:
                return Qt::MetaModifier;
            default:
                return Qt::NoModifier;
        }
    }

    // The X state: Shift 1, Lock 2, Control 4, Mod1 (Alt) 8, Mod4 (Super) 64.
    quint32 state() const {
        quint32 bits = m_capsLock ? 2 : 0;
        if (m_held & Qt::ShiftModifier) bits |= 1;
        if (m_held & Qt::ControlModifier) bits |= 4;
        if (m_held & Qt::AltModifier) bits |= 8;
        if (m_held & Qt::MetaModifier) bits |= 64;
        return bits;
    }

    bool send(QEvent::Type type, const TestKey& key, Qt::KeyboardModifiers modifiers,
              quint32 xState) {
        QPointer<QWidget> widget = target();
        if (!widget) return false;
        Recorder recorder;
        widget->installEventFilter(&recorder);
        const QString text = (modifiers & Qt::ControlModifier) ? QString() : key.text;
        if (type == QEvent::KeyPress) {
            // No shortcut is registered in these windows, so an override left
            // alone changes nothing; one accepted makes the press come.
            QKeyEvent override(QEvent::ShortcutOverride, key.qtKey, modifiers, key.scanCode,
                               key.keysym, xState, text);
            override.ignore();
            QApplication::sendEvent(widget, &override);
        }
        if (widget) {
            QKeyEvent event(type, key.qtKey, modifiers, key.scanCode, key.keysym, xState, text);
            QApplication::sendEvent(widget, &event);
        }
        if (widget) widget->removeEventFilter(&recorder);
        return recorder.reached;
    }

    Qt::KeyboardModifiers m_held;
    bool m_capsLock = false;
};

class RecordingGate final : public AppGating {
public:
    void requestOpenWorkspace() override { ++openWorkspaceRequests; }
    void requestLogin() override { ++loginRequests; }
    bool isSignedIn() const override { return signedIn; }

    bool signedIn = true;
    int openWorkspaceRequests = 0;
    int loginRequests = 0;
};

class RecordingPageTracker final : public SettingsPageVisibilityTracking {
public:
    void setSettingsPageVisible(bool visible) override { changes.append(visible); }
    QList<bool> changes;
};

// The folder screenshots go to: <build>/artefacts/screenshots.
inline QString screenshotFolder() {
    QDir build(QCoreApplication::applicationDirPath());
    build.cdUp();
    const QString folder = build.filePath(QStringLiteral("artefacts/screenshots"));
    QDir().mkpath(folder);
    return folder;
}

class StatusBarFixture : public AppModelActionsFixture {
protected:
    void TearDown() override {
        controller.reset();
        drainEvents();
        AppModelActionsFixture::TearDown();
    }

    StatusBarController::Environment controllerEnvironment(StatusBarViewFactories views = {}) {
        StatusBarController::Environment env(clock);
        env.frontApplication = front;
        env.keystrokePoster = poster;
        env.accessibilityTrusted = [this] { return trusted; };
        env.keysymForScanCode = &testKeysym;
        env.quit = [this] { ++quitRequests; };
        views.cardMenu = [this](CorvantileAppModel&, const ClipboardItem& item, QWidget*) {
            cardMenus.append(item.id);
        };
        env.views = std::move(views);
        return env;
    }

    // A model of user A with `count` cards in the temporary group (the
    // first card is the newest), the first one selected, and the controller.
    StatusBarController& makeController(int count = 5, StatusBarViewFactories views = {}) {
        makeActionModel();
        cards = seedItems(count);
        std::reverse(cards.begin(), cards.end());
        reload();
        controller = std::make_unique<StatusBarController>(*model, controllerEnvironment(views));
        return *controller;
    }

    // Opens the panel as the workspace, with the window `frontWindow` in
    // front, and waits until its search field has the focus.
    void openPanel(quint64 frontWindow = 0x4200007) {
        front->setFront(QStringLiteral("Editor"), frontWindow);
        controller->showPanel();
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->panel()));
        ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    }

    // Lets the slide run out.
    bool slideEnded() {
        return waitFor([&] { return !controller->panel()->isSliding(); }, 2000);
    }

    QLineEdit* searchField() const {
        return controller->panel()->findChild<QLineEdit*>(QStringLiteral("searchField"));
    }

    std::vector<ClipboardItem> cards;
    std::unique_ptr<StatusBarController> controller;
    TestKeyboard keyboard;
    bool trusted = true;
    int quitRequests = 0;
    QStringList cardMenus;
};

}  // namespace corvantile::test

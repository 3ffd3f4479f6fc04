#pragma once

#include "Platform/X11RawKeyWatcher.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <Qt>

#include <optional>

struct _XDisplay;

namespace corvantile {

// One system-wide key combination on X11: passive grabs of the key on the
// root window, read back through a native event filter on Qt's connection.
//
// The combination is grabbed four times — as is, with Caps Lock, with Num Lock
// and with both — because X matches a grab's modifiers exactly. Key presses
// are reported through `activated` on the thread of the event loop (the main
// thread), once per physical press: auto-repeat is swallowed, told apart by
// the key's physical state (X11RawKeyWatcher). After a change of
// the keyboard mapping the keysym is looked up again and grabbed anew.
// See docs/global-hot-key.md.
class X11HotKeyGrabber : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class GrabResult {
        grabbed,
        notInstalled,      // install() has not succeeded
        keyNotOnKeyboard,  // no key of the current mapping produces the keysym
        alreadyTaken,      // another client holds one of the variants (BadAccess)
        failed,            // any other X error
    };

    explicit X11HotKeyGrabber(QObject* parent = nullptr);
    ~X11HotKeyGrabber() override;

    // True when the application talks to an X server (the xcb platform).
    static bool isX11();

    // Installs the event filter; false without an X11 connection.
    bool install();
    // Releases the grab and removes the event filter.
    void uninstall();

    // Grabs `keysym` with `modifiers` (Ctrl, Shift, Alt, Meta = Super). All
    // variants are grabbed or none. A previous grab of this object is released
    // first.
    GrabResult grab(quint32 keysym, Qt::KeyboardModifiers modifiers);
    // Releases the combination for other clients.
    void ungrab();
    bool isGrabbed() const { return !m_grabs.isEmpty(); }

    // The X key code and modifier mask currently grabbed (without the lock
    // variants); 0 when nothing is grabbed.
    unsigned grabbedKeyCode() const { return m_keycode; }
    unsigned grabbedModifierMask() const { return m_baseMask; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    struct Wanted {
        quint32 keysym;
        Qt::KeyboardModifiers modifiers;
    };
    struct Target {
        unsigned keycode = 0;
        unsigned baseMask = 0;
        unsigned lockMasks = 0;  // Caps Lock | Num Lock
        QList<unsigned> variants;
    };

    bool connectionAlive() const;
    std::optional<Target> resolve(const Wanted& wanted) const;
    GrabResult grabTarget(const Target& target);
    void releaseGrabs();
    void scheduleRegrab();
    void regrab();
    // How long after a press the server's auto-repeat may still send one.
    quint32 readRepeatWindow() const;
    bool isRepeat(quint32 time);
    bool handleKeyPress(unsigned state, quint32 time);
    bool handleKeyRelease(quint32 time);

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    int m_xkbEventBase = -1;
    std::optional<Wanted> m_wanted;
    QList<unsigned> m_grabs;  // modifier masks of the variants held
    unsigned m_keycode = 0;
    unsigned m_baseMask = 0;
    unsigned m_lockMasks = 0;
    bool m_regrabPending = false;
    X11RawKeyWatcher m_rawKeys;
    // Auto-repeat when the key's physical state is not known: X repeats a
    // held key either as presses without releases or as release/press pairs
    // with one time stamp.
    bool m_keyDown = false;
    quint32 m_lastPressTime = 0;
    quint32 m_repeatWindowMs = 0;
    std::optional<quint32> m_lastReleaseTime;
};

}  // namespace corvantile

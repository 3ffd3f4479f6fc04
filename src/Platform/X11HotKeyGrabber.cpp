#include "Platform/X11HotKeyGrabber.h"

#include "Platform/X11ClientConnection.h"
#include "Platform/X11KeyboardFocus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

namespace corvantile {

namespace {

// What the server repeats a held key with when it cannot tell (Xvfb's and
// the X server's defaults).
constexpr quint32 kDefaultRepeatDelayMs = 660;
constexpr quint32 kDefaultRepeatIntervalMs = 40;

// The core modifier bits a grab can name (Shift, Lock, Control, Mod1..Mod5).
constexpr unsigned kCoreModifierBits = 0xFF;

// Captures X errors of the requests sent while it lives, through the handler
// shared with the program's own connections, so that errors of those (on
// other threads) are neither lost nor blamed on these requests.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display) {
        X11ClientConnection::beginErrorTrap(m_display);
    }
    ~ErrorTrap() { finish(); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has answered every trapped request; returns the
    // first error code, 0 when none failed.
    int finish() {
        if (!m_finished) {
            m_errorCode = X11ClientConnection::endErrorTrap(m_display);
            m_finished = true;
        }
        return m_errorCode;
    }

private:
    Display* m_display;
    bool m_finished = false;
    int m_errorCode = 0;
};

// The server's keyboard and modifier mapping, read fresh: Xlib's own cache
// never sees mapping changes because Qt's xcb connection owns the event queue.
class KeyboardMapping {
public:
    explicit KeyboardMapping(Display* display) {
        XDisplayKeycodes(display, &m_minKeycode, &m_maxKeycode);
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(m_minKeycode),
                                           m_maxKeycode - m_minKeycode + 1, &m_perKeycode);
        if (syms) {
            m_syms.assign(syms, syms + (m_maxKeycode - m_minKeycode + 1) * m_perKeycode);
            XFree(syms);
        }
        m_modifiers = XGetModifierMapping(display);
    }
    ~KeyboardMapping() {
        if (m_modifiers) XFreeModifiermap(m_modifiers);
    }
    KeyboardMapping(const KeyboardMapping&) = delete;
    KeyboardMapping& operator=(const KeyboardMapping&) = delete;

    // The first key producing `sym`, searching the unshifted level first.
    std::optional<unsigned> keycodeFor(KeySym sym) const {
        for (int level = 0; level < m_perKeycode; ++level) {
            for (int keycode = m_minKeycode; keycode <= m_maxKeycode; ++keycode) {
                if (symAt(keycode, level) == sym) return unsigned(keycode);
            }
        }
        return std::nullopt;
    }

    // The Mod1..Mod5 bits whose keys produce one of `syms`.
    unsigned maskFor(std::initializer_list<KeySym> syms) const {
        if (!m_modifiers) return 0;
        unsigned mask = 0;
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
            for (int i = 0; i < m_modifiers->max_keypermod; ++i) {
                const KeyCode keycode =
                    m_modifiers->modifiermap[mod * m_modifiers->max_keypermod + i];
                if (keycode != 0 && producesAny(keycode, syms)) mask |= 1u << mod;
            }
        }
        return mask;
    }

private:
    KeySym symAt(int keycode, int level) const {
        if (keycode < m_minKeycode || keycode > m_maxKeycode || level >= m_perKeycode)
            return NoSymbol;
        return m_syms[size_t((keycode - m_minKeycode) * m_perKeycode + level)];
    }
    bool producesAny(int keycode, std::initializer_list<KeySym> syms) const {
        for (int level = 0; level < m_perKeycode; ++level) {
            for (KeySym sym : syms) {
                if (symAt(keycode, level) == sym) return true;
            }
        }
        return false;
    }

    int m_minKeycode = 0;
    int m_maxKeycode = -1;
    int m_perKeycode = 0;
    std::vector<KeySym> m_syms;
    XModifierKeymap* m_modifiers = nullptr;
};

unsigned modifierMask(const KeyboardMapping& mapping, Qt::KeyboardModifiers modifiers) {
    unsigned mask = 0;
    if (modifiers & Qt::ControlModifier) mask |= ControlMask;
    if (modifiers & Qt::ShiftModifier) mask |= ShiftMask;
    if (modifiers & Qt::AltModifier) {
        const unsigned alt = mapping.maskFor({XK_Alt_L, XK_Alt_R});
        mask |= alt ? alt : Mod1Mask;
    }
    if (modifiers & Qt::MetaModifier) {
        const unsigned super = mapping.maskFor({XK_Super_L, XK_Super_R});
        mask |= super ? super : Mod4Mask;
    }
    return mask;
}

}  // namespace

X11HotKeyGrabber::X11HotKeyGrabber(QObject* parent) : QObject(parent) {}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    uninstall();
}

bool X11HotKeyGrabber::isX11() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->display();
}

bool X11HotKeyGrabber::install() {
    if (m_display) return true;
    if (!isX11()) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_display = x11->display();
    m_root = DefaultRootWindow(m_display);
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &errorBase, &major, &minor))
        m_xkbEventBase = -1;
    // Without raw key events, auto-repeat is told by the time since the last
    // press alone.
    m_rawKeys.start(DisplayString(m_display));
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void X11HotKeyGrabber::uninstall() {
    if (!m_display) return;
    ungrab();
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    m_rawKeys.stop();
    m_display = nullptr;
}

bool X11HotKeyGrabber::connectionAlive() const {
    // Qt closes its display with the application object; after that the
    // server has dropped our grabs together with the connection.
    return m_display && QCoreApplication::instance();
}

X11HotKeyGrabber::GrabResult X11HotKeyGrabber::grab(quint32 keysym,
                                                    Qt::KeyboardModifiers modifiers) {
    ungrab();
    if (!m_display) return GrabResult::notInstalled;
    const Wanted wanted{keysym, modifiers};
    const std::optional<Target> target = resolve(wanted);
    if (!target) return GrabResult::keyNotOnKeyboard;
    const GrabResult result = grabTarget(*target);
    if (result == GrabResult::grabbed) m_wanted = wanted;
    return result;
}

void X11HotKeyGrabber::ungrab() {
    m_wanted.reset();
    releaseGrabs();
}

std::optional<X11HotKeyGrabber::Target> X11HotKeyGrabber::resolve(const Wanted& wanted) const {
    const KeyboardMapping mapping(m_display);
    const std::optional<unsigned> keycode = mapping.keycodeFor(KeySym(wanted.keysym));
    if (!keycode) return std::nullopt;  // never keycode 0: that would grab every key
    Target target;
    target.keycode = *keycode;
    target.baseMask = modifierMask(mapping, wanted.modifiers);
    const unsigned numLock = mapping.maskFor({XK_Num_Lock}) & ~target.baseMask;
    const unsigned capsLock = LockMask & ~target.baseMask;
    target.lockMasks = numLock | capsLock;
    for (unsigned extra : {0u, capsLock, numLock, capsLock | numLock}) {
        if (!target.variants.contains(target.baseMask | extra))
            target.variants << (target.baseMask | extra);
    }
    return target;
}

X11HotKeyGrabber::GrabResult X11HotKeyGrabber::grabTarget(const Target& target) {
    ErrorTrap trap(m_display);
    for (unsigned mask : target.variants) {
        XGrabKey(m_display, int(target.keycode), mask, m_root, False, GrabModeAsync, GrabModeAsync);
    }
    const int error = trap.finish();
    if (error != 0) {
        // Some variants may be ours now; give every one back so that a failure
        // never leaves part of the combination grabbed.
        ErrorTrap ungrabTrap(m_display);
        for (unsigned mask : target.variants)
            XUngrabKey(m_display, int(target.keycode), mask, m_root);
        ungrabTrap.finish();
        return error == BadAccess ? GrabResult::alreadyTaken : GrabResult::failed;
    }
    m_grabs = target.variants;
    m_keycode = target.keycode;
    m_baseMask = target.baseMask;
    m_lockMasks = target.lockMasks;
    m_keyDown = false;
    m_lastReleaseTime.reset();
    m_repeatWindowMs = readRepeatWindow();
    m_rawKeys.follow(target.keycode);
    return GrabResult::grabbed;
}

void X11HotKeyGrabber::releaseGrabs() {
    if (!m_grabs.isEmpty() && connectionAlive()) {
        // Synced, so that the combination is free for other clients on return.
        ErrorTrap trap(m_display);
        for (unsigned mask : m_grabs) XUngrabKey(m_display, int(m_keycode), mask, m_root);
        trap.finish();
    }
    m_grabs.clear();
    m_keycode = 0;
    m_baseMask = 0;
    m_lockMasks = 0;
    m_keyDown = false;
    m_rawKeys.follow(0);
}

void X11HotKeyGrabber::scheduleRegrab() {
    if (!m_wanted || m_regrabPending) return;
    // Mapping changes come in bursts; look the key up once they are through.
    m_regrabPending = true;
    QTimer::singleShot(0, this, [this] {
        m_regrabPending = false;
        regrab();
    });
}

void X11HotKeyGrabber::regrab() {
    if (!m_wanted || !m_display) return;
    const std::optional<Target> target = resolve(*m_wanted);
    if (target && isGrabbed() && target->keycode == m_keycode && target->variants == m_grabs)
        return;
    releaseGrabs();
    // When the key vanished from the keyboard or another client took it, the
    // wish stays and the next mapping change tries again.
    if (target) grabTarget(*target);
}

bool X11HotKeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_display || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        if (!isGrabbed() || key->detail != m_keycode) return false;
        // While the panel holds the keyboard, the combination reaches the
        // panel's window instead of the grab on the root window.
        if (key->event != m_root && key->event != X11KeyboardFocus::grabWindow()) return false;
        return type == XCB_KEY_PRESS ? handleKeyPress(key->state, key->time)
                                     : handleKeyRelease(key->time);
    }
    if (type == XCB_MAPPING_NOTIFY) {
        scheduleRegrab();
    } else if (m_xkbEventBase >= 0 && type == m_xkbEventBase) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        if (xkbType == XkbNewKeyboardNotify || xkbType == XkbMapNotify) scheduleRegrab();
    }
    return false;
}

quint32 X11HotKeyGrabber::readRepeatWindow() const {
    unsigned delay = kDefaultRepeatDelayMs, interval = kDefaultRepeatIntervalMs;
    if (!XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval)) {
        delay = kDefaultRepeatDelayMs;
        interval = kDefaultRepeatIntervalMs;
    }
    // The first repeat comes `delay` after the press, the next ones every
    // `interval`; one interval more covers the server's timer granularity.
    return quint32(delay + 2 * interval);
}

bool X11HotKeyGrabber::isRepeat(quint32 time) {
    // The key's own presses and releases tell, whoever received them: the
    // press that closes the panel reaches the panel's keyboard grab, which
    // ends before the key comes up, so that release goes to the window in
    // front and never reaches us.
    switch (m_rawKeys.takeSinceLastPress()) {
        case X11RawKeyWatcher::SinceLastPress::pressedAgain:
            return false;
        case X11RawKeyWatcher::SinceLastPress::heldDown:
            return true;
        case X11RawKeyWatcher::SinceLastPress::unknown:
            break;
    }
    // Otherwise a press that finds the key still down is a repeat only when
    // it comes as soon as the server repeats; later, it follows a release we
    // never saw.
    const bool heldBefore = m_keyDown && quint32(time - m_lastPressTime) <= m_repeatWindowMs;
    const bool repeatPair = !m_keyDown && m_lastReleaseTime == time;
    return heldBefore || repeatPair;
}

bool X11HotKeyGrabber::handleKeyPress(unsigned state, quint32 time) {
    if ((state & kCoreModifierBits & ~m_lockMasks) != m_baseMask) return false;
    const bool repeat = isRepeat(time);
    m_keyDown = true;
    m_lastPressTime = time;
    if (!repeat) emit activated();
    return true;
}

bool X11HotKeyGrabber::handleKeyRelease(quint32 time) {
    if (!m_keyDown) return false;
    m_keyDown = false;
    m_lastReleaseTime = time;
    return true;
}

}  // namespace corvantile

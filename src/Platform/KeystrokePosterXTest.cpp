#include "Platform/KeystrokePosterXTest.h"

#include "Platform/KeyTranslation.h"
#include "Platform/X11ClientConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace corvantile {

namespace {

// Keys that only modify others while held. Lock keys are left out: pressing
// one again would toggle its lock.
bool isHeldModifierSymbol(KeySym sym) {
    const std::optional<KeyTranslation::ModifierKey> key =
        KeyTranslation::modifierKey(quint32(sym));
    return key && !key->locks;
}

// The modifier keys that are down at this moment (the user still holds them,
// say Shift after choosing a card): they would join the keystroke.
std::vector<KeyCode> heldModifierKeys(Display* display) {
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
        if (!isHeldModifierSymbol(XkbKeycodeToKeysym(display, code, 0, 0))) continue;
        if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

}  // namespace

KeystrokePosterXTest::KeystrokePosterXTest(QByteArray displayName)
    : m_displayName(std::move(displayName)) {}

KeystrokePosterXTest::~KeystrokePosterXTest() = default;

bool KeystrokePosterXTest::postPasteKeystroke() {
    std::lock_guard lock(m_mutex);
    if (!m_connection) {
        // The server's extensions stay as they are for the connection's life.
        m_connection = X11ClientConnection::open(m_displayName);
        if (m_connection && !m_connection->hasExtension("XTEST")) m_connection.reset();
        if (!m_connection) return false;
    }
    Display* display = m_connection->display();
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    if (control == 0 || v == 0) return false;
    // The keystroke carries Ctrl only: what the user still holds is let go
    // for its duration and pressed again after, so the keyboard's state ends
    // as the user's hands left it.
    const std::vector<KeyCode> held = heldModifierKeys(display);
    for (KeyCode code : held) XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    for (KeyCode code : held) XTestFakeKeyEvent(display, code, True, CurrentTime);
    if (!m_connection->syncWithoutError()) {
        m_connection.reset();
        return false;
    }
    return true;
}

}  // namespace corvantile

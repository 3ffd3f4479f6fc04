#pragma once

// Include last: Xlib's macros clash with Qt's and GoogleTest's headers.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

namespace corvantile::test {

// Types on the server through XTest, from a connection of its own. The keys
// have reached the server when a call returns, so they arrive while the state
// the test waited for still holds; a program started to type them might come
// only after it.
class XTestKeyboard {
public:
    XTestKeyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~XTestKeyboard() {
        if (m_display) XCloseDisplay(m_display);
    }
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // Each key down, or up, in the order given.
    bool down(std::initializer_list<KeySym> keys) { return send(keys, True); }
    bool up(std::initializer_list<KeySym> keys) { return send(keys, False); }
    // Ctrl+Shift+V, the default hot key: each key down in turn, then up in
    // the opposite order.
    bool pressHotKey() {
        return down({XK_Control_L, XK_Shift_L, XK_v}) && up({XK_v, XK_Shift_L, XK_Control_L});
    }

private:
    bool send(std::initializer_list<KeySym> keys, Bool press) {
        if (!m_display) return false;
        for (const KeySym key : keys) {
            if (!XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), press, CurrentTime))
                return false;
        }
        XSync(m_display, False);
        return true;
    }

    Display* m_display;
};

}  // namespace corvantile::test

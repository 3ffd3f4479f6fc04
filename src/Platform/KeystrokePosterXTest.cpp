#include "Platform/KeystrokePosterXTest.h"

#include "Platform/X11ClientConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvantile {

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
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    if (!m_connection->syncWithoutError()) {
        m_connection.reset();
        return false;
    }
    return true;
}

}  // namespace corvantile

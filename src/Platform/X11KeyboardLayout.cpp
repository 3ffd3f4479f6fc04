/*
 * Looks up the unshifted keysym of one X key code by asking the server directly, after checking
 * that the code lies in the server's key-code range.
 */
#include "Platform/X11KeyboardLayout.h"

#include "Platform/X11ClientConnection.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace corvantile {

std::optional<quint32> X11KeyboardLayout::levelZeroKeysym(quint32 keycode) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    // With a server range of 8..255, key code 5 returns nothing here without any request being
    // sent.
    if (int(keycode) < minKeycode || int(keycode) > maxKeycode) return std::nullopt;
    // Xlib's cached mapping never sees changes (the toolkit owns the event
    // queue), so the server is asked.
    int perKeycode = 0;
    X11ClientConnection::beginErrorTrap(display);
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perKeycode);
    X11ClientConnection::endErrorTrap(display);
    if (!syms) return std::nullopt;
    // Element 0 is the first group's first level; a key reporting no symbols per code yields
    // nothing.
    const KeySym sym = perKeycode > 0 ? syms[0] : NoSymbol;
    XFree(syms);
    if (sym == NoSymbol) return std::nullopt;
    return quint32(sym);
}

}  // namespace corvantile

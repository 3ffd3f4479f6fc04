/*
 * Hands the keyboard to a window of ours over the toolkit's X connection: an active grab when the
 * server allows it, the input focus otherwise. Only a successful grab is remembered, in one
 * file-level window id that release clears.
 */
#include "Platform/X11KeyboardFocus.h"

#include "Platform/X11ClientConnection.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace corvantile {

namespace {

quint64 s_grabWindow = 0;

Display* toolkitDisplay() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

}  // namespace

X11KeyboardFocus::Taken X11KeyboardFocus::take(quint64 window) {
    Display* display = toolkitDisplay();
    if (!display || window == 0) return Taken::none;
    // CurrentTime: the toolkit's last event time may predate the last focus
    // change (another client's), which would make the server ignore us.
    const int status =
        XGrabKeyboard(display, Window(window), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        s_grabWindow = window;
        return Taken::grab;
    }
    // The focus fallback can fail, for instance for a window that is not viewable; the trap
    // collects that error so a failure gives Taken::none.
    X11ClientConnection::beginErrorTrap(display);
    XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    const int error = X11ClientConnection::endErrorTrap(display);
    return error == 0 ? Taken::focus : Taken::none;
}

void X11KeyboardFocus::release() {
    if (s_grabWindow == 0) return;
    s_grabWindow = 0;
    if (Display* display = toolkitDisplay()) {
        // Flushed so the server ends the grab now, not when the toolkit next writes to the
        // connection.
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
    }
}

quint64 X11KeyboardFocus::grabWindow() {
    return s_grabWindow;
}

quint64 X11KeyboardFocus::inputFocus() {
    Display* display = toolkitDisplay();
    if (!display) return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot and the root window mean no client window holds the focus, so they give 0 just
    // like None.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)) return 0;
    return quint64(focus);
}

}  // namespace corvantile

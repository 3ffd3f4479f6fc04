#pragma once

#include <X11/Xlib.h>

namespace corvantile::test {

// Another X client: its own connection, which grabs key combinations on the
// root window as another program would (the server tells connections apart,
// not processes).
class OtherX11Client {
public:
    OtherX11Client() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherX11Client() {
        if (m_display) XCloseDisplay(m_display);
    }
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    // Ctrl+Shift+<keysym>; true when the server granted it.
    bool grab(KeySym keysym) {
        s_failed = false;
        XErrorHandler previous = XSetErrorHandler(&OtherX11Client::recordError);
        XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), ControlMask | ShiftMask,
                 DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return !s_failed;
    }
    void ungrabAll() {
        XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }

private:
    static inline bool s_failed = false;
    static int recordError(Display*, XErrorEvent*) {
        s_failed = true;
        return 0;
    }
    Display* m_display;
};

}  // namespace corvantile::test

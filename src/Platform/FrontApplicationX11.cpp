/*
 * Reads the active window and its WM_CLASS class name from X11 and asks for a window's activation,
 * each public call holding m_mutex over the one private connection. The active window comes from
 * the root's _NET_ACTIVE_WINDOW, or from the input focus when that property cannot be read. The
 * class name is looked up on that window and then on its ancestors, and is withheld for a window
 * whose _NET_WM_PID is this process. Errors from windows that vanished meanwhile are cleared on
 * the connection rather than reported.
 */
#include "Platform/FrontApplicationX11.h"

#include "Platform/X11ClientConnection.h"

#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvantile {

namespace {

// Enough for any real window tree; stops a cycle that cannot happen anyway.
constexpr int maxAncestors = 32;

}  // namespace

// The constructor is private, so the shared_ptr is built from new; a display that cannot be opened
// gives null.
std::shared_ptr<FrontApplicationX11> FrontApplicationX11::create(const QByteArray& displayName) {
    auto connection = X11ClientConnection::open(displayName);
    if (!connection) return nullptr;
    return std::shared_ptr<FrontApplicationX11>(new FrontApplicationX11(std::move(connection)));
}

FrontApplicationX11::FrontApplicationX11(std::unique_ptr<X11ClientConnection> connection)
    : m_connection(std::move(connection)), m_ownPid(QCoreApplication::applicationPid()) {}

FrontApplicationX11::~FrontApplicationX11() = default;

std::optional<QString> FrontApplicationX11::bundleIdentifier() {
    std::lock_guard lock(m_mutex);
    WindowId window = activeWindowLocked();
    if (window == 0) return std::nullopt;
    return classNameLocked(window);
}

FrontApplication::WindowId FrontApplicationX11::activeWindow() {
    std::lock_guard lock(m_mutex);
    return activeWindowLocked();
}

FrontApplication::WindowId FrontApplicationX11::activeWindowLocked() {
    Display* display = m_connection->display();
    Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    WindowId window = 0;
    bool known = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), activeAtom, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success) {
        // One 32-bit item is read; Xlib hands format-32 data back as unsigned long. A property
        // that holds 0 (no window active) still counts as known, so it yields 0 without falling
        // back to the focus.
        if (data && type == XA_WINDOW && format == 32 && count == 1) {
            window = WindowId(*reinterpret_cast<const unsigned long*>(data));
            known = true;
        }
        if (data) XFree(data);
    }
    if (!known) {
        // No EWMH window manager: the window with the input focus.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // PointerRoot (focus follows the pointer) and None name no particular window, so both
        // leave 0.
        if (focus != None && focus != PointerRoot) window = focus;
    }
    m_connection->clearError();
    return window;
}

bool FrontApplicationX11::isOwnWindowLocked(WindowId window) {
    Display* display = m_connection->display();
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool own = false;
    if (XGetWindowProperty(display, Window(window), pidAtom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &remaining, &data) == Success) {
        // A missing or malformed _NET_WM_PID leaves `own` false, so such a window is taken as
        // another application's.
        if (data && type == XA_CARDINAL && format == 32 && count == 1)
            own = qint64(*reinterpret_cast<const unsigned long*>(data)) == m_ownPid;
        if (data) XFree(data);
    }
    return own;
}

std::optional<QString> FrontApplicationX11::classNameLocked(WindowId window) {
    Display* display = m_connection->display();
    Window current = Window(window);
    // Climbs from the window through its parents until one has a non-empty class; the pid test is
    // made on the window that carries the class, not on the one first asked about.
    for (int depth = 0; depth < maxAncestors && current != None; ++depth) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, current, &hint)) {
            std::optional<QString> name;
            if (hint.res_class && hint.res_class[0]) name = QString::fromUtf8(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            // This program's own windows are never another application's
            // source: a copy made while one of them is in front is nobody's.
            if (name && isOwnWindowLocked(current)) {
                m_connection->clearError();
                return std::nullopt;
            }
            if (name) return name;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &childCount)) break;
        if (children) XFree(children);
        // A parent equal to the root means `current` is top-level; the root itself is never asked
        // for a class.
        if (parent == root) break;
        current = parent;
    }
    // A window that went away in the meantime reports an error; it has no class.
    m_connection->clearError();
    return std::nullopt;
}

bool FrontApplicationX11::activateWindow(WindowId window) {
    if (window == 0) return false;
    std::lock_guard lock(m_mutex);
    Display* display = m_connection->display();
    Window root = DefaultRootWindow(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // The message goes to the root with the substructure masks, where an EWMH window manager
    // listens; the focus is then also set directly for one that does not act on it.
    event.xclient.data.l[0] = 2;  // a request on the user's behalf (as a pager makes it)
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    // A window that is not viewable refuses the focus; the window manager's
    // request still stands.
    m_connection->syncWithoutError();
    // Past the zero check this reports true whether or not the server accepted the focus.
    return true;
}

}  // namespace corvantile

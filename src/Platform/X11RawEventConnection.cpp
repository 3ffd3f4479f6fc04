/*
 * Gives a private X connection that selects XInput raw events of the chosen types on the root
 * window for all master devices. open requires XInput 2.1 or later and a sync without error;
 * afterwards the caller waits on fileDescriptor and calls read, which passes each queued XInput
 * event's type and detail to a callback.
 */
#include "Platform/X11RawEventConnection.h"

#include "Platform/X11ClientConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <utility>

namespace corvantile {

std::unique_ptr<X11RawEventConnection> X11RawEventConnection::open(
    std::initializer_list<int> eventTypes, const QByteArray& displayName) {
    std::unique_ptr<X11ClientConnection> connection = X11ClientConnection::open(displayName);
    if (!connection) return nullptr;
    Display* display = connection->display();
    int xiOpcode = -1, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) return nullptr;
    // Asks for 2.2; the server answers with the version both sides support, and anything below 2.1
    // is refused.
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : eventTypes) XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // A selection the server rejected makes open return nothing instead of a connection that never
    // reports.
    if (!connection->syncWithoutError()) return nullptr;
    return std::unique_ptr<X11RawEventConnection>(
        new X11RawEventConnection(std::move(connection), xiOpcode));
}

X11RawEventConnection::X11RawEventConnection(std::unique_ptr<X11ClientConnection> connection,
                                             int xiOpcode)
    : m_connection(std::move(connection)), m_xiOpcode(xiOpcode) {}

// Closing the connection ends the selection.
X11RawEventConnection::~X11RawEventConnection() = default;

int X11RawEventConnection::fileDescriptor() const {
    return ConnectionNumber(m_connection->display());
}

void X11RawEventConnection::read(const std::function<void(int type, int detail)>& handle) {
    Display* display = m_connection->display();
    // Loops while Xlib has events queued or readable, so one wakeup of the caller drains the whole
    // batch.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode) continue;
        // Events whose data cannot be fetched are skipped; only fetched data is freed afterwards.
        if (!XGetEventData(display, cookie)) continue;
        handle(cookie->evtype, static_cast<const XIRawEvent*>(cookie->data)->detail);
        XFreeEventData(display, cookie);
    }
}

void X11RawEventConnection::sync() {
    XSync(m_connection->display(), False);
}

}  // namespace corvantile

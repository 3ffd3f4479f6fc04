#include "Platform/X11PointerPressWatcher.h"

#include "Platform/X11ClientConnection.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace corvantile {

namespace {

// Buttons 4 to 7 are the wheel's steps: scrolling elsewhere is no going back.
bool isClickButton(int button) {
    return button >= 1 && button <= 3;
}

}  // namespace

X11PointerPressWatcher::X11PointerPressWatcher(QObject* parent) : QObject(parent) {}

X11PointerPressWatcher::~X11PointerPressWatcher() {
    stop();
}

bool X11PointerPressWatcher::start() {
    if (m_notifier) return true;
    std::unique_ptr<X11ClientConnection> connection = X11ClientConnection::open();
    if (!connection) return false;
    Display* display = connection->display();
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)) return false;
    // Raw events reach every client that asks for them on the root window,
    // grabs or not, from version 2.1 on.
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (!connection->syncWithoutError()) return false;

    m_connection = std::move(connection);
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerPressWatcher::readEvents);
    return true;
}

void X11PointerPressWatcher::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    // Closing the connection ends the selection.
    m_connection.reset();
}

void X11PointerPressWatcher::readEvents() {
    if (!m_connection) return;
    Display* display = m_connection->display();
    bool pressedNow = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode) continue;
        if (!XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawButtonPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (isClickButton(raw->detail)) pressedNow = true;
        }
        XFreeEventData(display, cookie);
    }
    // One report per batch: a double click is one going elsewhere.
    if (pressedNow) emit pressed();
}

}  // namespace corvantile

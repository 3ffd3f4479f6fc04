/*
 * Watches the X root window for changes to _NET_ACTIVE_WINDOW through a native event filter and
 * reports each one as activeWindowChanged, queued. start() must run in an X11 QGuiApplication;
 * stop() removes the filter and is also called on destruction.
 */
#include "Platform/X11ActiveWindowWatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <X11/Xlib.h>

namespace corvantile {

X11ActiveWindowWatcher::X11ActiveWindowWatcher(QObject* parent) : QObject(parent) {}

X11ActiveWindowWatcher::~X11ActiveWindowWatcher() {
    stop();
}

bool X11ActiveWindowWatcher::start() {
    // Calling start() again while watching changes nothing.
    if (m_watching) return true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    // Without an X11 display, such as on Wayland or the offscreen platform, start() fails and
    // nothing is watched.
    if (!display) return false;
    m_root = quint32(DefaultRootWindow(display));
    m_activeAtom = quint32(XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    app->installNativeEventFilter(this);
    m_watching = true;
    return true;
}

void X11ActiveWindowWatcher::stop() {
    if (!m_watching) return;
    m_watching = false;
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool X11ActiveWindowWatcher::nativeEventFilter(const QByteArray& eventType, void* message,
                                               qintptr*) {
    if (!m_watching || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent with SendEvent; it is cleared so those events also match.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    if (property->window != m_root || property->atom != m_activeAtom) return false;
    // Whoever listens may close windows and talk to the server: not from
    // inside the toolkit's event dispatch.
    QMetaObject::invokeMethod(this, &X11ActiveWindowWatcher::activeWindowChanged,
                              Qt::QueuedConnection);
    // Returning false lets the toolkit go on handling the event as usual.
    return false;
}

}  // namespace corvantile

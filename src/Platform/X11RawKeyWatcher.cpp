#include "Platform/X11RawKeyWatcher.h"

#include "Platform/X11RawEventConnection.h"

#include <QSocketNotifier>

#include <X11/extensions/XInput2.h>

#include <utility>

namespace corvantile {

X11RawKeyWatcher::X11RawKeyWatcher(QObject* parent) : QObject(parent) {}

X11RawKeyWatcher::~X11RawKeyWatcher() {
    stop();
}

bool X11RawKeyWatcher::start(const QByteArray& displayName) {
    if (m_events) return true;
    m_events = X11RawEventConnection::open({XI_RawKeyPress, XI_RawKeyRelease}, displayName);
    if (!m_events) return false;
    m_down = false;
    m_pressedSinceTaken = false;
    m_notifier = new QSocketNotifier(m_events->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11RawKeyWatcher::readEvents);
    return true;
}

void X11RawKeyWatcher::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    m_events.reset();
}

void X11RawKeyWatcher::follow(unsigned keycode) {
    // What the server sent so far happened before the new key was wanted.
    readEvents();
    m_keycode = keycode;
    m_down = false;
    m_pressedSinceTaken = false;
}

X11RawKeyWatcher::SinceLastPress X11RawKeyWatcher::takeSinceLastPress() {
    if (!m_events) return SinceLastPress::unknown;
    if (!m_pressedSinceTaken) {
        // The server sends the raw press to this connection before it sends
        // the press in hand to the other one, but the two may reach us in
        // either order.
        m_events->sync();
        readEvents();
    }
    if (std::exchange(m_pressedSinceTaken, false)) return SinceLastPress::pressedAgain;
    return m_down ? SinceLastPress::heldDown : SinceLastPress::unknown;
}

void X11RawKeyWatcher::readEvents() {
    if (!m_events) return;
    m_events->read([this](int type, int detail) {
        if (m_keycode == 0 || unsigned(detail) != m_keycode) return;
        if (type == XI_RawKeyPress) {
            m_down = true;
            m_pressedSinceTaken = true;
        } else if (type == XI_RawKeyRelease) {
            m_down = false;
        }
    });
}

}  // namespace corvantile

#include "Platform/X11PointerPressWatcher.h"

#include "Platform/X11RawEventConnection.h"

#include <QSocketNotifier>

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
    m_events = X11RawEventConnection::open({XI_RawButtonPress});
    if (!m_events) return false;
    m_notifier = new QSocketNotifier(m_events->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerPressWatcher::readEvents);
    return true;
}

void X11PointerPressWatcher::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    m_events.reset();
}

void X11PointerPressWatcher::readEvents() {
    if (!m_events) return;
    bool pressedNow = false;
    m_events->read([&pressedNow](int type, int detail) {
        if (type == XI_RawButtonPress && isClickButton(detail)) pressedNow = true;
    });
    // One report per batch: a double click is one going elsewhere.
    if (pressedNow) emit pressed();
}

}  // namespace corvantile

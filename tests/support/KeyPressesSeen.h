#pragma once

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <xcb/xcb.h>

namespace corvantile::test {

// Counts the presses of one key (an X key code) that reach this client, the
// server's repeats among them. Made after the filters of the code under test,
// it sees each event before them.
class KeyPressesSeen : public QAbstractNativeEventFilter {
public:
    explicit KeyPressesSeen(unsigned keycode) : m_keycode(keycode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~KeyPressesSeen() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    KeyPressesSeen(const KeyPressesSeen&) = delete;
    KeyPressesSeen& operator=(const KeyPressesSeen&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_key_press_event_t*>(message);
        if (eventType == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_KEY_PRESS &&
            event->detail == m_keycode)
            ++count;
        return false;
    }

    int count = 0;

private:
    unsigned m_keycode;
};

}  // namespace corvantile::test

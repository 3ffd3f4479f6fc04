#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace corvantile {

class X11RawEventConnection;

// Reports every press of a pointer button anywhere on the X server, whoever's
// window is under the pointer, without taking the press from that window:
// the X Input extension's raw button events, on a connection of our own. The
// panel holds the keyboard but not the pointer, so a click in the window in
// front changes neither the focus nor the active window; this is how the
// panel learns that the user went back to work elsewhere.
//
// Wheel "buttons" (4 to 7) are not presses. Main thread; without an X server
// offering XInput 2.2 start() fails and nothing is reported.
class X11PointerPressWatcher final : public QObject {
    Q_OBJECT

public:
    explicit X11PointerPressWatcher(QObject* parent = nullptr);
    ~X11PointerPressWatcher() override;

    bool start();
    void stop();

signals:
    // On the main thread's event loop, after the press.
    void pressed();

private:
    void readEvents();

    std::unique_ptr<X11RawEventConnection> m_events;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace corvantile

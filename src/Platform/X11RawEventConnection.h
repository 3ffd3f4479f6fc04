#pragma once

#include <QByteArray>

#include <functional>
#include <initializer_list>
#include <memory>

namespace corvantile {

class X11ClientConnection;

// The X Input extension's raw events of every master device, selected on the
// root window of a connection of our own. They reach every client that asks
// for them, whichever window holds the keyboard or the pointer (from XInput
// 2.1 on), except the client whose own grab on the root window is active:
// hence a connection apart from the toolkit's. Raw events are the devices'
// own: the server's auto-repeat makes none. One thread at a time uses it.
class X11RawEventConnection {
public:
    // Selects `eventTypes` (XI_RawKeyPress, XI_RawButtonPress, ...) on the
    // display named by DISPLAY (or `displayName`); nothing when no X server
    // answers or it offers no XInput 2.1.
    static std::unique_ptr<X11RawEventConnection> open(std::initializer_list<int> eventTypes,
                                                       const QByteArray& displayName = {});
    ~X11RawEventConnection();
    X11RawEventConnection(const X11RawEventConnection&) = delete;
    X11RawEventConnection& operator=(const X11RawEventConnection&) = delete;

    // Readable when events have come (for a socket notifier).
    int fileDescriptor() const;
    // Hands each raw event received so far to `handle`: its XInput type and
    // its detail (key code or button). Never waits for more.
    void read(const std::function<void(int type, int detail)>& handle);
    // Waits until the server has answered a request sent now: every event it
    // sent before has then been received, for read().
    void sync();

private:
    X11RawEventConnection(std::unique_ptr<X11ClientConnection> connection, int xiOpcode);

    std::unique_ptr<X11ClientConnection> m_connection;
    int m_xiOpcode;
};

}  // namespace corvantile

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct _XDisplay Display;

namespace corvantile {

// A connection of our own to the X server, separate from the toolkit's, so that
// a slow round trip (a clipboard owner that takes its time, a property read)
// never runs on the GUI thread's connection. One thread at a time uses it.
//
// Xlib reports protocol errors (a window that vanished between two requests,
// say) to one process-wide handler whose default ends the process. Every
// connection opened here is covered by a handler that records the error on
// the connection instead; errors of other connections go on to the handler
// that was installed before.
class X11ClientConnection {
public:
    // Opens the display named by DISPLAY (or `displayName`); nothing when no X
    // server answers.
    static std::unique_ptr<X11ClientConnection> open(const QByteArray& displayName = {});
    ~X11ClientConnection();
    X11ClientConnection(const X11ClientConnection&) = delete;
    X11ClientConnection& operator=(const X11ClientConnection&) = delete;

    Display* display() const { return m_display; }

    // Sends what is queued and waits until the server has handled it; true
    // when no protocol error was reported since the last call.
    bool syncWithoutError();
    // Forgets errors recorded so far.
    void clearError();

    // Records the protocol errors of the requests sent on `display`, a
    // connection not opened here, from now until endErrorTrap(), instead of
    // passing them on. Earlier requests are synced first so that none of
    // their errors is counted. The thread using `display` calls both.
    static void beginErrorTrap(Display* display);
    // Waits until the server has handled every trapped request and ends the
    // trap; the first error code, 0 when none failed.
    static int endErrorTrap(Display* display);

    // True when the server offers the named extension ("XTEST", "XFIXES").
    bool hasExtension(const char* name) const;

private:
    explicit X11ClientConnection(Display* display);
    Display* m_display;
};

}  // namespace corvantile

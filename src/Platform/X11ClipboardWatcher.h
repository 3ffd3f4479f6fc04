#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace corvantile {

class X11ClientConnection;

// Counts the changes of the X CLIPBOARD selection: every new owner (this
// program's own writes included, each exactly once) and every owner that went
// away. Runs a thread with a connection of its own that waits for the XFIXES
// selection events, so nothing here depends on the GUI thread being free.
class X11ClipboardWatcher {
public:
    // Nothing when no X server answers or it lacks XFIXES. `onChange` is
    // called on the watcher's thread after the count moved.
    static std::unique_ptr<X11ClipboardWatcher> start(const QByteArray& displayName,
                                                      std::function<void()> onChange);
    ~X11ClipboardWatcher();
    X11ClipboardWatcher(const X11ClipboardWatcher&) = delete;
    X11ClipboardWatcher& operator=(const X11ClipboardWatcher&) = delete;

    qint64 changeCount() const { return m_changeCount.load(); }

private:
    X11ClipboardWatcher(std::unique_ptr<X11ClientConnection> connection, int eventBase,
                        std::function<void()> onChange);
    void run();

    std::unique_ptr<X11ClientConnection> m_connection;
    int m_eventBase;
    std::function<void()> m_onChange;
    std::atomic<qint64> m_changeCount{0};
    std::atomic<bool> m_stopping{false};
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace corvantile

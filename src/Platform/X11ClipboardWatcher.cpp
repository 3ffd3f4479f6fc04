/*
 * Watches CLIPBOARD ownership on a dedicated connection and thread through XFIXES selection events
 * on the root window. start accepts the display only with XFIXES 1 or later and a selection
 * request the server took without error, then builds the watcher, whose constructor starts run.
 * run counts one change per drained batch of selection events and calls onChange on its own
 * thread. The destructor sets m_stopping, wakes run through the pipe and joins it before closing
 * the pipe.
 */
#include "Platform/X11ClipboardWatcher.h"

#include "Platform/X11ClientConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvantile {

std::unique_ptr<X11ClipboardWatcher> X11ClipboardWatcher::start(const QByteArray& displayName,
                                                                std::function<void()> onChange) {
    auto connection = X11ClientConnection::open(displayName);
    if (!connection) return nullptr;
    Display* display = connection->display();
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return nullptr;
    int major = 0, minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    if (major < 1) return nullptr;
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    // A new owner, the owner's window being destroyed and the owner's client closing all count as
    // a change.
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The sync surfaces a protocol error of the select request; with one, no watcher is made.
    if (!connection->syncWithoutError()) return nullptr;
    return std::unique_ptr<X11ClipboardWatcher>(
        new X11ClipboardWatcher(std::move(connection), eventBase, std::move(onChange)));
}

X11ClipboardWatcher::X11ClipboardWatcher(std::unique_ptr<X11ClientConnection> connection,
                                         int eventBase, std::function<void()> onChange)
    : m_connection(std::move(connection)), m_eventBase(eventBase), m_onChange(std::move(onChange)) {
    // Without a pipe both ends are -1 and run falls back to polling once a second.
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
    // The thread starts only after the connection, event base and pipe are set, since run uses all
    // of them.
    m_thread = std::thread([this] { run(); });
}

X11ClipboardWatcher::~X11ClipboardWatcher() {
    m_stopping.store(true);
    if (m_wakePipe[1] >= 0) {
        char byte = 1;
        // The byte wakes run's poll at once instead of waiting for the next X event.
        [[maybe_unused]] ssize_t written = ::write(m_wakePipe[1], &byte, 1);
    }
    // Joining before closing the pipe keeps run from polling a closed descriptor.
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_wakePipe) {
        if (fd >= 0) ::close(fd);
    }
}

void X11ClipboardWatcher::run() {
    Display* display = m_connection->display();
    while (!m_stopping.load()) {
        bool moved = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Several selection events drained in one pass count once: three owner changes read
            // together raise the count by 1.
            if (event.type == m_eventBase + XFixesSelectionNotify) moved = true;
        }
        if (moved) {
            m_changeCount.fetch_add(1);
            // onChange runs on the watcher thread, not the caller's.
            if (m_onChange) m_onChange();
        }
        pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0},
                                 {m_wakePipe[0], POLLIN, 0}};
        int count = m_wakePipe[0] >= 0 ? 2 : 1;
        // Without a wake pipe the loop still ends within a second of the stop.
        if (poll(descriptors, nfds_t(count), count == 2 ? -1 : 1000) < 0) continue;
        // A byte on the wake pipe ends the thread.
        if (count == 2 && (descriptors[1].revents & POLLIN)) return;
    }
}

}  // namespace corvantile

#include "Platform/X11ClientConnection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <mutex>

namespace corvantile {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

// Both live until the process ends: connections held by process-wide objects
// close during static destruction, possibly after these would have gone.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// What the error handler records for one display: the first error code of a
// request numbered firstSerial or later (0: none since the last clear).
struct ErrorState {
    int code = 0;
    unsigned long firstSerial = 0;
};

// Displays opened here, and displays of others while an error trap is set.
std::map<Display*, ErrorState>& registry() {
    static auto* displays = new std::map<Display*, ErrorState>;
    return *displays;
}

std::atomic<ErrorHandler> previousHandler{nullptr};

int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registryMutex());
        auto found = registry().find(display);
        if (found != registry().end()) {
            ErrorState& state = found->second;
            if (event->serial >= state.firstSerial && state.code == 0)
                state.code = event->error_code;
            return 0;
        }
    }
    ErrorHandler previous = previousHandler.load();
    return previous ? previous(display, event) : 0;
}

// Makes recordError the process-wide handler. The toolkit installs a handler of
// its own when it opens its connection, possibly after ours; ours then goes
// back on top, and the toolkit's becomes the one errors of other displays go on to.
void installHandler() {
    ErrorHandler replaced = XSetErrorHandler(recordError);
    if (replaced != recordError) previousHandler.store(replaced);
}

}  // namespace

std::unique_ptr<X11ClientConnection> X11ClientConnection::open(const QByteArray& displayName) {
    installHandler();
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) return nullptr;
    {
        std::lock_guard lock(registryMutex());
        registry()[display] = ErrorState{};
    }
    return std::unique_ptr<X11ClientConnection>(new X11ClientConnection(display));
}

X11ClientConnection::X11ClientConnection(Display* display) : m_display(display) {}

X11ClientConnection::~X11ClientConnection() {
    XCloseDisplay(m_display);
    std::lock_guard lock(registryMutex());
    registry().erase(m_display);
}

bool X11ClientConnection::syncWithoutError() {
    XSync(m_display, False);
    std::lock_guard lock(registryMutex());
    ErrorState& state = registry()[m_display];
    bool ok = state.code == 0;
    state.code = 0;
    return ok;
}

void X11ClientConnection::clearError() {
    std::lock_guard lock(registryMutex());
    registry()[m_display].code = 0;
}

void X11ClientConnection::beginErrorTrap(Display* display) {
    installHandler();
    // Errors of requests sent before the trap are the sender's, not ours.
    XSync(display, False);
    std::lock_guard lock(registryMutex());
    registry()[display] = ErrorState{0, NextRequest(display)};
}

int X11ClientConnection::endErrorTrap(Display* display) {
    XSync(display, False);
    std::lock_guard lock(registryMutex());
    auto found = registry().find(display);
    if (found == registry().end()) return 0;
    const int code = found->second.code;
    registry().erase(found);
    return code;
}

bool X11ClientConnection::hasExtension(const char* name) const {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(m_display, name, &opcode, &event, &error);
}

}  // namespace corvantile

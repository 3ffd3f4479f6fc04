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

// Displays opened here, with whether an error came in since it was cleared.
std::map<Display*, bool>& registry() {
    static auto* displays = new std::map<Display*, bool>;
    return *displays;
}

std::atomic<ErrorHandler> previousHandler{nullptr};

int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registryMutex());
        auto found = registry().find(display);
        if (found != registry().end()) {
            found->second = true;
            return 0;
        }
    }
    ErrorHandler previous = previousHandler.load();
    return previous ? previous(display, event) : 0;
}

void installHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler.store(XSetErrorHandler(recordError)); });
}

}  // namespace

std::unique_ptr<X11ClientConnection> X11ClientConnection::open(const QByteArray& displayName) {
    installHandlerOnce();
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) return nullptr;
    {
        std::lock_guard lock(registryMutex());
        registry()[display] = false;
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
    bool& failed = registry()[m_display];
    bool ok = !failed;
    failed = false;
    return ok;
}

void X11ClientConnection::clearError() {
    std::lock_guard lock(registryMutex());
    registry()[m_display] = false;
}

bool X11ClientConnection::hadError() const {
    std::lock_guard lock(registryMutex());
    auto found = registry().find(m_display);
    return found != registry().end() && found->second;
}

bool X11ClientConnection::hasExtension(const char* name) const {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(m_display, name, &opcode, &event, &error);
}

}  // namespace corvantile

// "Another application" for the X11 tests (FakeX11Peer starts it): a client
// with its own X connection that maps a window of the given WM_CLASS, takes
// the focus and, by its role, owns the clipboard (answering or silent) or
// records the keys it receives. Told what to do through the environment;
// reports on its standard output, one "PEER …" line each; ends when its
// standard input closes.
#include "support/FakeX11PeerEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace environment = corvantile::test::FakeX11PeerEnvironment;

// Output goes to a pipe, where stdout is fully buffered; flushing makes each line reach the test
// while the peer is still running.
void report(const std::string& line) {
    std::printf("PEER %s\n", line.c_str());
    std::fflush(stdout);
}

// Holds the connection, the window and the atoms that mapAndFocus, answer and handle share; each
// target pairs its interned atom with the bytes read from its file.
struct Peer {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0;
    Atom targetsAtom = 0;
    std::string role;
    std::vector<std::pair<Atom, QByteArray>> targets;

    void answer(const XSelectionRequestEvent& request) {
        char* name = XGetAtomName(display, request.target);
        report(std::string("request ") + (name ? name : "?"));
        if (name) XFree(name);
        // A silent owner logs the request but sends no SelectionNotify, so the requestor never
        // gets a reply.
        if (role == "silent") return;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // When the request names no property, the target atom itself is used as the property.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.target == targetsAtom) {
            // TARGETS always comes first, then each offered atom: two targets give three atoms.
            // Format 32 data is passed to Xlib as longs.
            std::vector<long> atoms{long(targetsAtom)};
            for (const auto& target : targets) atoms.push_back(long(target.first));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            int(atoms.size()));
            reply.property = property;
        } else {
            // An unmatched target leaves reply.property at None, which tells the requestor the
            // conversion was refused. If two entries share a name, the last write replaces the
            // property.
            for (const auto& target : targets) {
                if (target.first != request.target) continue;
                XChangeProperty(display, request.requestor, property, target.first, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(target.second.constData()),
                                int(target.second.size()));
                reply.property = property;
            }
        }
        // An event mask of 0 delivers the event to the client that created the requestor window.
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                answer(event.xselectionrequest);
                break;
            case SelectionClear:
                report("lost");
                break;
            case FocusIn:
                report("focused");
                break;
            case KeyPress: {
                XKeyEvent key = event.xkey;
                // Index 0 gives the unshifted keysym; the modifiers are reported separately as the
                // raw state number.
                KeySym symbol = XLookupKeysym(&key, 0);
                const char* name = XKeysymToString(symbol);
                report("key " + std::string(name ? name : "?") + " " + std::to_string(key.state));
                break;
            }
            default:
                break;
        }
    }

    void mapAndFocus(const QByteArray& windowClass) {
        Window root = DefaultRootWindow(display);
        window =
            XCreateSimpleWindow(display, root, 200, 200, 320, 200, 0, 0, WhitePixel(display, 0));
        XClassHint hint{const_cast<char*>("corvantile-peer"),
                        const_cast<char*>(windowClass.constData())};
        XSetClassHint(display, window, &hint);
        XStoreName(display, window, windowClass.constData());
        XSelectInput(display, window, StructureNotifyMask | FocusChangeMask | KeyPressMask);
        XMapRaised(display, window);
        XEvent event;
        // Blocks until the window is mapped, which needs StructureNotifyMask; any other event that
        // arrives first is dropped.
        do {
            XNextEvent(display, &event);
        } while (event.type != MapNotify);
        // Ask the window manager, and the server, for the focus.
        XEvent activate{};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = window;
        activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 2;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &activate);
        // Focus is also set directly for the case where no window manager acts on the message.
        // XSync makes both requests reach the server before the "window" line is printed.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        report("window " + std::to_string(window));
    }
};

}  // namespace

int main() {
    Peer peer;
    peer.role = qEnvironmentVariable(environment::role).toStdString();
    peer.display = XOpenDisplay(nullptr);
    // Exit codes 2, 3 and 4 mark no display, an unreadable target file and ownership not taken; in
    // each case start sees no expected line.
    if (!peer.display) return 2;
    peer.clipboard = XInternAtom(peer.display, "CLIPBOARD", False);
    peer.targetsAtom = XInternAtom(peer.display, "TARGETS", False);
    for (const QString& entry :
         qEnvironmentVariable(environment::targets).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QByteArray name = entry.section(QLatin1Char('\t'), 0, 0).toLatin1();
        QFile file(entry.section(QLatin1Char('\t'), 1));
        if (!file.open(QIODevice::ReadOnly)) return 3;
        peer.targets.emplace_back(XInternAtom(peer.display, name.constData(), False),
                                  file.readAll());
    }
    peer.mapAndFocus(qEnvironmentVariable(environment::windowClass).toUtf8());
    if (peer.role == "owner" || peer.role == "silent") {
        XSetSelectionOwner(peer.display, peer.clipboard, peer.window, CurrentTime);
        // If another client took the selection between these two calls, the check fails.
        if (XGetSelectionOwner(peer.display, peer.clipboard) != peer.window) return 4;
        report("owner");
    }
    for (;;) {
        // Events already in Xlib's queue must be handled before poll, because poll only watches
        // the socket and would otherwise sleep on events that were already read.
        while (XPending(peer.display) > 0) {
            XEvent event;
            XNextEvent(peer.display, &event);
            peer.handle(event);
        }
        pollfd descriptors[2] = {{ConnectionNumber(peer.display), POLLIN, 0},
                                 {STDIN_FILENO, POLLIN, 0}};
        // The one-second timeout bounds each wait even if neither descriptor becomes ready.
        poll(descriptors, 2, 1000);
        if (descriptors[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            // End of file or an error on standard input ends the peer; any bytes read are
            // discarded.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(peer.display);
    return 0;
}

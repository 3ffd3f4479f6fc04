#include "support/FakeX11Peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvantile::test {

namespace {

const char* const roleVariable = "CORVANTILE_X11_PEER_ROLE";
const char* const classVariable = "CORVANTILE_X11_PEER_CLASS";
const char* const targetsVariable = "CORVANTILE_X11_PEER_TARGETS";
const char* const peerTestFilter = "--gtest_filter=FakeX11PeerProcess.Run";

QString roleName(FakeX11Peer::Role role) {
    switch (role) {
        case FakeX11Peer::Role::window:
            return QStringLiteral("window");
        case FakeX11Peer::Role::owner:
            return QStringLiteral("owner");
        case FakeX11Peer::Role::silentOwner:
            return QStringLiteral("silent");
        case FakeX11Peer::Role::keyRecorder:
            return QStringLiteral("keys");
    }
    return {};
}

}  // namespace

// --- The test's side ---

FakeX11Peer::~FakeX11Peer() {
    stop();
}

bool FakeX11Peer::start(Role role, const QString& windowClass, const QList<Target>& targets) {
    QStringList targetList;
    for (int i = 0; i < targets.size(); ++i) {
        const QString path = m_dir.filePath(QString::number(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(targets[i].data);
        targetList.append(QString::fromLatin1(targets[i].name) + QLatin1Char('\t') + path);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(roleVariable, roleName(role));
    environment.insert(classVariable, windowClass);
    environment.insert(targetsVariable, targetList.join(QLatin1Char('\n')));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(peerTestFilter)});
    // Waiting with the event loop running keeps the test's GUI thread free.
    if (!QTest::qWaitFor([&] { return m_process.state() != QProcess::Starting; }, 5000) ||
        m_process.state() != QProcess::Running) {
        return false;
    }

    const int window = waitForLine(QStringLiteral("window "), 10000);
    if (window < 0) return false;
    m_windowId = m_lines[window].section(QLatin1Char(' '), 1, 1).toULongLong();
    if (waitForLine(QStringLiteral("focused"), 5000) < 0) return false;
    if (role == Role::owner || role == Role::silentOwner)
        return waitForLine(QStringLiteral("owner"), 5000) >= 0;
    return true;
}

void FakeX11Peer::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    // The peer ends when its standard input closes.
    m_process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void FakeX11Peer::collect() {
    m_partial.append(m_process.readAllStandardOutput());
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        if (line.startsWith("PEER ")) m_lines.append(QString::fromUtf8(line.mid(5)));
    }
}

QStringList FakeX11Peer::lines() {
    collect();
    return m_lines;
}

int FakeX11Peer::waitForLine(const QString& prefix, int timeoutMs, int from) {
    int found = -1;
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            collect();
            for (int i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].startsWith(prefix)) {
                    found = i;
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

// --- The peer's side ---

namespace {

void report(const std::string& line) {
    std::printf("PEER %s\n", line.c_str());
    std::fflush(stdout);
}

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
        if (role == "silent") return;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property == None ? request.target : request.property;
        if (request.target == targetsAtom) {
            std::vector<long> atoms{long(targetsAtom)};
            for (const auto& target : targets) atoms.push_back(long(target.first));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            int(atoms.size()));
            reply.property = property;
        } else {
            for (const auto& target : targets) {
                if (target.first != request.target) continue;
                XChangeProperty(display, request.requestor, property, target.first, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(target.second.constData()),
                                int(target.second.size()));
                reply.property = property;
            }
        }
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
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        report("window " + std::to_string(window));
    }
};

}  // namespace

bool FakeX11Peer::isPeerProcess() {
    return qEnvironmentVariableIsSet(roleVariable);
}

int FakeX11Peer::runPeerProcess() {
    Peer peer;
    peer.role = qEnvironmentVariable(roleVariable).toStdString();
    peer.display = XOpenDisplay(nullptr);
    if (!peer.display) return 2;
    peer.clipboard = XInternAtom(peer.display, "CLIPBOARD", False);
    peer.targetsAtom = XInternAtom(peer.display, "TARGETS", False);
    for (const QString& entry :
         qEnvironmentVariable(targetsVariable).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QByteArray name = entry.section(QLatin1Char('\t'), 0, 0).toLatin1();
        QFile file(entry.section(QLatin1Char('\t'), 1));
        if (!file.open(QIODevice::ReadOnly)) return 3;
        peer.targets.emplace_back(XInternAtom(peer.display, name.constData(), False),
                                  file.readAll());
    }
    peer.mapAndFocus(qEnvironmentVariable(classVariable).toUtf8());
    if (peer.role == "owner" || peer.role == "silent") {
        XSetSelectionOwner(peer.display, peer.clipboard, peer.window, CurrentTime);
        if (XGetSelectionOwner(peer.display, peer.clipboard) != peer.window) return 4;
        report("owner");
    }
    for (;;) {
        while (XPending(peer.display) > 0) {
            XEvent event;
            XNextEvent(peer.display, &event);
            peer.handle(event);
        }
        pollfd descriptors[2] = {{ConnectionNumber(peer.display), POLLIN, 0},
                                 {STDIN_FILENO, POLLIN, 0}};
        poll(descriptors, 2, 1000);
        if (descriptors[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(peer.display);
    return 0;
}

}  // namespace corvantile::test

#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace corvantile::test {

// "Another application" on the test's X server: a process of its own (the
// small program corvantile_x11_peer, FakeX11PeerMain.cpp) with its own
// connection. It
// maps a window of the given WM_CLASS and takes the focus; as an owner it then
// takes the CLIPBOARD selection and serves TARGETS and the given targets (a
// silent owner takes it and never answers); as a key recorder it reports each
// key it receives; as a field (a Qt program of its own, FakeX11FieldMain.cpp)
// it holds one focused QLineEdit and reports its text. It reports on its
// standard output, one "PEER …" line each:
//   "window <id>", "focused", "owner", "lost", "request <target>",
//   "key <keysym name> <modifier state>", "text <hex of the UTF-8 text>",
//   "painted <width>x<height>" (field role, a repaint on the X server).
class FakeX11Peer {
public:
    enum class Role { window, owner, silentOwner, keyRecorder, field };
    struct Target {
        QByteArray name;
        QByteArray data;
    };

    FakeX11Peer() = default;
    ~FakeX11Peer();
    FakeX11Peer(const FakeX11Peer&) = delete;
    FakeX11Peer& operator=(const FakeX11Peer&) = delete;

    // Starts the peer and waits (running the event loop) until its window is
    // mapped and, for owners, until it owns the selection.
    bool start(Role role, const QString& windowClass, const QList<Target>& targets = {});
    void stop();

    // Waits, running the event loop, for a line that starts with `prefix`
    // after the first `from` lines; returns its index or -1.
    int waitForLine(const QString& prefix, int timeoutMs = 3000, int from = 0);
    QStringList lines();
    quint64 windowId() const { return m_windowId; }
    // The field's text as last reported (field role).
    QString fieldText();

private:
    void collect();

    QProcess m_process;
    QTemporaryDir m_dir;
    QStringList m_lines;
    QByteArray m_partial;
    quint64 m_windowId = 0;
};

}  // namespace corvantile::test

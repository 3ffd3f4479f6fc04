/*
 * Starts a helper program as a separate X client and follows it through the "PEER " lines it
 * prints. start writes each target's bytes to a numbered file in the temporary directory and
 * passes the role, the window class and the name/path list through the environment. It then waits,
 * with the event loop running, until the peer reports its window, its focus and, for owners, its
 * ownership. collect turns the raw output into m_lines, and lines, fieldText and waitForLine each
 * call it first, so m_lines grows only when one of them runs. stop closes standard input so the
 * peer exits, and kills it only if it outlives two seconds.
 */
#include "support/FakeX11Peer.h"

#include "support/FakeX11PeerEnvironment.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

namespace corvantile::test {

namespace {

// The peer program compares its role against these strings; only "owner" and "silent" make it take
// the clipboard.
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
        case FakeX11Peer::Role::field:
            return QStringLiteral("field");
    }
    return {};
}

}  // namespace

FakeX11Peer::~FakeX11Peer() {
    stop();
}

bool FakeX11Peer::start(Role role, const QString& windowClass, const QList<Target>& targets) {
    QStringList targetList;
    for (int i = 0; i < targets.size(); ++i) {
        // The second target, for example, is written to a file named "1"; the environment then
        // carries only "name<TAB>path" lines, never the data itself.
        const QString path = m_dir.filePath(QString::number(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(targets[i].data);
        targetList.append(QString::fromLatin1(targets[i].name) + QLatin1Char('\t') + path);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(FakeX11PeerEnvironment::role, roleName(role));
    environment.insert(FakeX11PeerEnvironment::windowClass, windowClass);
    environment.insert(FakeX11PeerEnvironment::targets, targetList.join(QLatin1Char('\n')));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The field role runs a separate program; every other role shares the peer program.
    m_process.start(role == Role::field ? paths::x11FieldProgram() : paths::x11PeerProgram(), {});
    // Waiting with the event loop running keeps the test's GUI thread free.
    if (!QTest::qWaitFor([&] { return m_process.state() != QProcess::Starting; }, 5000) ||
        m_process.state() != QProcess::Running) {
        return false;
    }

    const int window = waitForLine(QStringLiteral("window "), 10000);
    if (window < 0) return false;
    // The id is the second space-separated word, so "window 4194305" gives 4194305.
    m_windowId = m_lines[window].section(QLatin1Char(' '), 1, 1).toULongLong();
    if (waitForLine(QStringLiteral("focused"), 5000) < 0) return false;
    // Only owner roles print "owner", once they hold the selection.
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
    // Only complete lines are consumed: with "PEER focused\nPEER win" buffered, "PEER win" stays
    // in m_partial until its newline arrives.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        if (line.startsWith("PEER ")) m_lines.append(QString::fromUtf8(line.mid(5)));
    }
}

QString FakeX11Peer::fieldText() {
    collect();
    // Searching from the end means the latest "text" report wins; its hex is decoded back to
    // UTF-8.
    for (auto line = m_lines.crbegin(); line != m_lines.crend(); ++line) {
        if (line->startsWith(QStringLiteral("text ")))
            return QString::fromUtf8(QByteArray::fromHex(line->mid(5).toLatin1()));
    }
    return {};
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
            // A peer that has exited ends the wait early, so a crashed peer yields -1 at once
            // instead of after the whole timeout.
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

}  // namespace corvantile::test

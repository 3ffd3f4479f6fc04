/*
 * Drives the built program as a child process and splits its standard error into log lines as
 * bytes arrive. The waits poll with QTest::qWaitFor, so the caller's event loop keeps running.
 * Every wait calls collect(), so m_lines only grows, and indices returned by waitForLog stay valid
 * for later calls. Free functions run short helper commands and poll for X11 windows through
 * xdotool.
 */
#include "support/RunningProgram.h"

#include <QTest>

namespace corvantile::test {

// A process still running at destruction is killed rather than terminated, with at most three
// seconds spent waiting for it to go.
RunningProgram::~RunningProgram() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(3000);
}

bool RunningProgram::start(const QString& program, QProcessEnvironment environment, bool echoLog,
                           std::function<void()> inChild) {
    // The environment is a copy, so setting or removing the variable affects only the child.
    // Removing it ensures a value inherited from the test's own environment cannot switch logging
    // on.
    if (echoLog) {
        environment.insert(QStringLiteral("CORVANTILE_LOG_STDERR"), QStringLiteral("1"));
    } else {
        environment.remove(QStringLiteral("CORVANTILE_LOG_STDERR"));
    }
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded so that it never fills a pipe nobody reads. Only standard error
    // carries the log lines.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The modifier runs in the forked child before exec, so it may only do what is allowed between
    // fork and exec.
    if (inChild) m_process.setChildProcessModifier(std::move(inChild));
    m_process.start(program, {});
    return m_process.waitForStarted(10000);
}

// Bytes are buffered until a newline arrives, so a line split across two reads is decoded once,
// whole. For example, a read of "ab\ncd" yields the line "ab" and leaves "cd" waiting for its end.
void RunningProgram::collect() {
    m_partial.append(m_process.readAllStandardError());
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

QStringList RunningProgram::logLines() {
    collect();
    return m_lines;
}

int RunningProgram::waitForLog(const QString& fragment, int timeoutMs, int from) {
    int found = -1;
    // The wait stops either on a match or when the process has ended. The result is ignored
    // because `found` alone tells which happened: it stays -1 on a timeout or on an exit without a
    // match.
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            collect();
            for (int i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].contains(fragment)) {
                    found = i;
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // This picks up output that arrived after the last poll, so logLines() sees it without calling
    // again.
    collect();
    return found;
}

void RunningProgram::terminate() {
    m_process.terminate();
}

// The final collect() gathers the last lines written before the exit.
bool RunningProgram::waitForExit(int timeoutMs) {
    const bool ended =
        QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    collect();
    return ended;
}

// A non-null `input` is written to the command's standard input. In that case standard output is
// discarded too, and the function returns an empty string. An empty but non-null QByteArray still
// counts as input.
QString runCommand(const QString& program, const QStringList& arguments, bool* ok,
                   const QByteArray& input, int timeoutMs) {
    QProcess process;
    // A tool that forks a server (xclip) must keep no pipe of ours open.
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!input.isNull()) process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    const bool finished = process.waitForFinished(timeoutMs);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!input.isNull()) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments, bool* ok) {
    return runCommand(QStringLiteral("xdotool"), arguments, ok);
}

QStringList visibleWindows(const QString& pattern) {
    const QString out = xdotool({"search", "--onlyvisible", "--name", pattern});
    // The check for empty output is needed because splitting an empty string would give one empty
    // name instead of no windows.
    return out.isEmpty() ? QStringList() : out.split('\n');
}

// The condition polls until the list's emptiness matches the wanted state. With `shown` false, the
// wait ends once no window matches.
bool windowShows(const QString& pattern, bool shown, int timeoutMs) {
    return QTest::qWaitFor([&] { return visibleWindows(pattern).isEmpty() != shown; }, timeoutMs);
}

}  // namespace corvantile::test

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvantile::test {

// The built program started as a process of its own, with its log lines
// (CORVANTILE_LOG_STDERR) collected from its standard error. Every wait runs
// the event loop and is bounded.
class RunningProgram {
public:
    RunningProgram() = default;
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // `echoLog`: the program also writes its log lines to standard error.
    // `inChild` runs in the new process before the program is executed.
    bool start(const QString& program, QProcessEnvironment environment, bool echoLog = true,
               std::function<void()> inChild = {});
    // The index of the first log line from `from` on that contains
    // `fragment`, once it arrived; -1 after `timeoutMs` or when the process ended.
    int waitForLog(const QString& fragment, int timeoutMs = 15000, int from = 0);
    QStringList logLines();
    // SIGTERM.
    void terminate();
    bool waitForExit(int timeoutMs = 10000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    qint64 processId() const { return m_process.processId(); }

private:
    void collect();

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
};

// Runs a short command (xdotool, xclip) to its end and returns its standard
// output, trimmed; `ok` tells whether it exited with status 0.
QString runCommand(const QString& program, const QStringList& arguments, bool* ok = nullptr,
                   const QByteArray& input = {}, int timeoutMs = 10000);

QString xdotool(const QStringList& arguments, bool* ok = nullptr);
// The visible windows whose name matches `pattern`.
QStringList visibleWindows(const QString& pattern);
// Whether a window matching `pattern` is shown (or gone, `shown` false)
// within `timeoutMs`.
bool windowShows(const QString& pattern, bool shown, int timeoutMs = 15000);

}  // namespace corvantile::test

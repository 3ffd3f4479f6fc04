#pragma once

#include <QString>
#include <QStringList>

namespace corvantile {

// Starting the program again (after a setting that only takes effect at
// start-up). The program is executed directly with its argument list — never
// through a shell — so no character of the install path or of an argument can
// change what runs. The new process waits for the single-instance lock of the
// old one (SingleInstance), so the caller simply quits after starting it.
class Relaunch {
public:
    // Set in the environment of a relaunched process.
    static constexpr const char* markerVariable = "CORVANTILE_RELAUNCHED";

    // The running program: QCoreApplication::applicationFilePath() and the
    // arguments it was started with (without the program name).
    static QString currentProgram();
    static QStringList currentArguments();

    // Starts `program` with `arguments`, detached, marked as a relaunch.
    // False when it could not be started.
    static bool start(const QString& program, const QStringList& arguments);
    // start() with the running program and its arguments.
    static bool relaunchSelf();

    // True when this process was started by start(); removes the mark so that
    // processes it starts are not taken for relaunches.
    static bool takeRelaunchMark();
};

}  // namespace corvantile

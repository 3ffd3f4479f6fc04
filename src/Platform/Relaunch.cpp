/*
 * Starts a detached copy of the running program with its arguments and an environment mark, which
 * the new process reads and clears.
 */
#include "Platform/Relaunch.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace corvantile {

QString Relaunch::currentProgram() {
    return QCoreApplication::applicationFilePath();
}

QStringList Relaunch::currentArguments() {
    // mid(1) drops the program name, which arguments() lists first.
    return QCoreApplication::arguments().mid(1);
}

bool Relaunch::start(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The child gets the whole current environment plus the mark.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(markerVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

bool Relaunch::relaunchSelf() {
    return start(currentProgram(), currentArguments());
}

bool Relaunch::takeRelaunchMark() {
    const bool marked = qEnvironmentVariable(markerVariable) == QStringLiteral("1");
    // Unset whatever its value, so children never inherit the mark.
    qunsetenv(markerVariable);
    return marked;
}

}  // namespace corvantile

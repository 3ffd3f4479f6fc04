/*
 * Reports a store that failed to open: one log line, echoed to stderr unless the log already goes
 * there, then a blocking warning built from the error's classified problem.
 */
#include "App/StoreOpenFailure.h"

#include "AppModel/AlertPresenting.h"
#include "AppModel/ErrorDescription.h"
#include "AppModel/ModalAlert.h"
#include "Platform/SystemLog.h"
#include "Services/History/HistoryProblem.h"

#include <cstdio>

namespace corvantile {

QString StoreOpenFailure::logLine(const std::exception& error) {
    return QStringLiteral("Corvantile: Failed to initialize SQLite database — ") +
           ErrorDescription::of(error);
}

void StoreOpenFailure::report(const std::exception& error, AlertPresenting& alerts) {
    const QString line = logLine(error);
    SystemLog::log(line);
    // A start from a terminal shows why it ended there too, once.
    if (!SystemLog::echoesToStandardError()) {
        // Flushed at once so the line is out before the modal alert blocks.
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    }
    // The error decides which cause and advice the message text gives.
    const HistoryProblem problem = HistoryProblem::of(error);
    ModalAlert alert;
    alert.style = ModalAlert::Style::warning;
    alert.messageText = HistoryProblem::openFailureTitle();
    alert.informativeText = problem.openFailureText(HistoryProblem::dataFolder());
    alerts.presentAlert(alert);
}

}  // namespace corvantile

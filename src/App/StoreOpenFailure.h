#pragma once

#include <QString>

#include <exception>

namespace corvantile {

class AlertPresenting;

// What the program does when its store cannot be opened (a full disk, a
// read-only or unchangeable file, a damaged file): it writes the one log line
// "Corvantile: Failed to initialize SQLite database — <error>", also to the
// terminal unless the log already goes there, and shows a modal message that
// names the cause, what to do and the data folder, which the user closes
// before the program ends. There may be no tray icon yet, so the message has
// no parent. The file is left as it is.
class StoreOpenFailure {
public:
    StoreOpenFailure() = delete;

    // The log line, then the message; returns once the user closed it.
    static void report(const std::exception& error, AlertPresenting& alerts);
    // The log line of `error`.
    static QString logLine(const std::exception& error);
};

}  // namespace corvantile

#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// How the history store and its parts word a failed persistence operation:
// the error's own description, and the one log line
// "ClipboardHistoryStore: <operation> failed — <description>".
class HistoryStoreFailure {
public:
    static QString describe(const std::exception& error);
    static void log(const QString& operation, const std::exception& error);
};

}  // namespace corvantile

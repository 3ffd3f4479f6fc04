#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// The text of an error for the app model's log lines: the database's own
// description for its errors, what() for every other (the typed errors of
// the store and the cipher put their description there).
class ErrorDescription {
public:
    ErrorDescription() = delete;

    static QString of(const std::exception& error);
};

}  // namespace corvantile

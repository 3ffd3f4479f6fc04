#pragma once

#include <QString>

#include <stdexcept>

namespace corvantile {

// A database row that does not make a record: a required column is missing or
// NULL, or a value has the wrong kind or an unknown enumeration value.
class RecordDecodingError : public std::runtime_error {
public:
    RecordDecodingError(const QString& record, const QString& column, const QString& problem);
};

}  // namespace corvantile

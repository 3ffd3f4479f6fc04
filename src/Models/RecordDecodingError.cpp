/*
 * Formats the message from record, column and problem, e.g. Item: column "id" is NULL.
 */
#include "Models/RecordDecodingError.h"

namespace corvantile {

RecordDecodingError::RecordDecodingError(const QString& record, const QString& column,
                                         const QString& problem)
    : std::runtime_error(
          QStringLiteral("%1: column \"%2\" %3").arg(record, column, problem).toStdString()) {}

}  // namespace corvantile

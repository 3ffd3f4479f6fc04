#pragma once

#include "Platform/Database/Row.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvantile {

// Strict reading of one record from a row by column name. Required values
// must be present and not NULL; optional ones read a missing column or NULL
// as absent. Texts are TEXT (or BLOB holding UTF-8), integers are INTEGER (or
// REAL without fraction), bytes are BLOB (or TEXT). Anything else throws
// RecordDecodingError naming the record and the column.
class RowDecoder {
public:
    RowDecoder(const db::Row& row, QString recordName);

    QString text(const QString& column) const;
    std::optional<QString> optionalText(const QString& column) const;
    qint64 integer(const QString& column) const;
    std::optional<qint64> optionalInteger(const QString& column) const;
    std::optional<QByteArray> optionalBlob(const QString& column) const;

    // The value of a required column (present, not NULL).
    const db::SqlValue& required(const QString& column) const;
    [[noreturn]] void fail(const QString& column, const QString& problem) const;

    // Conversions of one value; nothing when its kind does not fit.
    static std::optional<qint64> integerValue(const db::SqlValue& value);
    static std::optional<QString> textValue(const db::SqlValue& value);
    static std::optional<QByteArray> blobValue(const db::SqlValue& value);

private:
    const db::SqlValue* optionalValue(const QString& column) const;
    const db::Row& m_row;
    QString m_record;
};

}  // namespace corvantile

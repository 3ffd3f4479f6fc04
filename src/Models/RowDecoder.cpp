/*
 * Reads typed values from one database row by column name, throwing RecordDecodingError through
 * fail() when a value is missing, NULL or of the wrong kind. Required accessors go through
 * required(), and optional ones go through optionalValue(). Both hand the SqlValue to the static
 * conversions. Those conversions return nothing rather than throw, so the accessor chooses the
 * message. The decoder holds the row by reference, so the row must outlive it.
 */
#include "Models/RowDecoder.h"

#include "Models/RecordDecodingError.h"

#include <QStringDecoder>

#include <cmath>
#include <utility>

namespace corvantile {

using db::SqlValue;

RowDecoder::RowDecoder(const db::Row& row, QString recordName)
    : m_row(row), m_record(std::move(recordName)) {}

void RowDecoder::fail(const QString& column, const QString& problem) const {
    throw RecordDecodingError(m_record, column, problem);
}

// Returns a pointer into the row, or nullptr for a missing column or NULL, which the optional
// accessors read as absent.
const SqlValue* RowDecoder::optionalValue(const QString& column) const {
    if (!m_row.hasColumn(column)) return nullptr;
    const SqlValue& value = m_row.value(column);
    return value.isNull() ? nullptr : &value;
}

const SqlValue& RowDecoder::required(const QString& column) const {
    // fail() never returns, so the value is read only when the column exists and is not NULL.
    if (!m_row.hasColumn(column)) fail(column, QStringLiteral("is missing"));
    const SqlValue& value = m_row.value(column);
    if (value.isNull()) fail(column, QStringLiteral("is NULL"));
    return value;
}

std::optional<qint64> RowDecoder::integerValue(const SqlValue& value) {
    switch (value.type()) {
        case SqlValue::Type::Integer:
            return value.toInt64();
        case SqlValue::Type::Real: {
            // qint64 cannot hold 2^63, so the upper bound is exclusive while -2^63 itself fits:
            // 3.0 gives 3, and 3.5, NaN or 1e19 give nothing.
            constexpr double twoTo63 = 9223372036854775808.0;
            const double d = value.toDouble();
            // Only a whole number inside the 64-bit range has an integer form.
            if (!std::isfinite(d) || d != std::trunc(d) || d < -twoTo63 || d >= twoTo63)
                return std::nullopt;
            return qint64(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<QString> RowDecoder::textValue(const SqlValue& value) {
    switch (value.type()) {
        case SqlValue::Type::Text:
            return value.toText();
        case SqlValue::Type::Blob: {
            const QByteArray bytes = value.toBlob();
            // A stateless decoder sees the whole blob at once; any invalid UTF-8 sets hasError,
            // and the column then reads as not text.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder.decode(bytes);
            if (decoder.hasError()) return std::nullopt;
            return text;
        }
        default:
            return std::nullopt;
    }
}

std::optional<QByteArray> RowDecoder::blobValue(const SqlValue& value) {
    switch (value.type()) {
        case SqlValue::Type::Blob:
            return value.toBlob();
        case SqlValue::Type::Text:
            // TEXT is turned into its UTF-8 bytes.
            return value.toText().toUtf8();
        default:
            return std::nullopt;
    }
}

QString RowDecoder::text(const QString& column) const {
    std::optional<QString> v = textValue(required(column));
    if (!v) fail(column, QStringLiteral("is not text"));
    return *v;
}

std::optional<QString> RowDecoder::optionalText(const QString& column) const {
    const SqlValue* value = optionalValue(column);
    if (!value) return std::nullopt;
    std::optional<QString> v = textValue(*value);
    // A value that is present but of the wrong kind still throws; only missing or NULL gives
    // nothing.
    if (!v) fail(column, QStringLiteral("is not text"));
    return v;
}

qint64 RowDecoder::integer(const QString& column) const {
    std::optional<qint64> v = integerValue(required(column));
    if (!v) fail(column, QStringLiteral("is not an integer"));
    return *v;
}

std::optional<qint64> RowDecoder::optionalInteger(const QString& column) const {
    const SqlValue* value = optionalValue(column);
    if (!value) return std::nullopt;
    std::optional<qint64> v = integerValue(*value);
    if (!v) fail(column, QStringLiteral("is not an integer"));
    return v;
}

std::optional<QByteArray> RowDecoder::optionalBlob(const QString& column) const {
    const SqlValue* value = optionalValue(column);
    if (!value) return std::nullopt;
    std::optional<QByteArray> v = blobValue(*value);
    if (!v) fail(column, QStringLiteral("is not bytes"));
    return v;
}

}  // namespace corvantile

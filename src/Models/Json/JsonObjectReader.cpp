/*
 * Reads one JSON object through typed accessors that throw JsonDecodingError naming a dotted key
 * path. Required accessors go through requiredValue(). Optional ones return nothing for an absent
 * or null key. Both pass the value to the static to* checks. A reader made for a nested key
 * carries that key's path, so pathOf() prefixes every failure found below it.
 */
#include "Models/Json/JsonObjectReader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

namespace corvantile {

namespace {

// Whole numbers a double holds exactly; beyond this a double has already
// rounded the value it was written as.
constexpr double kLargestExactDouble = 9007199254740992.0;  // 2^53

}  // namespace

JsonObjectReader::JsonObjectReader(const QJsonValue& value, QString path)
    : m_path(std::move(path)) {
    // m_path is set in the initializer list, so this error already names the path, e.g. "owner"
    // for a nested object() call.
    if (!value.isObject()) throw JsonDecodingError(m_path, QStringLiteral("expected an object"));
    m_object = value.toObject();
}

JsonObjectReader JsonObjectReader::parse(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A syntax error has an empty path because no key has been read yet; the offset is where in
    // the bytes the parser stopped.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError({}, QStringLiteral("not JSON (%1 at offset %2)")
                                        .arg(error.errorString())
                                        .arg(error.offset));
    // Valid JSON whose top level is an array or scalar fails here, still with an empty path.
    if (!document.isObject()) throw JsonDecodingError({}, QStringLiteral("expected an object"));
    return JsonObjectReader(QJsonValue(document.object()));
}

QString JsonObjectReader::string(const QString& key) const {
    return toString(requiredValue(key), pathOf(key));
}

std::optional<QString> JsonObjectReader::optionalString(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    // Absent and null both mean no value, so a null in the document reads the same as a missing
    // key.
    if (isAbsent(value)) return std::nullopt;
    return toString(value, pathOf(key));
}

std::optional<JsonText> JsonObjectReader::optionalText(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isString())
        throw JsonDecodingError(pathOf(key), QStringLiteral("expected a string"));
    // The QJsonValue is kept as it is; no QString is made until JsonText::toString() is called.
    return JsonText::fromJsonValue(value);
}

qint64 JsonObjectReader::int64(const QString& key) const {
    return toInt64(requiredValue(key), pathOf(key));
}

std::optional<qint64> JsonObjectReader::optionalInt64(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (isAbsent(value)) return std::nullopt;
    return toInt64(value, pathOf(key));
}

bool JsonObjectReader::boolean(const QString& key) const {
    return toBoolean(requiredValue(key), pathOf(key));
}

std::optional<bool> JsonObjectReader::optionalBoolean(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (isAbsent(value)) return std::nullopt;
    return toBoolean(value, pathOf(key));
}

JsonObjectReader JsonObjectReader::object(const QString& key) const {
    return JsonObjectReader(requiredValue(key), pathOf(key));
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (isAbsent(value)) return std::nullopt;
    return JsonObjectReader(value, pathOf(key));
}

qint64 JsonObjectReader::toInt64(const QJsonValue& value, const QString& path) {
    // Every JSON number passes this check, fractions included; those are refused below.
    if (!value.isDouble()) throw JsonDecodingError(path, QStringLiteral("expected an integer"));
    // The parser keeps every whole number that fits 64 bits as an exact
    // integer; only those, and small whole doubles made in code, count.
    const QVariant exact = value.toVariant();
    // A number the parser stored as an integer is returned unchanged, e.g. 9007199254740993, which
    // no double holds exactly.
    if (exact.typeId() == QMetaType::LongLong) return exact.toLongLong();
    const double number = value.toDouble();
    // Otherwise only a whole double of magnitude at most 2^53 is accepted: 2.0 gives 2, while 1.5
    // or 1e300 throw.
    if (std::trunc(number) == number && std::fabs(number) <= kLargestExactDouble)
        return static_cast<qint64>(number);
    throw JsonDecodingError(path, QStringLiteral("expected a whole number in the 64-bit range"));
}

bool JsonObjectReader::toBoolean(const QJsonValue& value, const QString& path) {
    if (!value.isBool()) throw JsonDecodingError(path, QStringLiteral("expected true or false"));
    return value.toBool();
}

QString JsonObjectReader::toString(const QJsonValue& value, const QString& path) {
    if (!value.isString()) throw JsonDecodingError(path, QStringLiteral("expected a string"));
    return value.toString();
}

QString JsonObjectReader::pathOf(const QString& key) const {
    // The top-level reader has an empty path, so key "size" stays "size"; under "items[2]" it
    // becomes "items[2].size".
    return m_path.isEmpty() ? key : m_path + u'.' + key;
}

QJsonValue JsonObjectReader::requiredValue(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    // QJsonObject::value gives Undefined for a missing key, so missing and null share this one
    // error.
    if (isAbsent(value))
        throw JsonDecodingError(pathOf(key), QStringLiteral("required key missing"));
    return value;
}

// A nested record that fails its own object check reports an empty path, and then the outer path
// is used alone.
QString JsonObjectReader::joinPath(const QString& outer, const QString& inner) {
    if (inner.isEmpty()) return outer;
    if (outer.isEmpty()) return inner;
    return outer + u'.' + inner;
}

}  // namespace corvantile

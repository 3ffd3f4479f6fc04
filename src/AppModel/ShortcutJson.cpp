/*
 * Reads and writes the shortcut records' JSON. Bytes parse to an object or to nothing. A member
 * reads back only as a whole, non-negative number within the caller's limit. Numbers are written
 * as integers while they fit qint64.
 */
#include "AppModel/ShortcutJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace corvantile {

std::optional<quint64> ShortcutJson::unsignedMember(const QJsonObject& object, const QString& name,
                                                    quint64 max) {
    const QJsonValue value = object.value(name);
    if (!value.isDouble()) return std::nullopt;
    // Integers up to 2^63 − 1 keep their exact value; larger ones only exist
    // as doubles.
    const qint64 exact = value.toInteger(-1);
    // toInteger gives -1 for a fraction or a value outside qint64, and a real negative is also
    // below zero; all of these go to the double checks, where 1.5 fails the whole-number test and
    // -3 fails the sign test.
    if (exact >= 0) {
        if (quint64(exact) > max) return std::nullopt;
        return quint64(exact);
    }
    const double number = value.toDouble();
    // 2^64 is the first double beyond the unsigned 64-bit range.
    if (!std::isfinite(number) || number < 0 || std::trunc(number) != number ||
        number >= 18446744073709551616.0)
        return std::nullopt;
    const auto converted = quint64(number);
    if (converted > max) return std::nullopt;
    return converted;
}

QJsonValue ShortcutJson::number(quint64 value) {
    // A larger value is written as the nearest double instead.
    if (value <= quint64(std::numeric_limits<qint64>::max())) return QJsonValue(qint64(value));
    return QJsonValue(double(value));
}

std::optional<QJsonObject> ShortcutJson::objectFromBytes(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QByteArray ShortcutJson::compactBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace corvantile

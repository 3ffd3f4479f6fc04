#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// The JSON form of the panel's shortcut records: one object of plain numbers,
// without added white space. A member counts only as a JSON number that is a
// whole number from 0 up to the member's limit, so a negative, fractional or
// oversized value makes the whole record unreadable (and its default apply).
class ShortcutJson {
public:
    ShortcutJson() = delete;

    // The member as an unsigned integer, or nothing (missing, not a number,
    // negative, fractional, or above `max`).
    static std::optional<quint64> unsignedMember(const QJsonObject& object, const QString& name,
                                                 quint64 max);
    // A JSON number that holds `value` exactly (an integer up to 2^63 − 1).
    static QJsonValue number(quint64 value);

    // The object of `json`, or nothing when the bytes are no JSON object.
    static std::optional<QJsonObject> objectFromBytes(const QByteArray& json);
    static QByteArray compactBytes(const QJsonObject& object);
};

}  // namespace corvantile

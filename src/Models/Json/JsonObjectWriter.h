#pragma once

#include "Models/Json/JsonCoding.h"
#include "Models/Json/JsonText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace corvantile {

// Builds one JSON object under the wire rules: integers are written as exact
// 64-bit integers, booleans as true and false, and an optional field without a
// value is left out (never written as null).
class JsonObjectWriter {
public:
    JsonObjectWriter& string(const QString& key, const QString& value);
    JsonObjectWriter& int64(const QString& key, qint64 value);
    JsonObjectWriter& boolean(const QString& key, bool value);
    JsonObjectWriter& optionalString(const QString& key, const std::optional<QString>& value);
    JsonObjectWriter& optionalText(const QString& key, const std::optional<JsonText>& value);
    JsonObjectWriter& optionalInt64(const QString& key, const std::optional<qint64>& value);
    JsonObjectWriter& optionalBoolean(const QString& key, const std::optional<bool>& value);

    template <JsonEncodable T>
    JsonObjectWriter& record(const QString& key, const T& value) {
        m_object.insert(key, QJsonObject(value.toJson()));
        return *this;
    }

    template <JsonEncodable T>
    JsonObjectWriter& optionalRecord(const QString& key, const std::optional<T>& value) {
        if (value) record(key, *value);
        return *this;
    }

    // Written also when empty, as [].
    template <JsonEncodable T>
    JsonObjectWriter& array(const QString& key, const QList<T>& values) {
        QJsonArray elements;
        for (const T& value : values) elements.append(QJsonObject(value.toJson()));
        m_object.insert(key, elements);
        return *this;
    }

    QJsonObject object() const { return m_object; }

    // Compact text, no whitespace between tokens.
    static QByteArray compact(const QJsonObject& object);

private:
    QJsonObject m_object;
};

}  // namespace corvantile

#pragma once

#include "Models/Json/JsonCoding.h"
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace corvantile {

// Reads one JSON object field by field under the wire rules shared by every
// record the server and the client exchange:
// - a required key that is absent or null, or of another JSON type, fails;
// - an optional key that is absent or null gives no value; present, it must
//   have its type;
// - integers are exact signed 64-bit values, never read through a double; a
//   number with a fraction, or one outside the range, fails;
// - booleans are only true and false (0 and 1 are numbers, not booleans);
// - keys a record does not read are ignored;
// - a bad nested record or array element fails the whole read.
// Every failure is a JsonDecodingError naming the key path.
class JsonObjectReader {
public:
    // Throws JsonDecodingError when `value` is not an object.
    explicit JsonObjectReader(const QJsonValue& value, QString path = {});

    // The bytes must hold exactly one JSON object.
    static JsonObjectReader parse(const QByteArray& bytes);

    QString string(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    // The same rule, the text left in the document until it is read.
    std::optional<JsonText> optionalText(const QString& key) const;
    qint64 int64(const QString& key) const;
    std::optional<qint64> optionalInt64(const QString& key) const;
    bool boolean(const QString& key) const;
    std::optional<bool> optionalBoolean(const QString& key) const;
    JsonObjectReader object(const QString& key) const;
    std::optional<JsonObjectReader> optionalObject(const QString& key) const;

    template <JsonDecodable T>
    T record(const QString& key) const {
        return decodeNested<T>(requiredValue(key), pathOf(key));
    }

    template <JsonDecodable T>
    std::optional<T> optionalRecord(const QString& key) const {
        const QJsonValue value = m_object.value(key);
        if (isAbsent(value)) return std::nullopt;
        return decodeNested<T>(value, pathOf(key));
    }

    template <JsonDecodable T>
    QList<T> array(const QString& key) const {
        return decodeArray<T>(requiredValue(key), pathOf(key));
    }

    // Absent or null gives no value; an empty array is an empty list.
    template <JsonDecodable T>
    std::optional<QList<T>> optionalArray(const QString& key) const {
        const QJsonValue value = m_object.value(key);
        if (isAbsent(value)) return std::nullopt;
        return decodeArray<T>(value, pathOf(key));
    }

    const QJsonObject& json() const { return m_object; }

    // The value rules on their own, for callers that hold a bare value.
    static qint64 toInt64(const QJsonValue& value, const QString& path);
    static bool toBoolean(const QJsonValue& value, const QString& path);
    static QString toString(const QJsonValue& value, const QString& path);

private:
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }
    QString pathOf(const QString& key) const;
    QJsonValue requiredValue(const QString& key) const;

    // Runs a nested record's reader and puts this object's path in front of
    // the place its failure names.
    template <JsonDecodable T>
    static T decodeNested(const QJsonValue& value, const QString& path) {
        try {
            return T::fromJson(value);
        } catch (const JsonDecodingError& error) {
            throw JsonDecodingError(joinPath(path, error.path()), error.reason());
        }
    }

    template <JsonDecodable T>
    static QList<T> decodeArray(const QJsonValue& value, const QString& path) {
        if (!value.isArray()) throw JsonDecodingError(path, QStringLiteral("expected an array"));
        const QJsonArray elements = value.toArray();
        QList<T> records;
        records.reserve(elements.size());
        for (qsizetype i = 0; i < elements.size(); ++i)
            records.append(decodeNested<T>(elements.at(i), path + QStringLiteral("[%1]").arg(i)));
        return records;
    }

    static QString joinPath(const QString& outer, const QString& inner);

    QJsonObject m_object;
    QString m_path;
};

}  // namespace corvantile

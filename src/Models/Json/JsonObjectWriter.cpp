/*
 * Builds one JSON object through chained setters, each inserting one key into m_object and
 * returning the writer. Optional setters insert nothing when empty, so JsonObjectReader reads
 * those keys back as absent.
 */
#include "Models/Json/JsonObjectWriter.h"

#include <QJsonDocument>

namespace corvantile {

JsonObjectWriter& JsonObjectWriter::string(const QString& key, const QString& value) {
    // Inserting an existing key replaces its value, so the last call for a key wins.
    m_object.insert(key, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::int64(const QString& key, qint64 value) {
    // QJsonValue(qint64) keeps the integer exact when it is written out.
    m_object.insert(key, QJsonValue(value));
    return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(const QString& key, bool value) {
    m_object.insert(key, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalString(const QString& key,
                                                   const std::optional<QString>& value) {
    if (value) string(key, *value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalText(const QString& key,
                                                 const std::optional<JsonText>& value) {
    // The stored QJsonValue is inserted as it is, without first making a QString of it.
    if (value) m_object.insert(key, value->json());
    return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalInt64(const QString& key,
                                                  const std::optional<qint64>& value) {
    if (value) int64(key, *value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalBoolean(const QString& key,
                                                    const std::optional<bool>& value) {
    if (value) boolean(key, *value);
    return *this;
}

QByteArray JsonObjectWriter::compact(const QJsonObject& object) {
    // Static and tied to no writer; pass object() to it to serialize what was built.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace corvantile

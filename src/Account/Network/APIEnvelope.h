#pragma once

#include "Models/Json/JsonCoding.h"
#include "Models/Json/JsonObjectReader.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvantile {

// Every answer of the server: {"code", "message", "data"?, "trace_id"?}. A
// "data" that is absent or null reads as none; a present one that does not
// read as T fails the whole envelope.
template <JsonDecodable T>
struct APIEnvelope {
    qint64 code = 0;
    QString message;
    std::optional<T> data;
    std::optional<QString> traceId;

    // Throws JsonDecodingError.
    static APIEnvelope decode(const QByteArray& body) {
        return read(JsonObjectReader::parse(body));
    }

    static APIEnvelope fromJson(const QJsonValue& value) { return read(JsonObjectReader(value)); }

    // From a parsed answer, which no longer needs the bytes it was read from.
    static APIEnvelope read(const JsonObjectReader& reader) {
        APIEnvelope envelope;
        envelope.code = reader.int64(QStringLiteral("code"));
        envelope.message = reader.string(QStringLiteral("message"));
        envelope.data = reader.optionalRecord<T>(QStringLiteral("data"));
        envelope.traceId = reader.optionalString(QStringLiteral("trace_id"));
        return envelope;
    }
};

}  // namespace corvantile

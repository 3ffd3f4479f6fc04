/*
 * Turns one frame of the realtime channel into a RealtimeEnvelope: decode parses the bytes as a
 * JSON object, and fromJson reads its keys through JsonObjectReader, which throws on a wrong
 * shape.
 */
#include "Account/Realtime/RealtimeEnvelope.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

RealtimeEnvelope RealtimeEnvelope::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    return RealtimeEnvelope{
        .type = reader.string(QStringLiteral("type")),
        .eventId = reader.optionalString(QStringLiteral("event_id")),
        .serverTime = reader.int64(QStringLiteral("server_time")),
        .data = reader.optionalRecord<RealtimeEventData>(QStringLiteral("data")),
    };
}

RealtimeEnvelope RealtimeEnvelope::decode(const QByteArray& frame) {
    // The parsed object goes back into a QJsonValue so that fromJson applies its checks to it.
    return fromJson(QJsonValue(JsonObjectReader::parse(frame).json()));
}

}  // namespace corvantile

/*
 * Reads the payload of a realtime event from JSON into one RealtimeEventData, one optional field
 * per known key.
 */
#include "Account/Realtime/RealtimeEventData.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

RealtimeEventData RealtimeEventData::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    // The payload's own "type" key goes to notificationType, apart from the envelope's event type.
    // Every field is read even when nothing acts on it, so a wrong JSON type in any key makes the
    // reader throw.
    return RealtimeEventData{
        .userId = reader.optionalString(QStringLiteral("user_id")),
        .deviceId = reader.optionalString(QStringLiteral("device_id")),
        .heartbeatIntervalSeconds =
            reader.optionalInt64(QStringLiteral("heartbeat_interval_seconds")),
        .clientTime = reader.optionalInt64(QStringLiteral("client_time")),
        .reason = reader.optionalString(QStringLiteral("reason")),
        .message = reader.optionalString(QStringLiteral("message")),
        .notificationType = reader.optionalString(QStringLiteral("type")),
        .title = reader.optionalString(QStringLiteral("title")),
        .body = reader.optionalString(QStringLiteral("body")),
        .link = reader.optionalString(QStringLiteral("link")),
        .version = reader.optionalString(QStringLiteral("version")),
    };
}

}  // namespace corvantile

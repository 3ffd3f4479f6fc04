#pragma once

#include "Account/Realtime/RealtimeEventData.h"
#include "Account/Realtime/RealtimeEventType.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One frame of the server on the realtime channel. Only ever decoded.
struct RealtimeEnvelope {
    // As received; eventType() resolves it.
    QString type;
    std::optional<QString> eventId;
    // The server's time stamp, milliseconds since 1970.
    qint64 serverTime = 0;
    std::optional<RealtimeEventData> data;

    // Throws JsonDecodingError for anything but an object with a string
    // "type" and an exact 64-bit "server_time", or for a wrong type in any
    // other known key, at either level.
    static RealtimeEnvelope fromJson(const QJsonValue& value);
    // The bytes of one frame (a text frame's UTF-8 or a binary payload).
    static RealtimeEnvelope decode(const QByteArray& frame);

    // Nothing for a type the client does not know (not a decoding failure).
    std::optional<RealtimeEventType> eventType() const {
        return realtimeEventTypeFromRawValue(type);
    }

    bool operator==(const RealtimeEnvelope& other) const = default;
};

}  // namespace corvantile

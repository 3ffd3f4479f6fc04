#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// The payload of a realtime event. Every field may be missing; the ones the
// client does not act on are still read, so a wrong JSON type anywhere
// rejects the whole frame.
struct RealtimeEventData {
    std::optional<QString> userId;
    std::optional<QString> deviceId;
    std::optional<qint64> heartbeatIntervalSeconds;
    std::optional<qint64> clientTime;
    std::optional<QString> reason;
    std::optional<QString> message;
    // The kind of a user notice ("type" inside the data), not the event type.
    std::optional<QString> notificationType;
    std::optional<QString> title;
    std::optional<QString> body;
    std::optional<QString> link;
    std::optional<QString> version;

    // Throws JsonDecodingError.
    static RealtimeEventData fromJson(const QJsonValue& value);
    bool operator==(const RealtimeEventData& other) const = default;
};

}  // namespace corvantile

#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// The event types the server sends on the realtime channel. A type string
// matches only exactly (letter case included); any other string has no type.
enum class RealtimeEventType {
    hello,
    pong,
    error,
    accountBanned,
    accountCancelled,
    deviceKicked,
    forceLogout,
    notification,
};

// Exact match of a wire text; nothing for any other text.
std::optional<RealtimeEventType> realtimeEventTypeFromRawValue(const QString& raw);

}  // namespace corvantile

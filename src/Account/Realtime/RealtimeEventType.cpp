/*
 * Maps the wire text of an event type to RealtimeEventType by a linear search over a fixed table
 * of eight pairs.
 */
#include "Account/Realtime/RealtimeEventType.h"

#include <array>
#include <utility>

namespace corvantile {

namespace {

const std::array<std::pair<RealtimeEventType, QString>, 8>& rawValues() {
    // A function-local static: built once, on the first lookup, and shared by every later one.
    static const std::array<std::pair<RealtimeEventType, QString>, 8> values{{
        {RealtimeEventType::hello, QStringLiteral("hello")},
        {RealtimeEventType::pong, QStringLiteral("pong")},
        {RealtimeEventType::error, QStringLiteral("error")},
        {RealtimeEventType::accountBanned, QStringLiteral("account_banned")},
        {RealtimeEventType::accountCancelled, QStringLiteral("account_cancelled")},
        {RealtimeEventType::deviceKicked, QStringLiteral("device_kicked")},
        {RealtimeEventType::forceLogout, QStringLiteral("force_logout")},
        {RealtimeEventType::notification, QStringLiteral("notification")},
    }};
    return values;
}

}  // namespace

std::optional<RealtimeEventType> realtimeEventTypeFromRawValue(const QString& raw) {
    // QString equality is exact, so "Hello" or "hello " matches no entry and the lookup falls
    // through to nullopt.
    for (const auto& [value, text] : rawValues())
        if (text == raw) return value;
    return std::nullopt;
}

}  // namespace corvantile

/*
 * Converts logout reasons to and from their case names through one table, and picks the reason
 * that ends a session after a refused token refresh.
 */
#include "Account/Auth/LogoutReason.h"

#include <array>
#include <utility>

namespace corvantile {

namespace {

// Both conversions scan this table linearly, so an enumerator without a row here gets an empty raw
// value and cannot be parsed back.
constexpr std::array<std::pair<LogoutReason, const char*>, 6> kRawValues{{
    {LogoutReason::userInitiated, "userInitiated"},
    {LogoutReason::tokenInvalid, "tokenInvalid"},
    {LogoutReason::deviceRevoked, "deviceRevoked"},
    {LogoutReason::accountDisabled, "accountDisabled"},
    {LogoutReason::refreshFailed, "refreshFailed"},
    {LogoutReason::bootstrapMissing, "bootstrapMissing"},
}};

}  // namespace

QString logoutReasonRawValue(LogoutReason reason) {
    for (const auto& [value, raw] : kRawValues)
        if (value == reason) return QString::fromLatin1(raw);
    // A value missing from the table gives an empty string.
    return {};
}

std::optional<LogoutReason> logoutReasonFromRawValue(const QString& raw) {
    // The match is exact and case-sensitive: "TokenInvalid" and " tokenInvalid" both give nothing.
    for (const auto& [value, text] : kRawValues)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

LogoutReason logoutReasonForRefusal(AuthErrorCode code) {
    switch (code) {
        case AuthErrorCode::accountDisabled:
            return LogoutReason::accountDisabled;
        case AuthErrorCode::refreshRevoked:
        case AuthErrorCode::refreshExpired:
        case AuthErrorCode::jwtInvalid:
        case AuthErrorCode::unauthenticated:
            return LogoutReason::tokenInvalid;
        case AuthErrorCode::deviceRevoked:
            return LogoutReason::deviceRevoked;
        // Every code not listed above, including codes that do not end a session, maps here.
        default:
            return LogoutReason::refreshFailed;
    }
}

}  // namespace corvantile

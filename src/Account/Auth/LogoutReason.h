#pragma once

#include "Account/Network/AuthErrorCode.h"

#include <QString>

#include <optional>

namespace corvantile {

// Why a session ended; its raw value travels as the "reason" of userDidLogout.
enum class LogoutReason {
    userInitiated,
    tokenInvalid,
    deviceRevoked,
    accountDisabled,
    refreshFailed,
    bootstrapMissing,
};

// The case name ("userInitiated", "tokenInvalid", ...).
QString logoutReasonRawValue(LogoutReason reason);
// Exact match of a raw value; nothing for any other text.
std::optional<LogoutReason> logoutReasonFromRawValue(const QString& raw);
// Why a refused refresh ends the session: 20009 accountDisabled; 20010,
// 20011, 20015 and 40100 tokenInvalid; 20013 deviceRevoked; anything else
// refreshFailed.
LogoutReason logoutReasonForRefusal(AuthErrorCode code);

}  // namespace corvantile

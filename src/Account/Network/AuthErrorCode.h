#pragma once

#include <QtGlobal>

#include <optional>

namespace corvantile {

// The server's result codes that the client knows by name.
enum class AuthErrorCode : qint64 {
    emailTaken = 20001,
    badCredential = 20002,
    codeThrottled = 20003,
    codeDailyLimit = 20004,
    loginLockout15Min = 20005,
    codeInvalid = 20007,
    passwordWeak = 20008,
    accountDisabled = 20009,
    refreshRevoked = 20010,
    refreshExpired = 20011,
    cancelNotConfirmed = 20012,
    deviceRevoked = 20013,
    deviceIdMissing = 20014,
    jwtInvalid = 20015,
    accessExpired = 20016,
    paramInvalid = 40000,
    clientMetaInvalid = 40001,
    unauthenticated = 40100,
    forbidden = 40300,
    rateLimited = 42900,
    serverError = 50000,
};

// The case for a raw code; none for any number not listed (0 included).
std::optional<AuthErrorCode> authErrorCodeFromRaw(qint64 raw);

}  // namespace corvantile

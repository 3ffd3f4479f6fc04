/*
 * Turns server lifetimes into on-device expiry times with saturating arithmetic, and builds a
 * session from a sign-in answer.
 */
#include "Account/Auth/IssuedSession.h"

#include "Account/Network/LoginResponseDTO.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <limits>

namespace corvantile {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    // On overflow the sum is clamped toward the sign of b: the largest time when adding, the
    // smallest when subtracting.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? kMax : kMin;
}

}  // namespace

qint64 IssuedSession::expiresAt(qint64 nowMs, qint64 lifetimeSeconds) {
    const qint64 seconds = std::max<qint64>(0, lifetimeSeconds);
    // With now 1,000,000 ms and a lifetime of 3600 s: 1,000,000 + 3,600,000 − 60,000 = 4,540,000.
    // A negative lifetime becomes 0, giving now − 60,000, already expired.
    const qint64 lifetimeMs = seconds > kMax / 1000 ? kMax : seconds * 1000;
    return saturatingAdd(saturatingAdd(nowMs, lifetimeMs), -safetyMarginMs);
}

AuthCredentials IssuedSession::credentials(const LoginResponseDTO& answer, const QString& deviceId,
                                           const Clock& clock) {
    AuthCredentials credentials;
    credentials.userId = answer.user.userId;
    credentials.email = answer.user.email;
    credentials.accessToken = answer.accessToken;
    credentials.refreshToken = answer.refreshToken;
    // The clock is read once per expiry, so the two expiries may rest on slightly different times.
    credentials.accessExpiresAt = expiresAt(clock.nowMs(), answer.accessExpiresIn);
    credentials.refreshExpiresAt = expiresAt(clock.nowMs(), answer.refreshExpiresIn);
    credentials.deviceId = deviceId;
    return credentials;
}

}  // namespace corvantile

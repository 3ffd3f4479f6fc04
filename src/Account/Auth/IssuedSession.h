#pragma once

#include "Account/Auth/AuthCredentials.h"

#include <QString>

namespace corvantile {

class Clock;
struct LoginResponseDTO;

// Turns the server's sign-in or refresh answer into the session kept on the
// device. Each expiry is kept a minute earlier than the server's, so that a
// token is renewed before the server stops taking it.
class IssuedSession {
public:
    IssuedSession() = delete;

    static constexpr qint64 safetyMarginMs = 60'000;

    // nowMs + max(0, lifetimeSeconds) × 1000 − 60000. Lifetimes too large for
    // milliseconds since 1970 end at the largest time instead of wrapping
    // around into the past.
    static qint64 expiresAt(qint64 nowMs, qint64 lifetimeSeconds);

    // User id and e-mail from the answer's user, both tokens, both expiries
    // (the clock read afresh for each) and the given device id.
    static AuthCredentials credentials(const LoginResponseDTO& answer, const QString& deviceId,
                                       const Clock& clock);
};

}  // namespace corvantile

#pragma once

#include <QJsonObject>
#include <QString>

namespace corvantile {

class Clock;

// One signed-in session. Stored between launches as a JSON object whose keys
// are the field names ("userId", "email", "accessToken", "refreshToken",
// "accessExpiresAt", "refreshExpiresAt", "deviceId"), every key required.
struct AuthCredentials {
    QString userId;
    QString email;
    QString accessToken;
    QString refreshToken;
    qint64 accessExpiresAt = 0;   // milliseconds since 1970
    qint64 refreshExpiresAt = 0;  // milliseconds since 1970
    QString deviceId;             // sent as "X-Device-Id"

    // True once the refresh token's life has ended (at its last millisecond
    // too).
    bool isRefreshExpired(const Clock& clock) const;

    QJsonObject toJson() const;
    // Throws JsonDecodingError when a key is missing or of the wrong type.
    static AuthCredentials fromJson(const QJsonValue& value);

    bool operator==(const AuthCredentials& other) const = default;
};

}  // namespace corvantile

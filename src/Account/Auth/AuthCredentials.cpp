/*
 * Converts a session to and from its stored JSON form using the same seven keys in both
 * directions, and tests refresh-token expiry against an injected clock.
 */
#include "Account/Auth/AuthCredentials.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Platform/Clock.h"

namespace corvantile {

bool AuthCredentials::isRefreshExpired(const Clock& clock) const {
    // The <= makes the boundary count as expired: with refreshExpiresAt 1000 and nowMs 1000 the
    // result is true. A zero expiry counts as expired for any nowMs of zero or more.
    return refreshExpiresAt <= clock.nowMs();
}

QJsonObject AuthCredentials::toJson() const {
    return JsonObjectWriter()
        .string(QStringLiteral("userId"), userId)
        .string(QStringLiteral("email"), email)
        .string(QStringLiteral("accessToken"), accessToken)
        .string(QStringLiteral("refreshToken"), refreshToken)
        .int64(QStringLiteral("accessExpiresAt"), accessExpiresAt)
        .int64(QStringLiteral("refreshExpiresAt"), refreshExpiresAt)
        .string(QStringLiteral("deviceId"), deviceId)
        .object();
}

AuthCredentials AuthCredentials::fromJson(const QJsonValue& value) {
    // The designated initializers must follow the struct's declaration order, which the language
    // requires, so a new field must be added here in the same position.
    const JsonObjectReader reader(value);
    return AuthCredentials{
        .userId = reader.string(QStringLiteral("userId")),
        .email = reader.string(QStringLiteral("email")),
        .accessToken = reader.string(QStringLiteral("accessToken")),
        .refreshToken = reader.string(QStringLiteral("refreshToken")),
        .accessExpiresAt = reader.int64(QStringLiteral("accessExpiresAt")),
        .refreshExpiresAt = reader.int64(QStringLiteral("refreshExpiresAt")),
        .deviceId = reader.string(QStringLiteral("deviceId")),
    };
}

}  // namespace corvantile

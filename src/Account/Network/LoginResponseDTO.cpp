/*
 * Decodes the sign-in or refresh answer with JsonObjectReader. It reads the two token strings,
 * both lifetimes as 64-bit integers, and the nested "user" object as a UserBriefDTO.
 */
#include "Account/Network/LoginResponseDTO.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

LoginResponseDTO LoginResponseDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    return LoginResponseDTO{
        .accessToken = reader.string(QStringLiteral("access_token")),
        .refreshToken = reader.string(QStringLiteral("refresh_token")),
        .accessExpiresIn = reader.int64(QStringLiteral("access_expires_in")),
        .refreshExpiresIn = reader.int64(QStringLiteral("refresh_expires_in")),
        .user = reader.record<UserBriefDTO>(QStringLiteral("user")),
    };
}

}  // namespace corvantile

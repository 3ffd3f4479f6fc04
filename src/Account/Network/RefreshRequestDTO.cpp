/*
 * Serializes the refresh body as a one-key JSON object holding the refresh token.
 */
#include "Account/Network/RefreshRequestDTO.h"

#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

QJsonObject RefreshRequestDTO::toJson() const {
    return JsonObjectWriter().string(QStringLiteral("refresh_token"), refreshToken).object();
}

}  // namespace corvantile

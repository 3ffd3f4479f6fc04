/*
 * Decodes the sign-out answer, reading only its "revoked_count" field as a 64-bit integer.
 */
#include "Account/Network/LogoutResponseDTO.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

LogoutResponseDTO LogoutResponseDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    return LogoutResponseDTO{.revokedCount = reader.int64(QStringLiteral("revoked_count"))};
}

}  // namespace corvantile

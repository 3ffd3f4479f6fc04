/*
 * Decodes the account brief nested in a sign-in or refresh answer, reading its "user_id" and
 * "email" strings through JsonObjectReader.
 */
#include "Account/Network/UserBriefDTO.h"

#include "Models/Json/JsonObjectReader.h"

namespace corvantile {

UserBriefDTO UserBriefDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader reader(value);
    return UserBriefDTO{
        .userId = reader.string(QStringLiteral("user_id")),
        .email = reader.string(QStringLiteral("email")),
    };
}

}  // namespace corvantile

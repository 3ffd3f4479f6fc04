/*
 * Serializes the sign-in body with JsonObjectWriter: the chained calls add the five keys one by
 * one, and object() returns the finished JSON object.
 */
#include "Account/Network/LoginRequestDTO.h"

#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

QJsonObject LoginRequestDTO::toJson() const {
    return JsonObjectWriter()
        .string(QStringLiteral("email"), email)
        .string(QStringLiteral("password"), password)
        .string(QStringLiteral("device_id"), deviceId)
        .string(QStringLiteral("device_os"), deviceOs)
        .string(QStringLiteral("device_name"), deviceName)
        .object();
}

}  // namespace corvantile

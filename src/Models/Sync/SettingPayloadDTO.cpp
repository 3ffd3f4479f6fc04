/*
 * Converts one server-held setting between JSON and SettingPayloadDTO. Every key is read and
 * written with the required accessors except last_modified_device_id, which uses optionalString in
 * both directions.
 */
#include "Models/Sync/SettingPayloadDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// value is read with r.string, although SettingRow stores it as optional text. A missing value is
// therefore not mapped to an absent one here.
SettingPayloadDTO SettingPayloadDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return SettingPayloadDTO{
        .key = r.string(QStringLiteral("key")),
        .value = r.string(QStringLiteral("value")),
        .lastModifiedDeviceId = r.optionalString(QStringLiteral("last_modified_device_id")),
        .lastModifiedAt = r.int64(QStringLiteral("last_modified_at")),
        .isDeleted = r.boolean(QStringLiteral("is_deleted")),
        .version = r.int64(QStringLiteral("version")),
    };
}

// The optional device id goes through optionalString, so an absent id is handled by the writer
// rather than forced to a string.
QJsonObject SettingPayloadDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("key"), key)
        .string(QStringLiteral("value"), value)
        .optionalString(QStringLiteral("last_modified_device_id"), lastModifiedDeviceId)
        .int64(QStringLiteral("last_modified_at"), lastModifiedAt)
        .boolean(QStringLiteral("is_deleted"), isDeleted)
        .int64(QStringLiteral("version"), version);
    return w.object();
}

}  // namespace corvantile

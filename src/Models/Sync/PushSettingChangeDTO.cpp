/*
 * Converts one outgoing setting change between JSON and PushSettingChangeDTO. Both directions
 * handle the same six keys with non-optional readers and writers, so no key here is conditionally
 * left out.
 */
#include "Models/Sync/PushSettingChangeDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

// Unlike SettingPayloadDTO, there is no "version" key, and last_modified_device_id is read as a
// required string rather than with optionalString.
PushSettingChangeDTO PushSettingChangeDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return PushSettingChangeDTO{
        .clientOpId = r.string(QStringLiteral("client_op_id")),
        .key = r.string(QStringLiteral("key")),
        .value = r.string(QStringLiteral("value")),
        .lastModifiedDeviceId = r.string(QStringLiteral("last_modified_device_id")),
        .lastModifiedAt = r.int64(QStringLiteral("last_modified_at")),
        .isDeleted = r.boolean(QStringLiteral("is_deleted")),
    };
}

// The key order matches fromJson. client_op_id comes first, the field by which this change is
// identified.
QJsonObject PushSettingChangeDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("client_op_id"), clientOpId)
        .string(QStringLiteral("key"), key)
        .string(QStringLiteral("value"), value)
        .string(QStringLiteral("last_modified_device_id"), lastModifiedDeviceId)
        .int64(QStringLiteral("last_modified_at"), lastModifiedAt)
        .boolean(QStringLiteral("is_deleted"), isDeleted);
    return w.object();
}

}  // namespace corvantile

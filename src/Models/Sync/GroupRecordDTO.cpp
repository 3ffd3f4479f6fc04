#include "Models/Sync/GroupRecordDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

GroupRecordDTO GroupRecordDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return GroupRecordDTO{
        .groupId = r.string(QStringLiteral("group_id")),
        .name = r.string(QStringLiteral("name")),
        .colorHex = r.optionalString(QStringLiteral("color_hex")),
        .sortOrder = r.int64(QStringLiteral("sort_order")),
        .isSystem = r.boolean(QStringLiteral("is_system")),
        .lastModifiedDeviceId = r.optionalString(QStringLiteral("last_modified_device_id")),
        .lastModifiedAt = r.int64(QStringLiteral("last_modified_at")),
        .isDeleted = r.boolean(QStringLiteral("is_deleted")),
        .deletedAt = r.optionalInt64(QStringLiteral("deleted_at")),
        .version = r.int64(QStringLiteral("version")),
    };
}

QJsonObject GroupRecordDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("group_id"), groupId)
        .string(QStringLiteral("name"), name)
        .optionalString(QStringLiteral("color_hex"), colorHex)
        .int64(QStringLiteral("sort_order"), sortOrder)
        .boolean(QStringLiteral("is_system"), isSystem)
        .optionalString(QStringLiteral("last_modified_device_id"), lastModifiedDeviceId)
        .int64(QStringLiteral("last_modified_at"), lastModifiedAt)
        .boolean(QStringLiteral("is_deleted"), isDeleted)
        .optionalInt64(QStringLiteral("deleted_at"), deletedAt)
        .int64(QStringLiteral("version"), version);
    return w.object();
}

}  // namespace corvantile

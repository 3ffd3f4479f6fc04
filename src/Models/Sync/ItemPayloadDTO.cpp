#include "Models/Sync/ItemPayloadDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

namespace corvantile {

ItemPayloadDTO ItemPayloadDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return ItemPayloadDTO{
        .clientOpId = r.string(QStringLiteral("client_op_id")),
        .itemId = r.string(QStringLiteral("item_id")),
        .groupId = r.string(QStringLiteral("group_id")),
        .contentType = r.string(QStringLiteral("content_type")),
        .textContent = r.optionalString(QStringLiteral("text_content")),
        .thumbnailB64 = r.optionalString(QStringLiteral("thumbnail_b64")),
        .sourceFileName = r.optionalString(QStringLiteral("source_file_name")),
        .sourceAppBundleId = r.optionalString(QStringLiteral("source_app_bundle_id")),
        .visibilityType = r.int64(QStringLiteral("visibility_type")),
        .sortOrder = r.int64(QStringLiteral("sort_order")),
        .createdDeviceOs = r.optionalString(QStringLiteral("created_device_os")),
        .createdDeviceId = r.optionalString(QStringLiteral("created_device_id")),
        .lastModifiedDeviceOs = r.optionalString(QStringLiteral("last_modified_device_os")),
        .lastModifiedDeviceId = r.string(QStringLiteral("last_modified_device_id")),
        .lastModifiedAt = r.int64(QStringLiteral("last_modified_at")),
        .isDeleted = r.boolean(QStringLiteral("is_deleted")),
        .deletedAt = r.optionalInt64(QStringLiteral("deleted_at")),
    };
}

QJsonObject ItemPayloadDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("client_op_id"), clientOpId)
        .string(QStringLiteral("item_id"), itemId)
        .string(QStringLiteral("group_id"), groupId)
        .string(QStringLiteral("content_type"), contentType)
        .optionalString(QStringLiteral("text_content"), textContent)
        .optionalString(QStringLiteral("thumbnail_b64"), thumbnailB64)
        .optionalString(QStringLiteral("source_file_name"), sourceFileName)
        .optionalString(QStringLiteral("source_app_bundle_id"), sourceAppBundleId)
        .int64(QStringLiteral("visibility_type"), visibilityType)
        .int64(QStringLiteral("sort_order"), sortOrder)
        .optionalString(QStringLiteral("created_device_os"), createdDeviceOs)
        .optionalString(QStringLiteral("created_device_id"), createdDeviceId)
        .optionalString(QStringLiteral("last_modified_device_os"), lastModifiedDeviceOs)
        .string(QStringLiteral("last_modified_device_id"), lastModifiedDeviceId)
        .int64(QStringLiteral("last_modified_at"), lastModifiedAt)
        .boolean(QStringLiteral("is_deleted"), isDeleted)
        .optionalInt64(QStringLiteral("deleted_at"), deletedAt);
    return w.object();
}

}  // namespace corvantile

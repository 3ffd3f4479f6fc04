#include "Models/Sync/ItemRecordDTO.h"

#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Models/Sync/SyncWireFormat.h"

namespace corvantile {

ItemRecordDTO ItemRecordDTO::fromJson(const QJsonValue& value) {
    const JsonObjectReader r(value);
    return ItemRecordDTO{
        .itemId = r.string(QStringLiteral("item_id")),
        .userId = r.string(QStringLiteral("user_id")),
        .groupId = r.string(QStringLiteral("group_id")),
        .contentType = r.string(QStringLiteral("content_type")),
        .textContent = r.optionalString(QStringLiteral("text_content")),
        .thumbnailB64 = r.optionalText(QStringLiteral("thumbnail_b64")),
        .imageBlobMeta = r.optionalRecord<BlobMetaDTO>(QStringLiteral("image_blob_meta")),
        .blobUrl = r.optionalString(QStringLiteral("blob_url")),
        .sourceFileName = r.optionalString(QStringLiteral("source_file_name")),
        .sourceAppBundleId = r.optionalString(QStringLiteral("source_app_bundle_id")),
        .visibilityType = r.int64(QStringLiteral("visibility_type")),
        .sortOrder = r.int64(QStringLiteral("sort_order")),
        .createdDeviceOs = r.optionalString(QStringLiteral("created_device_os")),
        .createdDeviceId = r.optionalString(QStringLiteral("created_device_id")),
        .lastModifiedDeviceOs = r.optionalString(QStringLiteral("last_modified_device_os")),
        .lastModifiedDeviceId = r.optionalString(QStringLiteral("last_modified_device_id")),
        .lastModifiedAt = r.int64(QStringLiteral("last_modified_at")),
        .isDeleted = r.boolean(QStringLiteral("is_deleted")),
        .deletedAt = r.optionalInt64(QStringLiteral("deleted_at")),
        .version = r.int64(QStringLiteral("version")),
    };
}

QJsonObject ItemRecordDTO::toJson() const {
    JsonObjectWriter w;
    w.string(QStringLiteral("item_id"), itemId)
        .string(QStringLiteral("user_id"), userId)
        .string(QStringLiteral("group_id"), groupId)
        .string(QStringLiteral("content_type"), contentType)
        .optionalString(QStringLiteral("text_content"), textContent)
        .optionalText(QStringLiteral("thumbnail_b64"), thumbnailB64)
        .optionalRecord(QStringLiteral("image_blob_meta"), imageBlobMeta)
        .optionalString(QStringLiteral("blob_url"), blobUrl)
        .optionalString(QStringLiteral("source_file_name"), sourceFileName)
        .optionalString(QStringLiteral("source_app_bundle_id"), sourceAppBundleId)
        .int64(QStringLiteral("visibility_type"), visibilityType)
        .int64(QStringLiteral("sort_order"), sortOrder)
        .optionalString(QStringLiteral("created_device_os"), createdDeviceOs)
        .optionalString(QStringLiteral("created_device_id"), createdDeviceId)
        .optionalString(QStringLiteral("last_modified_device_os"), lastModifiedDeviceOs)
        .optionalString(QStringLiteral("last_modified_device_id"), lastModifiedDeviceId)
        .int64(QStringLiteral("last_modified_at"), lastModifiedAt)
        .boolean(QStringLiteral("is_deleted"), isDeleted)
        .optionalInt64(QStringLiteral("deleted_at"), deletedAt)
        .int64(QStringLiteral("version"), version);
    return w.object();
}

ClipboardItem ItemRecordDTO::toLocalItem(const QString& localUserId) const {
    ClipboardItem item;
    item.id = itemId;
    item.userId = localUserId;
    item.contentType =
        contentType == QStringLiteral("image") ? ContentType::image : ContentType::text;
    item.textContent = textContent;
    if (thumbnailB64) item.thumbnailData = decodeBase64Strict(thumbnailB64->toString());
    item.visibilityType = visibilityFromWire(visibilityType);
    item.groupId = groupId;
    item.sortOrder = sortOrder;
    item.sourceFileName = sourceFileName;
    item.sourceAppBundleId = sourceAppBundleId;
    if (imageBlobMeta) {
        item.originalImageWidth = imageBlobMeta->originalImageWidth;
        item.originalImageHeight = imageBlobMeta->originalImageHeight;
        item.originalImageByteCount =
            imageBlobMeta->originalImageByteCount.value_or(imageBlobMeta->size);
        item.blobSize = imageBlobMeta->size;
        item.blobSha256 = imageBlobMeta->sha256;
    }
    item.createdDeviceOS = createdDeviceOs;
    item.createdDeviceId = createdDeviceId;
    item.lastModifiedDeviceOS = lastModifiedDeviceOs;
    item.lastModifiedDeviceId = lastModifiedDeviceId;
    item.createdAt = lastModifiedAt;
    item.lastModifiedAt = lastModifiedAt;
    item.dirty = 0;
    item.isDeleted = isDeleted ? 1 : 0;
    item.deletedAt = deletedAt;
    item.remoteVersion = version;
    item.blobStatus = QStringLiteral("none");
    item.blobUrl = blobUrl;
    return item;
}

}  // namespace corvantile

#include "Models/Sync/ItemRecordDTO.h"

#include "Models/Sync/SyncWireFields.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Models/ThumbnailBounds.h"

namespace corvantile {

namespace {

const auto& fields() {
    static const auto table = std::tuple_cat(
        std::tuple{jsonField(QStringLiteral("item_id"), &ItemRecordDTO::itemId),
                   jsonField(QStringLiteral("user_id"), &ItemRecordDTO::userId)},
        itemContentWireFields<ItemRecordDTO>(),
        std::tuple{jsonField(QStringLiteral("image_blob_meta"), &ItemRecordDTO::imageBlobMeta),
                   jsonField(QStringLiteral("blob_url"), &ItemRecordDTO::blobUrl)},
        itemStateWireFields<ItemRecordDTO>(),
        std::tuple{jsonField(QStringLiteral("version"), &ItemRecordDTO::version)});
    return table;
}

// The thumbnail of a pulled item, when it is one: valid Base64 of a picture
// within the thumbnail bounds. Another device's thumbnail is decoded for
// every card that shows it, so one that is larger (a few kilobytes of PNG can
// declare thousands of pixels a side) is dropped, and the card shows what it
// shows for an item without one.
std::optional<QByteArray> acceptedThumbnail(const JsonText& base64) {
    // Base64 of maxBytes takes at most this many characters: longer text is
    // not even decoded.
    constexpr qsizetype maxText = (ThumbnailBounds::maxBytes + 2) / 3 * 4;
    const QString text = base64.toString();
    if (text.size() > maxText) return std::nullopt;
    std::optional<QByteArray> bytes = decodeBase64Strict(text);
    if (!bytes || !ThumbnailBounds::holds(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

ItemRecordDTO ItemRecordDTO::fromJson(const QJsonValue& value) {
    return readJsonFields(value, fields());
}

QJsonObject ItemRecordDTO::toJson() const {
    return writeJsonFields(*this, fields());
}

ClipboardItem ItemRecordDTO::toLocalItem(const QString& localUserId) const {
    ClipboardItem item;
    item.id = itemId;
    item.userId = localUserId;
    item.contentType =
        contentType == QStringLiteral("image") ? ContentType::image : ContentType::text;
    item.textContent = textContent;
    if (thumbnailB64) item.thumbnailData = acceptedThumbnail(*thumbnailB64);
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

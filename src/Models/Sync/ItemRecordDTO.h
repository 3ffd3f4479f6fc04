#pragma once

#include "Models/ClipboardItem.h"
#include "Models/Json/JsonText.h"
#include "Models/Sync/BlobMetaDTO.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvantile {

// One item as the server holds it: a row of an item pull page, or the
// server's copy in a conflict acknowledgement.
struct ItemRecordDTO {
    QString itemId;
    QString userId;
    QString groupId;
    QString contentType;
    std::optional<QString> textContent;
    // Left in the parsed page until the item is made (see JsonText).
    std::optional<JsonText> thumbnailB64;
    std::optional<BlobMetaDTO> imageBlobMeta;
    std::optional<QString> blobUrl;
    std::optional<QString> sourceFileName;
    std::optional<QString> sourceAppBundleId;
    qint64 visibilityType = 0;
    qint64 sortOrder = 0;
    std::optional<QString> createdDeviceOs;
    std::optional<QString> createdDeviceId;
    std::optional<QString> lastModifiedDeviceOs;
    std::optional<QString> lastModifiedDeviceId;
    qint64 lastModifiedAt = 0;
    bool isDeleted = false;
    std::optional<qint64> deletedAt;
    qint64 version = 0;

    static ItemRecordDTO fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // The local item for the signed-in `userId` (the record's own user id is
    // not used): clean, created at its last change, blob status "none", no
    // image bytes, and a thumbnail only when it is valid Base64 of a picture
    // within ThumbnailBounds. The duplicate key is left for the store, which
    // computes it under this device's key when it applies the item.
    ClipboardItem toLocalItem(const QString& userId) const;
};

}  // namespace corvantile

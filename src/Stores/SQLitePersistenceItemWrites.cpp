#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/SQLitePersistenceRows.h"

#include <algorithm>
#include <exception>

namespace corvantile {

namespace {

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

void postLocalClipboardDidChange() {
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
}

bool rowExists(db::Connection& c, const QString& id) {
    return c.cached(QStringLiteral("SELECT 1 FROM clipboard_items WHERE id = ?"))
        .bind({id})
        .fetchOne()
        .has_value();
}

}  // namespace

ClipboardItem SQLitePersistence::offloadingImageToDisk(const ClipboardItem& sealedItem) const {
    if (sealedItem.contentType != ContentType::image || !sealedItem.imageData) return sealedItem;
    ClipboardItem result = sealedItem;
    if (result.blobStatus == QStringLiteral("none")) result.blobStatus = QStringLiteral("local");
    try {
        localBlobs.store(result.userId, result.id, *result.imageData);
        result.imageData.reset();
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("SQLitePersistence.offloadingImageToDisk: store failed id=") +
                       result.id + QStringLiteral(" — ") + describe(error) +
                       QStringLiteral("; 回落内联存储"));
    }
    return result;
}

void SQLitePersistence::insertItem(const ClipboardItem& item) {
    insertItems({item});
}

// Sealing happens before the write opens. The image files are written inside
// the write, only for ids that have no row yet: an insert that is going to fail
// on an existing id must not replace that item's image first. When the
// transaction fails, the files this call created are removed again.
void SQLitePersistence::insertItems(const std::vector<ClipboardItem>& items) {
    for (const ClipboardItem& item : items) {
        if (item.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    }
    std::vector<ClipboardItem> sealed;
    sealed.reserve(items.size());
    for (const ClipboardItem& item : items) sealed.push_back(encrypted(item, keys));

    std::vector<std::pair<QString, QString>> writtenFiles;  // user id, item id
    try {
        db->write([&](db::Connection& c) {
            db::Statement& insert = c.cached(persistence::insertItemSql());
            for (const ClipboardItem& item : sealed) {
                ClipboardItem row = item;
                if (!rowExists(c, item.id)) {
                    row = offloadingImageToDisk(item);
                    if (item.imageData && !row.imageData)
                        writtenFiles.emplace_back(row.userId, row.id);
                } else if (row.contentType == ContentType::image && row.imageData &&
                           row.blobStatus == QStringLiteral("none")) {
                    row.blobStatus = QStringLiteral("local");
                }
                insert.bind(row.columnValues()).execute();
            }
        });
    } catch (...) {
        for (const auto& [userId, itemId] : writtenFiles) localBlobs.remove(userId, itemId);
        throw;
    }

    const bool anyDirty = std::any_of(items.begin(), items.end(),
                                      [](const ClipboardItem& i) { return i.dirty == 1; });
    if (anyDirty) postLocalClipboardDidChange();
}

void SQLitePersistence::updateItem(const ClipboardItem& item, const QString& userId) {
    // The caller's user and the item's must both be there and agree.
    if (userId.isEmpty() || item.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    if (item.userId != userId) throw PersistenceSecurityError::userIdMismatch(item.userId, userId);
    persistence::refuseReplacingUnreadableText(item);

    // Text and title: the Base64 text of the sealed UTF-8 bytes, NULL when
    // absent. A text or title that was read as unreadable and is still left
    // out keeps its stored sealed value: a change of the visibility or the
    // order must neither fail on it nor drop the value that opens again once
    // the right key is back.
    const bool keepText = persistence::keepsStoredText(item);
    const bool keepTitle = persistence::keepsStoredTitle(item);
    const std::optional<QString> text = persistence::sealedText(item.textContent, keys);
    const std::optional<QString> title = persistence::sealedText(item.sourceFileName, keys);

    // Image: into the item's file; the column only when the file fails.
    db::SqlValue image;
    if (item.contentType == ContentType::image && item.imageData) {
        const QByteArray sealedImage = *BlobCipher::encrypt(*item.imageData, keys);
        try {
            localBlobs.store(userId, item.id, sealedImage);
        } catch (const std::exception& error) {
            SystemLog::log(QStringLiteral("SQLitePersistence.updateItem: 原图落盘失败 id=") +
                           item.id + QStringLiteral(" — ") + describe(error) +
                           QStringLiteral("; 回落写列"));
            image = sealedImage;
        }
    }

    // RTF and thumbnail, sealed; absent values keep the stored ones. The
    // rich text is kept only while the content stays the same (the same
    // duplicate key): after an edit of the words it would paste the old ones.
    const db::SqlValue rtf = BlobCipher::encrypt(item.rtfData, keys);
    const db::SqlValue thumbnail = BlobCipher::encrypt(item.thumbnailData, keys);

    // Byte count: given, else the plaintext image's length.
    std::optional<qint64> byteCount = item.originalImageByteCount;
    if (!byteCount && item.imageData) byteCount = item.imageData->size();

    // A picture's key is made from its picture: while the picture stays (the
    // record brings none), so does the stored key. A record read before the
    // picture was downloaded here carries none, one read before another
    // picture arrived under its id the old one; written back by a reorder or
    // a rename, either would let a later copy of the picture add a second card.
    const bool keepsPictureKey = item.contentType == ContentType::image && !item.imageData;

    // One write with 28 positional parameters.
    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET user_id = ?, content_type = ?, "
        "text_content = CASE WHEN ? THEN text_content ELSE ? END, "
        "image_data = COALESCE(?, image_data), "
        "rtf_data = COALESCE(?, CASE WHEN duplicate_key = ? THEN rtf_data END), "
        "thumbnail_data = COALESCE(?, thumbnail_data), visibility_type = ?, group_id = ?, "
        "sort_order = ?, source_file_name = CASE WHEN ? THEN source_file_name ELSE ? END, "
        "source_app_bundle_id = ?, "
        "original_image_width = COALESCE(?, original_image_width), "
        "original_image_height = COALESCE(?, original_image_height), "
        "original_image_byte_count = COALESCE(?, original_image_byte_count), "
        "created_device_os = ?, created_device_id = ?, last_modified_device_os = ?, "
        "last_modified_device_id = ?, created_at = ?, last_modified_at = ?, "
        "duplicate_key = CASE WHEN ? AND content_type = 'image' THEN duplicate_key ELSE ? END, "
        "dirty = ? WHERE id = ? AND user_id = ?");
    const db::Params params{userId,
                            contentTypeRawValue(item.contentType),
                            keepText,
                            text,
                            image,
                            rtf,
                            item.duplicateKey,
                            thumbnail,
                            visibilityTypeRawValue(item.visibilityType),
                            item.groupId,
                            item.sortOrder,
                            keepTitle,
                            title,
                            item.sourceAppBundleId,
                            item.originalImageWidth,
                            item.originalImageHeight,
                            byteCount,
                            item.createdDeviceOS,
                            item.createdDeviceId,
                            item.lastModifiedDeviceOS,
                            item.lastModifiedDeviceId,
                            item.createdAt,
                            item.lastModifiedAt,
                            keepsPictureKey,
                            item.duplicateKey,
                            item.dirty,
                            item.id,
                            userId};
    db->write([&](db::Connection& c) { c.cached(sql).bind(params).execute(); });

    if (item.dirty == 1) postLocalClipboardDidChange();
}

}  // namespace corvantile

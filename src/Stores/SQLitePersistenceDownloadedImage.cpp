// Keeping what the history store fetched for an item of another device: its
// full-size image and a first thumbnail. Neither is a change of the item: no
// stamp, no dirty flag, nothing to push. The download took seconds, so each
// write checks inside its own transaction that the row is still the one it
// was made for; a deletion or edit made meanwhile wins.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"

namespace corvantile {

namespace {

// The row as it was read: still live, still an image, not modified since.
bool isLiveAndUnchanged(db::Connection& c, const ClipboardItem& asRead) {
    return c
        .cached(QStringLiteral(
            "SELECT 1 FROM clipboard_items WHERE id = ? AND user_id = ? AND is_deleted = 0 "
            "AND content_type = 'image' AND last_modified_at = ?"))
        .bind({asRead.id, asRead.userId, asRead.lastModifiedAt})
        .fetchOne()
        .has_value();
}

}  // namespace

// The image goes where the item writes put it: sealed into the item's file,
// inline only when the file cannot be written. It then lives in exactly one
// place, so the column holds the sealed image only in that fallback. The file
// is written inside the write, after the check, so no other write can change
// the row in between; if the write fails after all, the file goes again.
bool SQLitePersistence::storeDownloadedImage(const ClipboardItem& asRead,
                                             const QByteArray& imageData) {
    if (asRead.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    if (asRead.contentType != ContentType::image) return false;

    ClipboardItem sealed;
    sealed.id = asRead.id;
    sealed.userId = asRead.userId;
    sealed.contentType = ContentType::image;
    sealed.imageData = BlobCipher::encrypt(imageData, keys);

    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET image_data = ? WHERE id = ? AND user_id = ? AND is_deleted = 0 "
        "AND last_modified_at = ?");
    bool fileWritten = false;
    try {
        return db->write([&](db::Connection& c) {
            if (!isLiveAndUnchanged(c, asRead)) return false;
            const ClipboardItem stored = offloadingImageToDisk(sealed);
            fileWritten = !stored.imageData;
            c.cached(sql)
                .bind({db::SqlValue(stored.imageData), asRead.id, asRead.userId,
                       asRead.lastModifiedAt})
                .execute();
            if (c.changes() > 0) return true;
            if (fileWritten) localBlobs.remove(asRead.userId, asRead.id);
            fileWritten = false;
            return false;
        });
    } catch (...) {
        if (fileWritten) localBlobs.remove(asRead.userId, asRead.id);
        throw;
    }
}

bool SQLitePersistence::storeMissingThumbnail(const QString& id, const QString& userId,
                                              const QByteArray& thumbnailData) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    if (thumbnailData.isEmpty()) return false;
    const db::SqlValue sealed = BlobCipher::encrypt(thumbnailData, keys);
    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET thumbnail_data = ? WHERE id = ? AND user_id = ? "
        "AND is_deleted = 0 AND thumbnail_data IS NULL");
    return db->write([&](db::Connection& c) {
        c.cached(sql).bind({sealed, id, userId}).execute();
        return c.changes() > 0;
    });
}

}  // namespace corvantile

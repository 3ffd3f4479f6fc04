// Keeping what the history store fetched for an item of another device: its
// full-size image (with the duplicate key of that picture) and a first
// thumbnail. Neither is a change of the item: no stamp, no dirty flag,
// nothing to push. The download took seconds, so each write checks inside its
// own transaction that the row is still the one it was made for; a deletion,
// an edit or another picture that arrived meanwhile wins.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"

namespace corvantile {

namespace {

// The row as it was read: still live, still an image, not modified since, and
// still naming the picture that was fetched (the server swaps a row's picture
// without a new modification time).
bool isLiveAndUnchanged(db::Connection& c, const ClipboardItem& asRead) {
    return c
        .cached(QStringLiteral(
            "SELECT 1 FROM clipboard_items WHERE id = ? AND user_id = ? AND is_deleted = 0 "
            "AND content_type = 'image' AND last_modified_at = ? AND blob_sha256 IS ?"))
        .bind({asRead.id, asRead.userId, asRead.lastModifiedAt, asRead.blobSha256})
        .fetchOne()
        .has_value();
}

}  // namespace

// The image goes where the item writes put it: sealed into the item's file,
// inline only when the file cannot be written. It then lives in exactly one
// place, so the column holds the sealed image only in that fallback. The file
// is written inside the write, after the check, so no other write can change
// the row in between; if the write fails after all, the file goes again.
//
// The pull leaves a picture of another device without a duplicate key, since
// the key rests on the picture itself. With the picture here it gets the key
// that capturing the same bytes gives, so a later copy of it on this device
// promotes its card instead of adding a second one. The fingerprint decodes
// the picture: made before the write, so the writer is not held meanwhile.
bool SQLitePersistence::storeDownloadedImage(const ClipboardItem& asRead,
                                             const QByteArray& imageData) {
    if (asRead.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    if (asRead.contentType != ContentType::image) return false;

    const QString duplicateKey = ClipboardItem::computeDuplicateKey(
        ContentType::image, std::nullopt, imageData, DuplicateKeyHasher());
    ClipboardItem sealed;
    sealed.id = asRead.id;
    sealed.userId = asRead.userId;
    sealed.contentType = ContentType::image;
    sealed.imageData = BlobCipher::encrypt(imageData, keys);

    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET image_data = ?, duplicate_key = ? WHERE id = ? AND "
        "user_id = ? AND is_deleted = 0 AND last_modified_at = ?");
    bool fileWritten = false;
    try {
        return db->write([&](db::Connection& c) {
            if (!isLiveAndUnchanged(c, asRead)) return false;
            const ClipboardItem stored = offloadingImageToDisk(sealed);
            fileWritten = !stored.imageData;
            c.cached(sql)
                .bind({db::SqlValue(stored.imageData), duplicateKey, asRead.id, asRead.userId,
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

#pragma once

#include "Models/ContentType.h"
#include "Models/DuplicateKeyHasher.h"
#include "Models/VisibilityType.h"
#include "Platform/Database/Row.h"
#include "Platform/Database/SqlValue.h"

#include <QByteArray>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace corvantile {

// One history item: a copied, typed or imported text or image with its owner,
// group, display metadata, device stamps and sync bookkeeping. One record is
// one row of "clipboard_items". The same type carries the plain form callers
// see and the stored form whose content fields SQLitePersistence has sealed.
struct ClipboardItem {
    // Column names, in field order; usable as SQL identifiers in queries.
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* userId = "user_id";
        static constexpr const char* contentType = "content_type";
        static constexpr const char* textContent = "text_content";
        static constexpr const char* imageData = "image_data";
        static constexpr const char* rtfData = "rtf_data";
        static constexpr const char* thumbnailData = "thumbnail_data";
        static constexpr const char* visibilityType = "visibility_type";
        static constexpr const char* groupId = "group_id";
        static constexpr const char* sortOrder = "sort_order";
        static constexpr const char* sourceFileName = "source_file_name";
        static constexpr const char* sourceAppBundleId = "source_app_bundle_id";
        static constexpr const char* originalImageWidth = "original_image_width";
        static constexpr const char* originalImageHeight = "original_image_height";
        static constexpr const char* originalImageByteCount = "original_image_byte_count";
        static constexpr const char* createdDeviceOS = "created_device_os";
        static constexpr const char* createdDeviceId = "created_device_id";
        static constexpr const char* lastModifiedDeviceOS = "last_modified_device_os";
        static constexpr const char* lastModifiedDeviceId = "last_modified_device_id";
        static constexpr const char* createdAt = "created_at";
        static constexpr const char* lastModifiedAt = "last_modified_at";
        static constexpr const char* duplicateKey = "duplicate_key";
        static constexpr const char* dirty = "dirty";
        static constexpr const char* isDeleted = "is_deleted";
        static constexpr const char* deletedAt = "deleted_at";
        static constexpr const char* remoteVersion = "remote_version";
        static constexpr const char* blobStatus = "blob_status";
        static constexpr const char* blobSize = "blob_size";
        static constexpr const char* blobSha256 = "blob_sha256";
        static constexpr const char* blobUrl = "blob_url";
        static constexpr const char* blobFailReason = "blob_fail_reason";
    };

    // The 31 column names in field order (the order of columnValues()).
    static const QStringList& columnNames();

    QString id;
    QString userId;
    ContentType contentType = ContentType::text;
    std::optional<QString> textContent;
    std::optional<QByteArray> imageData;
    std::optional<QByteArray> rtfData;
    std::optional<QByteArray> thumbnailData;
    VisibilityType visibilityType = VisibilityType::public_;
    QString groupId;
    qint64 sortOrder = 0;
    std::optional<QString> sourceFileName;
    std::optional<QString> sourceAppBundleId;
    std::optional<qint64> originalImageWidth;
    std::optional<qint64> originalImageHeight;
    std::optional<qint64> originalImageByteCount;
    std::optional<QString> createdDeviceOS;
    std::optional<QString> createdDeviceId;
    std::optional<QString> lastModifiedDeviceOS;
    std::optional<QString> lastModifiedDeviceId;
    qint64 createdAt = 0;
    qint64 lastModifiedAt = 0;
    QString duplicateKey;
    qint64 dirty = 0;
    qint64 isDeleted = 0;
    std::optional<qint64> deletedAt;
    qint64 remoteVersion = 0;
    QString blobStatus = QStringLiteral("none");
    std::optional<qint64> blobSize;
    std::optional<QString> blobSha256;
    std::optional<QString> blobUrl;
    std::optional<QString> blobFailReason;

    // Not a column: set by the store's reads when the row's text, image, rich
    // text or thumbnail (or its image file) is sealed but does not open under
    // the device's key (sealed under another key, or damaged); a value that
    // does not open is absent. `textContent` is then empty: the sealed form is
    // never shown, pasted, searched, exported or pushed as if it were the
    // content, and the store refuses to write such a record back over the row
    // with a text of its own; a write that leaves a value out keeps the
    // stored one.
    bool contentUnreadable = false;
    // Not a column: the same for the title (`sourceFileName` is then empty).
    // A write that leaves the title out keeps the stored one.
    bool titleUnreadable = false;

    // An empty record (text, public, blob status "none"); fields are then set
    // one by one. No duplicate key is computed.
    ClipboardItem() = default;

    // Every field in order. An empty `duplicateKey` is replaced by
    // computeDuplicateKey() of the item's own content under
    // `duplicateKeyHasher`; a non-empty one is kept as given.
    ClipboardItem(QString id, QString userId, ContentType contentType,
                  std::optional<QString> textContent, std::optional<QByteArray> imageData,
                  std::optional<QByteArray> rtfData, std::optional<QByteArray> thumbnailData,
                  VisibilityType visibilityType, QString groupId, qint64 sortOrder,
                  std::optional<QString> sourceFileName, std::optional<QString> sourceAppBundleId,
                  std::optional<qint64> originalImageWidth,
                  std::optional<qint64> originalImageHeight,
                  std::optional<qint64> originalImageByteCount,
                  std::optional<QString> createdDeviceOS, std::optional<QString> createdDeviceId,
                  std::optional<QString> lastModifiedDeviceOS,
                  std::optional<QString> lastModifiedDeviceId, qint64 createdAt,
                  qint64 lastModifiedAt, QString duplicateKey, qint64 dirty, qint64 isDeleted,
                  std::optional<qint64> deletedAt, qint64 remoteVersion, QString blobStatus,
                  std::optional<qint64> blobSize, std::optional<QString> blobSha256,
                  std::optional<QString> blobUrl, std::optional<QString> blobFailReason,
                  const DuplicateKeyHasher& duplicateKeyHasher);

    // --- Row mapping ---

    // Strict decoding by column name. Throws RecordDecodingError when a
    // required column is missing or NULL, "content_type" is not "text" or
    // "image", or a value has the wrong kind. The duplicate key is taken as
    // stored, even when empty.
    static ClipboardItem fromRow(const db::Row& row);
    // The 31 values in the order of columnNames(); an absent optional is NULL,
    // so an INSERT or full-row UPDATE always writes every column.
    std::vector<db::SqlValue> columnValues() const;

    bool operator==(const ClipboardItem& other) const = default;

    // --- Derived values ---

    // The equality key of a content, stored readable in "duplicate_key":
    //  - text: "" when the text is absent or empty, else "text:" + the
    //    hasher's keyed digest of the text, so the readable column never holds
    //    clipboard text;
    //  - image: "" without bytes, else "image:" + the image fingerprint.
    // Never throws: with a hasher that has no key (the data key could not be
    // had) a text gets "", which is never looked up; the write that needs the
    // key then fails on its own. Images do not use the hasher.
    static QString computeDuplicateKey(ContentType contentType,
                                       const std::optional<QString>& textContent,
                                       const std::optional<QByteArray>& imageData,
                                       const DuplicateKeyHasher& hasher);

    // SHA-256 (64 lowercase hex digits) of the decoded image re-encoded as a
    // canonical PNG, or of the raw bytes when they do not decode.
    static QString stableImageFingerprint(const QByteArray& imageData);

    // A PNG (8-bit RGBA, not interlaced) no larger than maxSize on either edge,
    // never enlarged; nothing when the bytes do not decode or an edge would
    // round to 0.
    static std::optional<QByteArray> generateThumbnail(const QByteArray& imageData, double maxSize);

    // --- Display helpers (read on the main thread by the views) ---

    // A record whose content cannot be read shows unreadableContentText().
    QString title() const;
    QString previewText() const;
    static QString unreadableContentText();
    // Creation time relative to now ("3分钟前"), in the default locale.
    QString subtitle() const;
    QString subtitle(qint64 nowMs) const;
    QString metadataLabel() const;
    // Icon of the source application (looked up by its window class in the
    // desktop entries and the icon theme); cached per class and size.
    std::optional<QIcon> sourceAppIcon(std::optional<double> size = std::nullopt) const;

    // (width, height) in pixels of image bytes; nothing for bytes that are no
    // image.
    static std::optional<std::pair<qint64, qint64>> pixelSize(const QByteArray& imageData);
    // First line, trimmed, at most 50 characters (then "…"); nothing when empty.
    static std::optional<QString> extractTitle(const QString& text);

    // Whether `title` only repeats the start of `text`, as the titles do that
    // capture and the editor take from a text when none was given: trimmed
    // and without a closing "…", it begins the text (leading white space
    // aside). A blank title says nothing of its own either. Decided from the
    // stored values alone, so it holds after a restart and for items synced
    // from another device.
    static bool titleRepeatsText(QStringView title, QStringView text);
    // The title the user gave the item, or the name of the copied file: the
    // stored title unless it only repeats the start of the text.
    std::optional<QString> ownTitle() const;

private:
    qint64 imageByteCount() const;
    static QString iconCacheKey(const QString& bundleId, std::optional<double> size);
};

}  // namespace corvantile

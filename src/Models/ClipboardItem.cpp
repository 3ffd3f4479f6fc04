/*
 * Builds, decodes and encodes history items as rows of one table. The full constructor stores
 * every field and fills an empty duplicate key from the item's own content. fromRow reads each
 * column by name through RowDecoder and checks the two enum-valued columns. columnValues writes
 * the same fields by position, in the order columnNames lists them.
 */
#include "Models/ClipboardItem.h"

#include "Models/RecordDecodingError.h"
#include "Models/RowDecoder.h"

#include <utility>

namespace corvantile {

// Initialisers run in declaration order, which this list follows; each moved parameter is empty
// afterwards, so the body below reads only the members.
ClipboardItem::ClipboardItem(
    QString id, QString userId, ContentType contentType, std::optional<QString> textContent,
    std::optional<QByteArray> imageData, std::optional<QByteArray> rtfData,
    std::optional<QByteArray> thumbnailData, VisibilityType visibilityType, QString groupId,
    qint64 sortOrder, std::optional<QString> sourceFileName,
    std::optional<QString> sourceAppBundleId, std::optional<qint64> originalImageWidth,
    std::optional<qint64> originalImageHeight, std::optional<qint64> originalImageByteCount,
    std::optional<QString> createdDeviceOS, std::optional<QString> createdDeviceId,
    std::optional<QString> lastModifiedDeviceOS, std::optional<QString> lastModifiedDeviceId,
    qint64 createdAt, qint64 lastModifiedAt, QString duplicateKey, qint64 dirty, qint64 isDeleted,
    std::optional<qint64> deletedAt, qint64 remoteVersion, QString blobStatus,
    std::optional<qint64> blobSize, std::optional<QString> blobSha256,
    std::optional<QString> blobUrl, std::optional<QString> blobFailReason,
    const DuplicateKeyHasher& duplicateKeyHasher)
    : id(std::move(id)),
      userId(std::move(userId)),
      contentType(contentType),
      textContent(std::move(textContent)),
      imageData(std::move(imageData)),
      rtfData(std::move(rtfData)),
      thumbnailData(std::move(thumbnailData)),
      visibilityType(visibilityType),
      groupId(std::move(groupId)),
      sortOrder(sortOrder),
      sourceFileName(std::move(sourceFileName)),
      sourceAppBundleId(std::move(sourceAppBundleId)),
      originalImageWidth(originalImageWidth),
      originalImageHeight(originalImageHeight),
      originalImageByteCount(originalImageByteCount),
      createdDeviceOS(std::move(createdDeviceOS)),
      createdDeviceId(std::move(createdDeviceId)),
      lastModifiedDeviceOS(std::move(lastModifiedDeviceOS)),
      lastModifiedDeviceId(std::move(lastModifiedDeviceId)),
      createdAt(createdAt),
      lastModifiedAt(lastModifiedAt),
      duplicateKey(std::move(duplicateKey)),
      dirty(dirty),
      isDeleted(isDeleted),
      deletedAt(deletedAt),
      remoteVersion(remoteVersion),
      blobStatus(std::move(blobStatus)),
      blobSize(blobSize),
      blobSha256(std::move(blobSha256)),
      blobUrl(std::move(blobUrl)),
      blobFailReason(std::move(blobFailReason)) {
    // Reads the members, not the moved-from parameters: an item built with an empty key and the
    // text "hi" gets the key of "hi", not of an empty text. A non-empty key is kept even when it
    // does not match the content.
    if (this->duplicateKey.isEmpty())
        this->duplicateKey = computeDuplicateKey(this->contentType, this->textContent,
                                                 this->imageData, duplicateKeyHasher);
}

const QStringList& ClipboardItem::columnNames() {
    using C = Columns;
    // Built from the Columns constants, so queries and this list share one spelling; it is created
    // once and returned by reference.
    static const QStringList names{C::id,
                                   C::userId,
                                   C::contentType,
                                   C::textContent,
                                   C::imageData,
                                   C::rtfData,
                                   C::thumbnailData,
                                   C::visibilityType,
                                   C::groupId,
                                   C::sortOrder,
                                   C::sourceFileName,
                                   C::sourceAppBundleId,
                                   C::originalImageWidth,
                                   C::originalImageHeight,
                                   C::originalImageByteCount,
                                   C::createdDeviceOS,
                                   C::createdDeviceId,
                                   C::lastModifiedDeviceOS,
                                   C::lastModifiedDeviceId,
                                   C::createdAt,
                                   C::lastModifiedAt,
                                   C::duplicateKey,
                                   C::dirty,
                                   C::isDeleted,
                                   C::deletedAt,
                                   C::remoteVersion,
                                   C::blobStatus,
                                   C::blobSize,
                                   C::blobSha256,
                                   C::blobUrl,
                                   C::blobFailReason};
    return names;
}

// Reads by name, so the row may list its columns in any order.
ClipboardItem ClipboardItem::fromRow(const db::Row& row) {
    using C = Columns;
    const RowDecoder d(row, QStringLiteral("ClipboardItem"));
    // Starts from the default record, so contentUnreadable and titleUnreadable, which no column
    // holds, stay false.
    ClipboardItem item;
    item.id = d.text(C::id);
    item.userId = d.text(C::userId);
    // The stored text must be a content type's raw value; anything else is reported against
    // content_type before the dereference below.
    const std::optional<ContentType> type = contentTypeFromRawValue(d.text(C::contentType));
    if (!type) d.fail(C::contentType, QStringLiteral("is not a content type"));
    item.contentType = *type;
    // The text and the three blobs may be NULL and are then absent, not empty, in the item.
    item.textContent = d.optionalText(C::textContent);
    item.imageData = d.optionalBlob(C::imageData);
    item.rtfData = d.optionalBlob(C::rtfData);
    item.thumbnailData = d.optionalBlob(C::thumbnailData);
    // Visibility is read from the raw required value rather than as text, and must convert to a
    // VisibilityType.
    const std::optional<VisibilityType> visibility =
        visibilityTypeFromDatabaseValue(d.required(C::visibilityType));
    if (!visibility) d.fail(C::visibilityType, QStringLiteral("is not an integer"));
    item.visibilityType = *visibility;
    // groupId is required text, so a row without a group fails to decode.
    item.groupId = d.text(C::groupId);
    item.sortOrder = d.integer(C::sortOrder);
    item.sourceFileName = d.optionalText(C::sourceFileName);
    item.sourceAppBundleId = d.optionalText(C::sourceAppBundleId);
    // The image dimensions and the byte count may each be NULL independently.
    item.originalImageWidth = d.optionalInteger(C::originalImageWidth);
    item.originalImageHeight = d.optionalInteger(C::originalImageHeight);
    item.originalImageByteCount = d.optionalInteger(C::originalImageByteCount);
    item.createdDeviceOS = d.optionalText(C::createdDeviceOS);
    item.createdDeviceId = d.optionalText(C::createdDeviceId);
    item.lastModifiedDeviceOS = d.optionalText(C::lastModifiedDeviceOS);
    item.lastModifiedDeviceId = d.optionalText(C::lastModifiedDeviceId);
    // Both timestamps are required integers, while deletedAt may be NULL.
    item.createdAt = d.integer(C::createdAt);
    item.lastModifiedAt = d.integer(C::lastModifiedAt);
    // Kept even when empty: fromRow takes no hasher, so the key cannot be recomputed here.
    item.duplicateKey = d.text(C::duplicateKey);
    item.dirty = d.integer(C::dirty);
    item.isDeleted = d.integer(C::isDeleted);
    item.deletedAt = d.optionalInteger(C::deletedAt);
    item.remoteVersion = d.integer(C::remoteVersion);
    // blobStatus is required text; the default "none" of an empty record does not stand in for a
    // NULL here.
    item.blobStatus = d.text(C::blobStatus);
    item.blobSize = d.optionalInteger(C::blobSize);
    item.blobSha256 = d.optionalText(C::blobSha256);
    item.blobUrl = d.optionalText(C::blobUrl);
    item.blobFailReason = d.optionalText(C::blobFailReason);
    return item;
}

// One value per name in columnNames, in the same order; the unreadable flags are not columns and
// are left out.
std::vector<db::SqlValue> ClipboardItem::columnValues() const {
    // The two enum fields go out through their raw-value converters; every other field is passed
    // as stored, absent optionals included.
    return {id,
            userId,
            contentTypeRawValue(contentType),
            textContent,
            imageData,
            rtfData,
            thumbnailData,
            visibilityTypeRawValue(visibilityType),
            groupId,
            sortOrder,
            sourceFileName,
            sourceAppBundleId,
            originalImageWidth,
            originalImageHeight,
            originalImageByteCount,
            createdDeviceOS,
            createdDeviceId,
            lastModifiedDeviceOS,
            lastModifiedDeviceId,
            createdAt,
            lastModifiedAt,
            duplicateKey,
            dirty,
            isDeleted,
            deletedAt,
            remoteVersion,
            blobStatus,
            blobSize,
            blobSha256,
            blobUrl,
            blobFailReason};
}

}  // namespace corvantile

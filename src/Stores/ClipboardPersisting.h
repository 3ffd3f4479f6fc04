#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/UserRecord.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace corvantile {

// The full-size content of one item that never travels in list reads.
struct FullImageData {
    std::optional<QByteArray> imageData;
    std::optional<QByteArray> rtfData;
};

// What a search may match of a private item: its text and title, or only a
// title of its own (ClipboardItem::ownTitle), the one thing its hidden card
// shows. While the privacy password is locked, a match inside the hidden
// text would tell that text piece by piece.
enum class PrivateItemSearch { textAndTitle, ownTitleOnly };

// One page of search results together with the number of all matches, from
// the same scan.
struct SearchPage {
    std::vector<ClipboardItem> items;
    qint64 totalCount = 0;
};

// The change stamp of a user's change to one item, written with the columns
// it changes: the modification time, this device, and dirty 1.
struct ItemChangeStamp {
    qint64 lastModifiedAt = 0;
    QString deviceOS;
    QString deviceId;
};

// Where moveItemToFront() put an item.
struct ItemFrontMove {
    QString groupId;
    qint64 sortOrder = 0;
};

// Where a walk through the dirty rows of a push stands: the change time and
// id of the last row it read.
struct DirtyRowPosition {
    qint64 changedAt = 0;
    QString id;
};

// Every operation of the local store. SQLitePersistence is the program's one
// implementation; tests of other classes use a stub. All blocking operations
// run on the caller's thread and throw (db::DatabaseError, EncryptionError,
// PersistenceSecurityError, …); the four *Async operations do their database
// work on a worker thread and rethrow through co_await.
//
// Integers are signed 64-bit; times are milliseconds since 1970.
class ClipboardPersisting {
public:
    virtual ~ClipboardPersisting() = default;

    // --- Item writes ---
    virtual void insertItem(const ClipboardItem& item) = 0;
    virtual void insertItems(const std::vector<ClipboardItem>& items) = 0;
    // Rewrites the item's row; image, rich text, thumbnail and image sizes the
    // item leaves out keep their stored values, and so does the duplicate key
    // of a picture while the item brings no picture.
    virtual void updateItem(const ClipboardItem& item, const QString& userId) = 0;

    // --- A user's changes to the group, the place or the words of one item ---
    //
    // Each writes only the columns it changes and the change stamp, in one
    // write, to the live row of `id` and `userId` alone; the image file and
    // the other columns stay as they are (no image is opened or sealed). Each
    // posts localClipboardDidChange after a write, as updateItem does. An
    // empty user id throws PersistenceSecurityError.
    //
    // Moves the item to group `toGroupId` (its sort order stays). The group
    // it was in; none when the user has no live item with the id.
    virtual std::optional<QString> moveItemToGroup(const QString& id, const QString& toGroupId,
                                                   const QString& userId,
                                                   const ItemChangeStamp& stamp) = 0;
    // Gives the item the sort order one below the smaller of its own and the
    // smallest of its group's live items, so that its group lists it first.
    // None when the user has no live item with the id.
    virtual std::optional<ItemFrontMove> moveItemToFront(const QString& id, const QString& userId,
                                                         const ItemChangeStamp& stamp) = 0;
    // Writes the title, the text and the duplicate key of `edited` with its
    // change stamp (last_modified_at, _device_os, _device_id, dirty); the rich
    // text stays only while the key stays (as in updateItem). Users are
    // checked as updateItem checks them. False when the user has no live
    // item with the id (nothing written).
    virtual bool updateItemText(const ClipboardItem& edited, const QString& userId) = 0;

    // --- Item reads, paging and search ---
    virtual std::optional<ClipboardItem> fetchItem(const QString& id, const QString& userId) = 0;
    virtual std::vector<ClipboardItem> fetchItems(const QString& groupId, const QString& userId,
                                                  qint64 offset, qint64 limit) = 0;
    virtual QCoro::Task<std::vector<ClipboardItem>> fetchItemsAsync(QString groupId, QString userId,
                                                                    qint64 offset,
                                                                    qint64 limit) = 0;
    virtual std::vector<ClipboardItem> fetchAllItems(const QString& groupId,
                                                     const QString& userId) = 0;
    // Searches match the text and the title of every item, except what
    // `privateItems` keeps out of a private item's match. Every override
    // repeats the default.
    virtual std::vector<ClipboardItem> searchItems(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) = 0;
    virtual QCoro::Task<std::vector<ClipboardItem>> searchItemsAsync(
        QString query, QString userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) = 0;
    virtual qint64 searchItemsCount(
        const QString& query, const QString& userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) = 0;
    virtual QCoro::Task<qint64> searchItemsCountAsync(
        QString query, QString userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) = 0;
    // searchItems and searchItemsCount at once. The default asks both; a
    // store that can should answer from one scan.
    virtual SearchPage searchItemsPage(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) {
        SearchPage page;
        page.items = searchItems(query, userId, offset, limit, privateItems);
        page.totalCount = searchItemsCount(query, userId, privateItems);
        return page;
    }
    // The item as a page lists it: every field but the full image and the
    // rich text, so no image file is opened. A tombstone included, as in
    // fetchItem.
    virtual std::optional<ClipboardItem> fetchListItem(const QString& id,
                                                       const QString& userId) = 0;
    virtual FullImageData fetchFullImageData(const QString& id, const QString& userId) = 0;
    // Keeps the full-size image downloaded for an item from another device:
    // writes only the image (into the item's image file) and the duplicate
    // key of that picture, in one write that changes the row only while it is
    // still live and its modification time and image checksum still equal
    // those of `asRead`. No change stamp, not marked dirty. Fingerprints the
    // picture (a whole decode): not for the main thread. True when the row
    // was changed.
    virtual bool storeDownloadedImage(const ClipboardItem& asRead, const QByteArray& imageData) = 0;
    // Gives a live item its first thumbnail; an item that has one keeps it.
    // No change stamp. True when the row was changed.
    virtual bool storeMissingThumbnail(const QString& id, const QString& userId,
                                       const QByteArray& thumbnailData) = 0;

    // --- Duplicate look-up, promotion and counts ---
    // A live item of the group with the key, opened; one whose content,
    // title or picture file does not open is never the answer.
    virtual std::optional<ClipboardItem> findDuplicate(const QString& key, const QString& groupId,
                                                       const QString& userId) = 0;
    virtual void promoteItemAsLatest(const QString& id, const QString& userId, qint64 createdAt,
                                     qint64 lastModifiedAt, const QString& deviceOS,
                                     const QString& deviceId) = 0;
    virtual qint64 countItems(const QString& groupId, const QString& userId) = 0;
    virtual QCoro::Task<qint64> countItemsAsync(QString groupId, QString userId) = 0;
    virtual qint64 countCustomGroupItems(const QString& excludingSystemGroupId,
                                         const QString& userId) = 0;
    virtual std::optional<qint64> minItemSortOrder(const QString& groupId,
                                                   const QString& userId) = 0;
    // Private or semi-private live items in the group.
    virtual bool hasPrivateItems(const QString& groupId, const QString& userId) = 0;
    // Live private items (semi-private ones aside) of the user, in any group.
    virtual bool hasLivePrivateItems(const QString& userId) = 0;

    // --- Soft deletion, trimming and tombstone purge ---
    virtual void softDeleteItem(const QString& id, const QString& userId) = 0;
    virtual qint64 softDeleteAllItemsInGroup(const QString& groupId, const QString& userId) = 0;
    virtual void enforceLimit(const QString& groupId, const QString& userId, qint64 maxCount) = 0;
    virtual qint64 deleteItemsOlderThan(const QString& groupId, const QString& userId,
                                        qint64 before) = 0;
    virtual qint64 countItemsOlderThan(const QString& groupId, const QString& userId,
                                       qint64 before) = 0;
    virtual qint64 purgeExpiredTombstones(const QString& userId, qint64 olderThanMs) = 0;

    // --- Groups, settings and users ---
    virtual void insertGroup(const ClipboardGroup& group) = 0;
    virtual void updateGroup(const ClipboardGroup& group) = 0;
    virtual void softDeleteGroup(const QString& id, const QString& userId) = 0;
    virtual void ensureSystemTemporaryGroup(const QString& userId) = 0;
    virtual qint64 cleanupDuplicateTempGroups(const QString& userId) = 0;
    virtual std::vector<ClipboardGroup> fetchAllGroups(const QString& userId) = 0;
    virtual qint64 countGroups(const QString& userId) = 0;
    virtual std::optional<QString> getSetting(const QString& key, const QString& userId) = 0;
    virtual void setSetting(const QString& key, const std::optional<QString>& value,
                            const QString& userId) = 0;
    virtual void upsertUser(const UserRecord& user) = 0;

    // --- Push bookkeeping ---
    //
    // Acknowledgements: `newVersions` / `versions` give the server's version per
    // id or key, as before. `pushedModifiedAt` gives, per id or key, the
    // last_modified_at of the row as it was read for the push (for a group
    // without one, its created_at: the time its push carries). A row is marked
    // clean (and its version taken) only while that time still equals the
    // value, so an edit made while the push was in flight stays
    // dirty and goes out with the next push. An id or key without an entry in
    // `pushedModifiedAt` is acknowledged whatever its stamp (the caller has no
    // stamp, e.g. when it gives up a change the server refused).
    // clearDirty and clearGroupDirty answer how many rows they marked clean,
    // so a push can tell a pass that changed nothing.
    // Dirty rows come oldest change first, ties by id; with `after`, only the
    // rows behind that position, so that a push walks every dirty row once
    // and a row that stays dirty holds back none of the rows after it.
    virtual std::vector<ClipboardItem> fetchDirtyItems(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) = 0;
    // The images waiting for an upload ("local" or "failed"), in the order the
    // uploads go: images never tried first, then the one whose last try
    // started longest ago, so that images that fail every time never hold
    // back the ones after them. An item whose row the push leaves out
    // (fetchDirtyItems) is left out here too.
    virtual std::vector<ClipboardItem> fetchDirtyImageItems(const QString& userId,
                                                            qint64 limit) = 0;
    // An upload of the item's image starts at `triedAtMs`: status "uploading",
    // no failure reason, and the time of the try for the queue's order.
    virtual void startBlobUpload(const QString& itemId, const QString& userId,
                                 qint64 triedAtMs) = 0;
    virtual qint64 reclaimStaleUploadingBlobs(const QString& userId) = 0;
    virtual qint64 clearDirty(const QStringList& itemIds, const QString& userId,
                              const QHash<QString, qint64>& newVersions,
                              const QHash<QString, qint64>& pushedModifiedAt) = 0;
    // A group's change time is its last_modified_at, else its created_at.
    virtual std::vector<ClipboardGroup> fetchDirtyGroups(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) = 0;
    virtual qint64 clearGroupDirty(const QString& userId, const QStringList& groupIds,
                                   const QHash<QString, qint64>& newVersions,
                                   const QHash<QString, qint64>& pushedModifiedAt) = 0;
    // A setting row's change time is its last_modified_at, else 0; its key is its id.
    virtual std::vector<SettingRow> fetchDirtySettings(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) = 0;
    virtual void clearSettingsDirty(const QString& userId, const QStringList& pks,
                                    const QHash<QString, qint64>& versions,
                                    const QHash<QString, qint64>& pushedModifiedAt) = 0;
    virtual qint64 markAllItemsDirtyForResync(const QString& userId) = 0;
    virtual qint64 markAllGroupsDirtyForResync(const QString& userId) = 0;
    virtual void updateBlobStatus(const QString& itemId, const QString& userId,
                                  const QString& status, std::optional<qint64> blobSize,
                                  const std::optional<QString>& blobSha256,
                                  const std::optional<QString>& blobUrl,
                                  const std::optional<QString>& failReason) = 0;

    // --- Applying pulled records ---
    // Takes the items over: a caller that moves them in lets the store free
    // each item's content as soon as it is stored.
    virtual void upsertRemoteItems(std::vector<ClipboardItem> items) = 0;
    virtual void upsertRemoteGroups(const std::vector<ClipboardGroup>& groups,
                                    const QString& userId) = 0;
    virtual void upsertRemoteSettings(const std::vector<SettingRow>& settings) = 0;

    // --- Moving signed-out data to an account, markers and cursors ---
    virtual qint64 migrateLocalItems(const QString& toUserId, qint64 batchSize) = 0;
    virtual bool checkMigrationDone(const QString& userId) = 0;
    virtual void markMigrationDone(const QString& userId) = 0;
    virtual bool checkGroupsBackfillDone(const QString& userId) = 0;
    virtual void markGroupsBackfillDone(const QString& userId) = 0;
    virtual bool checkItemsBackfillDone(const QString& userId) = 0;
    virtual void markItemsBackfillDone(const QString& userId) = 0;
    virtual qint64 resetNoneImageBlobsForReupload(const QString& userId) = 0;
    virtual bool checkBlobNoneResetDone(const QString& userId) = 0;
    virtual void markBlobNoneResetDone(const QString& userId) = 0;
    virtual std::optional<SyncStateRecord> fetchSyncCursor(const QString& userId,
                                                           const QString& resource) = 0;
    virtual void updateSyncCursor(const SyncStateRecord& record) = 0;
};

}  // namespace corvantile

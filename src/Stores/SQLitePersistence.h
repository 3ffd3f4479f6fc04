#pragma once

#include "Security/EncryptionKeyStore.h"
#include "Security/LocalBlobStore.h"
#include "Stores/ClipboardPersisting.h"
#include "Stores/LiveItemCounts.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

namespace db {
class DatabasePool;
class DatabaseMigrator;
class Connection;
}  // namespace db

// The local store: one SQLite file ("corvantile.db") plus the sealed image
// files beside it. Opened once per process; every other service gets it as a
// ClipboardPersisting. Its only state of its own is the live item counts,
// which follow the writer's commits: the pool serialises writes on its writer
// connection and runs reads in parallel.
//
// The operations live in one source file per topic:
//   SQLitePersistence.cpp            opening, location, compaction
//   SQLitePersistenceMigrations.cpp  the schema and its named migrations
//   SQLitePersistenceSealing.cpp     encrypted / decrypted
//   SQLitePersistence<Topic>.cpp     the operations of ClipboardPersisting
class SQLitePersistence final : public ClipboardPersisting {
public:
    // The database file's name inside the application data folder.
    static QString databaseFileName() { return QStringLiteral("corvantile.db"); }
    // Appended to the database path: a backup an earlier version left behind;
    // deleted at every start, never written.
    static QString legacyBackupSuffix() { return QStringLiteral(".pre-encryption-backup"); }

    // Opens the store at the standard place (AppDataFolder::path()), deletes
    // the leftover backup, migrates and compacts. Throws when the folder, the
    // database or a migration step fails.
    static std::shared_ptr<SQLitePersistence> live();

    // Opens (or creates) the database at `path` and applies every migration
    // step it has not recorded yet. `localBlobsRoot` is the folder of the image
    // files; without one, "local_blobs" beside the database in the data folder.
    // `keys` holds the data key that seals the content; it must outlive the
    // store. Throws the access layer's error when the file cannot be opened, is
    // not a database, or was written by a newer version; throws a failing
    // step's error.
    explicit SQLitePersistence(const QString& path,
                               const std::optional<QString>& localBlobsRoot = std::nullopt,
                               EncryptionKeyStore& keys = EncryptionKeyStore::shared());
    ~SQLitePersistence() override;
    SQLitePersistence(const SQLitePersistence&) = delete;
    SQLitePersistence& operator=(const SQLitePersistence&) = delete;

    // VACUUM when more than a quarter of the file (and at least 2001 pages) is
    // free. Never throws: a failure is logged.
    void compactIfOversized();

    // Total time writes have held the database's single writer (benchmarks).
    qint64 writerHeldNanoseconds() const;

    // The decision of compactIfOversized(), on the two counts it reads.
    static bool shouldCompact(qint64 freelistCount, qint64 pageCount);

    // A copy with text, title, image, RTF and thumbnail sealed for storage
    // under the key of `keys` (loaded only when there is something to seal).
    static ClipboardItem encrypted(const ClipboardItem& item, EncryptionKeyStore& keys);
    // A copy of a stored row with its content and title opened with the key
    // of `keys`; a sealed title that does not open reads as no title.
    static ClipboardItem decrypted(const ClipboardItem& item, EncryptionKeyStore& keys);

    // --- Item writes ---
    void insertItem(const ClipboardItem& item) override;
    void insertItems(const std::vector<ClipboardItem>& items) override;
    void updateItem(const ClipboardItem& item, const QString& userId) override;

    // --- Column changes of one item (SQLitePersistenceItemChanges.cpp) ---
    std::optional<QString> moveItemToGroup(const QString& id, const QString& toGroupId,
                                           const QString& userId,
                                           const ItemChangeStamp& stamp) override;
    std::optional<ItemFrontMove> moveItemToFront(const QString& id, const QString& userId,
                                                 const ItemChangeStamp& stamp) override;
    bool updateItemText(const ClipboardItem& edited, const QString& userId) override;

    // --- Item reads, paging and search ---
    std::optional<ClipboardItem> fetchItem(const QString& id, const QString& userId) override;
    std::vector<ClipboardItem> fetchItems(const QString& groupId, const QString& userId,
                                          qint64 offset, qint64 limit) override;
    QCoro::Task<std::vector<ClipboardItem>> fetchItemsAsync(QString groupId, QString userId,
                                                            qint64 offset, qint64 limit) override;
    std::vector<ClipboardItem> fetchAllItems(const QString& groupId,
                                             const QString& userId) override;
    std::vector<ClipboardItem> searchItems(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override;
    QCoro::Task<std::vector<ClipboardItem>> searchItemsAsync(
        QString query, QString userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override;
    qint64 searchItemsCount(
        const QString& query, const QString& userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override;
    QCoro::Task<qint64> searchItemsCountAsync(
        QString query, QString userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override;
    std::optional<ClipboardItem> fetchListItem(const QString& id, const QString& userId) override;
    FullImageData fetchFullImageData(const QString& id, const QString& userId) override;
    bool storeDownloadedImage(const ClipboardItem& asRead, const QByteArray& imageData) override;
    bool storeMissingThumbnail(const QString& id, const QString& userId,
                               const QByteArray& thumbnailData) override;

    // --- Search in one pass (SQLitePersistenceSearch.cpp) ---
    // The slice and the total from one scan of the user's rows, in
    // parallel on several readers when the table is long.
    SearchPage searchItemsPage(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override;

    // --- Duplicate look-up, promotion and counts ---
    std::optional<ClipboardItem> findDuplicate(const QString& key, const QString& groupId,
                                               const QString& userId) override;
    void promoteItemAsLatest(const QString& id, const QString& userId, qint64 createdAt,
                             qint64 lastModifiedAt, const QString& deviceOS,
                             const QString& deviceId) override;
    qint64 countItems(const QString& groupId, const QString& userId) override;
    QCoro::Task<qint64> countItemsAsync(QString groupId, QString userId) override;
    qint64 countCustomGroupItems(const QString& excludingSystemGroupId,
                                 const QString& userId) override;
    std::optional<qint64> minItemSortOrder(const QString& groupId, const QString& userId) override;
    bool hasPrivateItems(const QString& groupId, const QString& userId) override;
    bool hasLivePrivateItems(const QString& userId) override;

    // --- Soft deletion, trimming and tombstone purge ---
    void softDeleteItem(const QString& id, const QString& userId) override;
    qint64 softDeleteAllItemsInGroup(const QString& groupId, const QString& userId) override;
    void enforceLimit(const QString& groupId, const QString& userId, qint64 maxCount) override;
    qint64 deleteItemsOlderThan(const QString& groupId, const QString& userId,
                                qint64 before) override;
    qint64 countItemsOlderThan(const QString& groupId, const QString& userId,
                               qint64 before) override;
    qint64 purgeExpiredTombstones(const QString& userId, qint64 olderThanMs) override;

    // --- Groups, settings and users ---
    void insertGroup(const ClipboardGroup& group) override;
    void updateGroup(const ClipboardGroup& group) override;
    void softDeleteGroup(const QString& id, const QString& userId) override;
    void ensureSystemTemporaryGroup(const QString& userId) override;
    qint64 cleanupDuplicateTempGroups(const QString& userId) override;
    std::vector<ClipboardGroup> fetchAllGroups(const QString& userId) override;
    qint64 countGroups(const QString& userId) override;
    std::optional<QString> getSetting(const QString& key, const QString& userId) override;
    void setSetting(const QString& key, const std::optional<QString>& value,
                    const QString& userId) override;
    void upsertUser(const UserRecord& user) override;

    // --- Push bookkeeping ---
    std::vector<ClipboardItem> fetchDirtyItems(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) override;
    std::vector<ClipboardItem> fetchDirtyImageItems(const QString& userId, qint64 limit) override;
    void startBlobUpload(const QString& itemId, const QString& userId, qint64 triedAtMs) override;
    qint64 reclaimStaleUploadingBlobs(const QString& userId) override;
    qint64 clearDirty(const QStringList& itemIds, const QString& userId,
                      const QHash<QString, qint64>& newVersions,
                      const QHash<QString, qint64>& pushedModifiedAt) override;
    std::vector<ClipboardGroup> fetchDirtyGroups(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) override;
    qint64 clearGroupDirty(const QString& userId, const QStringList& groupIds,
                           const QHash<QString, qint64>& newVersions,
                           const QHash<QString, qint64>& pushedModifiedAt) override;
    std::vector<SettingRow> fetchDirtySettings(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) override;
    void clearSettingsDirty(const QString& userId, const QStringList& pks,
                            const QHash<QString, qint64>& versions,
                            const QHash<QString, qint64>& pushedModifiedAt) override;
    qint64 markAllItemsDirtyForResync(const QString& userId) override;
    qint64 markAllGroupsDirtyForResync(const QString& userId) override;
    void updateBlobStatus(const QString& itemId, const QString& userId, const QString& status,
                          std::optional<qint64> blobSize, const std::optional<QString>& blobSha256,
                          const std::optional<QString>& blobUrl,
                          const std::optional<QString>& failReason) override;

    // --- Applying pulled records ---
    void upsertRemoteItems(std::vector<ClipboardItem> items) override;
    void upsertRemoteGroups(const std::vector<ClipboardGroup>& groups,
                            const QString& userId) override;
    void upsertRemoteSettings(const std::vector<SettingRow>& settings) override;

    // --- Moving signed-out data to an account, markers and cursors ---
    qint64 migrateLocalItems(const QString& toUserId, qint64 batchSize) override;
    bool checkMigrationDone(const QString& userId) override;
    void markMigrationDone(const QString& userId) override;
    bool checkGroupsBackfillDone(const QString& userId) override;
    void markGroupsBackfillDone(const QString& userId) override;
    bool checkItemsBackfillDone(const QString& userId) override;
    void markItemsBackfillDone(const QString& userId) override;
    qint64 resetNoneImageBlobsForReupload(const QString& userId) override;
    bool checkBlobNoneResetDone(const QString& userId) override;
    void markBlobNoneResetDone(const QString& userId) override;
    std::optional<SyncStateRecord> fetchSyncCursor(const QString& userId,
                                                   const QString& resource) override;
    void updateSyncCursor(const SyncStateRecord& record) override;

private:
    // The store's time stamp: wall-clock milliseconds since 1970, taken once
    // per operation.
    static qint64 nowMs();

    // Moves a new image item's sealed full image into its file (item writes).
    ClipboardItem offloadingImageToDisk(const ClipboardItem& sealedItem) const;

    // SQLitePersistenceMigrations::scrubFreeSpace() on the writer; a failure
    // is logged.
    void scrubFreeSpace();
    // SQLitePersistenceMigrations::hashPlainPrivacyPasswords() when a
    // privacy password is kept in the clear, then a log that starts over, so
    // no frame keeps the old value; a failure is logged and the value stays
    // until the next open or its first successful check.
    void hashPlainPrivacyPasswords();

    // The named migrations of this store (one step writes files through
    // localBlobs, so the list is built per store).
    db::DatabaseMigrator migrator() const;

    // What the file holds sealed, read before any step that needs the key:
    // the key store then never makes a new key over values sealed with the
    // one it cannot find, nor takes another key for them
    // (SQLitePersistenceKeyCheck.cpp). `applied`: the steps the file has
    // recorded.
    EncryptionKeyStore::SealedDataEvidence readSealedDataEvidence(const QStringList& applied);
    // The check value the file keeps; without one, whether any row holds
    // sealed content, with a few sealed values of any size from the
    // columns and picture files, also those of whole pages beside damaged
    // ones. Throws what the read throws (the first damage met once every
    // value was looked for).
    void readEvidenceRows(db::Connection& c, EncryptionKeyStore::SealedDataEvidence& evidence);
    // Gives the file the check value of its key when it has none (a new file,
    // one of an earlier build), or when it names a key while nothing is sealed
    // under it: from the key in use, once that key opens the file's values;
    // never over a damaged file. Never throws: without a key it is done at
    // a later open.
    void recordKeyCheck(const EncryptionKeyStore::SealedDataEvidence& evidence);
    // Writes the check value (0: none); false, logged, when the write fails,
    // and the value is then carried by the writes that follow
    // (carryKeyCheck).
    bool writeKeyCheck(qint32 check);
    // Makes every write record `check` first, until one has committed it.
    void carryKeyCheck(qint32 check);
    static void setKeyCheck(db::Connection& c, qint32 check);

    // Reads the counts the file keeps, through the pool.
    LiveItemCounts liveCounts;
    std::unique_ptr<db::DatabasePool> db;
    LocalBlobStore localBlobs;
    EncryptionKeyStore& keys;
    // Keeps this file's evidence with the key store while the store lives.
    std::shared_ptr<void> sealedDataRegistration;
};

}  // namespace corvantile

/*
 * Declares a test double of ClipboardPersisting that overrides each of the base's operations
 * listed here, with a private static key helper, a mutex and a hash of optional strings as its
 * only state. Each override is marked override, so if a base signature changes, this header stops
 * compiling instead of quietly adding a new overload. Tests derive from it and replace only the
 * calls their class under test makes. Default arguments are bound to the static type at the call
 * site, so the ones repeated here are the ones used by calls made through a StubPersistence
 * reference.
 */
#pragma once

#include "Stores/ClipboardPersisting.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace corvantile::test {

// A ClipboardPersisting for unit tests of other classes. Settings live in an
// in-memory map (getSetting / setSetting); every other operation throws
// std::logic_error("not implemented in StubPersistence"). Subclass it and
// override what a test needs.
class StubPersistence : public ClipboardPersisting {
public:
    // Writes of single items and batches; insertItems takes the whole batch in one call, so a
    // subclass can record it as one event.
    void insertItem(const ClipboardItem& item) override;
    void insertItems(const std::vector<ClipboardItem>& items) override;
    void updateItem(const ClipboardItem& item, const QString& userId) override;
    // Returns an optional QString, so a subclass can report that there was nothing to move by
    // returning std::nullopt rather than throwing.
    std::optional<QString> moveItemToGroup(const QString& id, const QString& toGroupId,
                                           const QString& userId,
                                           const ItemChangeStamp& stamp) override;
    std::optional<ItemFrontMove> moveItemToFront(const QString& id, const QString& userId,
                                                 const ItemChangeStamp& stamp) override;
    bool updateItemText(const ClipboardItem& edited, const QString& userId) override;
    std::optional<ClipboardItem> fetchItem(const QString& id, const QString& userId) override;
    std::optional<ClipboardItem> fetchListItem(const QString& id, const QString& userId) override;
    std::vector<ClipboardItem> fetchItems(const QString& groupId, const QString& userId,
                                          qint64 offset, qint64 limit) override;
    // The coroutine variants take QString by value because a coroutine's parameters are copied
    // into its frame; a reference could outlive the caller's argument once the task suspends.
    QCoro::Task<std::vector<ClipboardItem>> fetchItemsAsync(QString groupId, QString userId,
                                                            qint64 offset, qint64 limit) override;
    std::vector<ClipboardItem> fetchAllItems(const QString& groupId,
                                             const QString& userId) override;
    // The default textAndTitle is repeated in each of the four search overloads, so calls with or
    // without the argument reach the same override.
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
    // FullImageData is returned by value, so a subclass builds and returns a complete object for
    // each call.
    FullImageData fetchFullImageData(const QString& id, const QString& userId) override;
    bool storeDownloadedImage(const ClipboardItem& asRead, const QByteArray& imageData) override;
    bool storeMissingThumbnail(const QString& id, const QString& userId,
                               const QByteArray& thumbnailData) override;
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
    void softDeleteItem(const QString& id, const QString& userId) override;
    qint64 softDeleteAllItemsInGroup(const QString& groupId, const QString& userId) override;
    void enforceLimit(const QString& groupId, const QString& userId, qint64 maxCount) override;
    qint64 deleteItemsOlderThan(const QString& groupId, const QString& userId,
                                qint64 before) override;
    qint64 countItemsOlderThan(const QString& groupId, const QString& userId,
                               qint64 before) override;
    qint64 purgeExpiredTombstones(const QString& userId, qint64 olderThanMs) override;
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
    // The std::nullopt default for after lets a call omit the position argument; a subclass sees
    // nullopt in that case.
    std::vector<ClipboardItem> fetchDirtyItems(
        const QString& userId, qint64 limit,
        const std::optional<DirtyRowPosition>& after = std::nullopt) override;
    std::vector<ClipboardItem> fetchDirtyImageItems(const QString& userId, qint64 limit) override;
    void startBlobUpload(const QString& itemId, const QString& userId, qint64 triedAtMs) override;
    qint64 reclaimStaleUploadingBlobs(const QString& userId) override;
    // Takes item ids plus two id-keyed hashes; a subclass that records the call receives all three
    // as the caller passed them.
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
    // Takes the vector by value, unlike the group and settings upserts, so a caller can move a
    // large batch in without a copy.
    void upsertRemoteItems(std::vector<ClipboardItem> items) override;
    void upsertRemoteGroups(const std::vector<ClipboardGroup>& groups,
                            const QString& userId) override;
    void upsertRemoteSettings(const std::vector<SettingRow>& settings) override;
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
    // Returns std::nullopt to stand for a resource with no stored cursor, as the optional return
    // type allows.
    std::optional<SyncStateRecord> fetchSyncCursor(const QString& userId,
                                                   const QString& resource) override;
    void updateSyncCursor(const SyncStateRecord& record) override;

private:
    // Static, so the map key it builds depends only on its two arguments and never on stored
    // state; passing userId lets the same setting name hold a separate entry per user.
    static QString settingKey(const QString& key, const QString& userId);
    // std::mutex can be neither copied nor moved, so StubPersistence and every subclass lose their
    // implicit copy and move operations.
    std::mutex m_mutex;
    // An entry holding nullopt is a row whose value is NULL.
    QHash<QString, std::optional<QString>> m_settings;
};

}  // namespace corvantile::test

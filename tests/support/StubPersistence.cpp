/*
 * A persistence double that supports only settings. Settings live in an in-memory map keyed by
 * user and setting name, guarded by a mutex so that calls from several threads are serialised.
 * Every other operation throws std::logic_error, so a test that touches items, groups, blobs,
 * migrations or sync state fails loudly instead of reading made-up data. The class serves tests
 * whose code under test only reads and writes settings.
 */
#include "support/StubPersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/UserRecord.h"

#include <stdexcept>

namespace corvantile::test {

namespace {
// Being [[noreturn]], this lets each non-void stub below end without a return statement.
[[noreturn]] void notImplemented() {
    throw std::logic_error("not implemented in StubPersistence");
}
}  // namespace

// A key that was never set and a key stored with an empty optional both read back as std::nullopt.
std::optional<QString> StubPersistence::getSetting(const QString& key, const QString& userId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_settings.constFind(settingKey(key, userId));
    if (it == m_settings.constEnd()) return std::nullopt;
    return *it;
}

// A later call for the same user and key replaces the earlier value, and storing std::nullopt
// still leaves an entry.
void StubPersistence::setSetting(const QString& key, const std::optional<QString>& value,
                                 const QString& userId) {
    std::lock_guard lock(m_mutex);
    m_settings.insert(settingKey(key, userId), value);
}

// A NUL character separates the two parts, so different splits of the same characters do not
// collide. For example, user "a" with key "bc" gives "a\0bc", while user "ab" with key "c" gives
// "ab\0c".
QString StubPersistence::settingKey(const QString& key, const QString& userId) {
    return userId + QChar(0) + key;
}

// Item writes throw as well, so a test whose code stores a clipboard item through this stub fails
// at that point instead of losing the item.
void StubPersistence::insertItem(const ClipboardItem&) {
    notImplemented();
}

void StubPersistence::insertItems(const std::vector<ClipboardItem>&) {
    notImplemented();
}

void StubPersistence::updateItem(const ClipboardItem&, const QString&) {
    notImplemented();
}

std::optional<QString> StubPersistence::moveItemToGroup(const QString&, const QString&,
                                                        const QString&, const ItemChangeStamp&) {
    notImplemented();
}

std::optional<ItemFrontMove> StubPersistence::moveItemToFront(const QString&, const QString&,
                                                              const ItemChangeStamp&) {
    notImplemented();
}

bool StubPersistence::updateItemText(const ClipboardItem&, const QString&) {
    notImplemented();
}

std::optional<ClipboardItem> StubPersistence::fetchItem(const QString&, const QString&) {
    notImplemented();
}

std::optional<ClipboardItem> StubPersistence::fetchListItem(const QString&, const QString&) {
    notImplemented();
}

std::vector<ClipboardItem> StubPersistence::fetchItems(const QString&, const QString&, qint64,
                                                       qint64) {
    notImplemented();
}

// The co_return is never reached, but without it the body would not be a coroutine that produces
// the Task type. The asynchronous stubs below follow the same pattern.
QCoro::Task<std::vector<ClipboardItem>> StubPersistence::fetchItemsAsync(QString, QString, qint64,
                                                                         qint64) {
    notImplemented();
    co_return {};
}

std::vector<ClipboardItem> StubPersistence::fetchAllItems(const QString&, const QString&) {
    notImplemented();
}

std::vector<ClipboardItem> StubPersistence::searchItems(const QString&, const QString&, qint64,
                                                        qint64, PrivateItemSearch) {
    notImplemented();
}

QCoro::Task<std::vector<ClipboardItem>> StubPersistence::searchItemsAsync(QString, QString, qint64,
                                                                          qint64,
                                                                          PrivateItemSearch) {
    notImplemented();
    co_return {};
}

qint64 StubPersistence::searchItemsCount(const QString&, const QString&, PrivateItemSearch) {
    notImplemented();
}

QCoro::Task<qint64> StubPersistence::searchItemsCountAsync(QString, QString, PrivateItemSearch) {
    notImplemented();
    co_return {};
}

FullImageData StubPersistence::fetchFullImageData(const QString&, const QString&) {
    notImplemented();
}

bool StubPersistence::storeDownloadedImage(const ClipboardItem&, const QByteArray&) {
    notImplemented();
}

bool StubPersistence::storeMissingThumbnail(const QString&, const QString&, const QByteArray&) {
    notImplemented();
}

std::optional<ClipboardItem> StubPersistence::findDuplicate(const QString&, const QString&,
                                                            const QString&) {
    notImplemented();
}

void StubPersistence::promoteItemAsLatest(const QString&, const QString&, qint64, qint64,
                                          const QString&, const QString&) {
    notImplemented();
}

// Counts throw rather than answer zero, so code that branches on an empty history cannot pass by
// accident.
qint64 StubPersistence::countItems(const QString&, const QString&) {
    notImplemented();
}

QCoro::Task<qint64> StubPersistence::countItemsAsync(QString, QString) {
    notImplemented();
    co_return {};
}

qint64 StubPersistence::countCustomGroupItems(const QString&, const QString&) {
    notImplemented();
}

std::optional<qint64> StubPersistence::minItemSortOrder(const QString&, const QString&) {
    notImplemented();
}

bool StubPersistence::hasPrivateItems(const QString&, const QString&) {
    notImplemented();
}

bool StubPersistence::hasLivePrivateItems(const QString&) {
    notImplemented();
}

void StubPersistence::softDeleteItem(const QString&, const QString&) {
    notImplemented();
}

qint64 StubPersistence::softDeleteAllItemsInGroup(const QString&, const QString&) {
    notImplemented();
}

void StubPersistence::enforceLimit(const QString&, const QString&, qint64) {
    notImplemented();
}

qint64 StubPersistence::deleteItemsOlderThan(const QString&, const QString&, qint64) {
    notImplemented();
}

qint64 StubPersistence::countItemsOlderThan(const QString&, const QString&, qint64) {
    notImplemented();
}

qint64 StubPersistence::purgeExpiredTombstones(const QString&, qint64) {
    notImplemented();
}

// Group operations, including the temporary group setup, are likewise unsupported here.
void StubPersistence::insertGroup(const ClipboardGroup&) {
    notImplemented();
}

void StubPersistence::updateGroup(const ClipboardGroup&) {
    notImplemented();
}

void StubPersistence::softDeleteGroup(const QString&, const QString&) {
    notImplemented();
}

void StubPersistence::ensureSystemTemporaryGroup(const QString&) {
    notImplemented();
}

qint64 StubPersistence::cleanupDuplicateTempGroups(const QString&) {
    notImplemented();
}

std::vector<ClipboardGroup> StubPersistence::fetchAllGroups(const QString&) {
    notImplemented();
}

qint64 StubPersistence::countGroups(const QString&) {
    notImplemented();
}

void StubPersistence::upsertUser(const UserRecord&) {
    notImplemented();
}

// The sync paths (dirty rows, clearing dirty marks, resync marking and blob status) all throw. A
// test of sync code needs a real or fuller persistence.
std::vector<ClipboardItem> StubPersistence::fetchDirtyItems(
    const QString&, qint64, const std::optional<DirtyRowPosition>&) {
    notImplemented();
}

std::vector<ClipboardItem> StubPersistence::fetchDirtyImageItems(const QString&, qint64) {
    notImplemented();
}

void StubPersistence::startBlobUpload(const QString&, const QString&, qint64) {
    notImplemented();
}

qint64 StubPersistence::reclaimStaleUploadingBlobs(const QString&) {
    notImplemented();
}

qint64 StubPersistence::clearDirty(const QStringList&, const QString&,
                                   const QHash<QString, qint64>&, const QHash<QString, qint64>&) {
    notImplemented();
}

std::vector<ClipboardGroup> StubPersistence::fetchDirtyGroups(
    const QString&, qint64, const std::optional<DirtyRowPosition>&) {
    notImplemented();
}

qint64 StubPersistence::clearGroupDirty(const QString&, const QStringList&,
                                        const QHash<QString, qint64>&,
                                        const QHash<QString, qint64>&) {
    notImplemented();
}

std::vector<SettingRow> StubPersistence::fetchDirtySettings(
    const QString&, qint64, const std::optional<DirtyRowPosition>&) {
    notImplemented();
}

void StubPersistence::clearSettingsDirty(const QString&, const QStringList&,
                                         const QHash<QString, qint64>&,
                                         const QHash<QString, qint64>&) {
    notImplemented();
}

qint64 StubPersistence::markAllItemsDirtyForResync(const QString&) {
    notImplemented();
}

qint64 StubPersistence::markAllGroupsDirtyForResync(const QString&) {
    notImplemented();
}

void StubPersistence::updateBlobStatus(const QString&, const QString&, const QString&,
                                       std::optional<qint64>, const std::optional<QString>&,
                                       const std::optional<QString>&,
                                       const std::optional<QString>&) {
    notImplemented();
}

// Remote upserts throw too, so nothing sent from a server can be stored through this stub.
void StubPersistence::upsertRemoteItems(std::vector<ClipboardItem>) {
    notImplemented();
}

void StubPersistence::upsertRemoteGroups(const std::vector<ClipboardGroup>&, const QString&) {
    notImplemented();
}

void StubPersistence::upsertRemoteSettings(const std::vector<SettingRow>&) {
    notImplemented();
}

// The one-time migration and backfill flags are not tracked. Each check or mark throws instead of
// answering false.
qint64 StubPersistence::migrateLocalItems(const QString&, qint64) {
    notImplemented();
}

bool StubPersistence::checkMigrationDone(const QString&) {
    notImplemented();
}

void StubPersistence::markMigrationDone(const QString&) {
    notImplemented();
}

bool StubPersistence::checkGroupsBackfillDone(const QString&) {
    notImplemented();
}

void StubPersistence::markGroupsBackfillDone(const QString&) {
    notImplemented();
}

bool StubPersistence::checkItemsBackfillDone(const QString&) {
    notImplemented();
}

void StubPersistence::markItemsBackfillDone(const QString&) {
    notImplemented();
}

qint64 StubPersistence::resetNoneImageBlobsForReupload(const QString&) {
    notImplemented();
}

bool StubPersistence::checkBlobNoneResetDone(const QString&) {
    notImplemented();
}

void StubPersistence::markBlobNoneResetDone(const QString&) {
    notImplemented();
}

// The sync cursor is not kept either, so fetching or updating it fails the same way.
std::optional<SyncStateRecord> StubPersistence::fetchSyncCursor(const QString&, const QString&) {
    notImplemented();
}

void StubPersistence::updateSyncCursor(const SyncStateRecord&) {
    notImplemented();
}

}  // namespace corvantile::test

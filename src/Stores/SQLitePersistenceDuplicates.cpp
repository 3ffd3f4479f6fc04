/*
 * Looks up, among a user's live items of one group, the newest item with a given duplicate key
 * that still opens in full, and moves an item to the top with a fresh change stamp. The other
 * methods read counts, the least sort order of a group and whether private items exist. Reads go
 * through db->read and the promotion through db->write. readableDuplicate takes a connection
 * instead of opening one, so it runs on whatever connection the caller already holds, as
 * findDuplicate does.
 */
#include "Platform/WorkerTask.h"
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Models/RecordDecodingError.h"
#include "Platform/Database/DatabasePool.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

namespace corvantile {

std::optional<ClipboardItem> persistence::readableDuplicate(
    db::Connection& c, const QString& key, const QString& groupId, const QString& userId,
    const std::optional<QString>& exceptId, const LocalBlobStore& blobs, EncryptionKeyStore& keys) {
    // Newest first, straight from the key's index (its entries of one key
    // are in rowid order). The unary + keeps the planner on that index:
    // without statistics it would prefer the group index (more equal
    // columns) and walk the whole group per capture.
    static const QString sql = QStringLiteral(
                                   "SELECT %1 FROM clipboard_items WHERE duplicate_key = ? AND "
                                   "+group_id = ? AND +user_id = ? AND +is_deleted = 0 "
                                   "ORDER BY rowid DESC")
                                   .arg(itemColumnList());
    // The statement is cached on the connection, so it has to be reset when it is left with rows
    // still pending; the early return below does this.
    db::Statement& candidates = c.cached(sql);
    candidates.bind({key, groupId, userId});
    while (candidates.step()) {
        std::optional<ClipboardItem> stored;
        try {
            stored = ClipboardItem::fromRow(candidates.row());
        } catch (const RecordDecodingError&) {
            continue;  // a row that cannot be read is no copy of anything either
        }
        // exceptId lets a caller leave out the item it is checking, so an item is never reported
        // as a copy of itself.
        if (exceptId && stored->id == *exceptId) continue;
        ClipboardItem opened = SQLitePersistence::decrypted(*stored, keys);
        // A row whose fields did not all open is skipped, so the caller never receives a
        // half-decrypted item, and the next older candidate is tried instead.
        if (!openedWhole(opened)) continue;
        // The picture file only of the row that would be taken; its bytes go
        // at once.
        bool fileUnreadable = false;
        // This only proves that the picture file opens. The item returned is the one that
        // decrypted() produced, not these bytes.
        openedPictureFile(*stored, blobs, keys, fileUnreadable);
        if (fileUnreadable) continue;
        candidates.reset();
        return opened;
    }
    // Both cases give nullopt: no candidate at all, or every candidate skipped.
    return std::nullopt;
}

std::optional<ClipboardItem> SQLitePersistence::findDuplicate(const QString& key,
                                                              const QString& groupId,
                                                              const QString& userId) {
    return db->read([&](db::Connection& c) {
        return persistence::readableDuplicate(c, key, groupId, userId, std::nullopt, localBlobs,
                                              keys);
    });
}

// Exactly six columns; the content, group, deletion state and blob columns stay.
void SQLitePersistence::promoteItemAsLatest(const QString& id, const QString& userId,
                                            qint64 createdAt, qint64 lastModifiedAt,
                                            const QString& deviceOS, const QString& deviceId) {
    // sort_order 0 with a new created_at puts the item first, and dirty = 1 queues it for the
    // push. The WHERE clause has no is_deleted condition, so the row is matched by id and user
    // alone.
    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET created_at = ?, sort_order = 0, dirty = 1, last_modified_at = "
        "?, "
        "last_modified_device_os = ?, last_modified_device_id = ? WHERE id = ? AND user_id = ?");
    db->write([&](db::Connection& c) {
        c.cached(sql).bind({createdAt, lastModifiedAt, deviceOS, deviceId, id, userId}).execute();
    });
}

qint64 SQLitePersistence::countItems(const QString& groupId, const QString& userId) {
    return liveCounts.count(groupId, userId);
}

QCoro::Task<qint64> SQLitePersistence::countItemsAsync(QString groupId, QString userId) {
    // groupId and userId are held by value in the coroutine and the lambda, so they stay alive
    // across the suspension on the worker.
    auto work = [this, groupId, userId] { return countItems(groupId, userId); };
    auto task = runOnWorker<qint64>(std::move(work));
    co_return co_await std::move(task);
}

qint64 SQLitePersistence::countCustomGroupItems(const QString& excludingSystemGroupId,
                                                const QString& userId) {
    return liveCounts.countExcept(excludingSystemGroupId, userId);
}

std::optional<qint64> SQLitePersistence::minItemSortOrder(const QString& groupId,
                                                          const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT MIN(sort_order) FROM clipboard_items WHERE group_id = ? AND user_id = ? AND "
        "is_deleted = 0");
    const std::optional<db::SqlValue> minimum = db->read([&](db::Connection& c) {
        return c.queryValue(sql, {groupId, userId});
    });
    // MIN over no live rows yields one NULL value, which maps to nullopt. For example, orders -3,
    // 0 and 5 give -3.
    if (!minimum || minimum->isNull()) return std::nullopt;
    return minimum->toInt64();
}

bool SQLitePersistence::hasPrivateItems(const QString& groupId, const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT EXISTS( SELECT 1 FROM clipboard_items WHERE group_id = ? AND user_id = ? AND "
        "is_deleted = 0 "
        "AND visibility_type IN (0, 2) LIMIT 1 )");
    const std::optional<db::SqlValue> exists = db->read([&](db::Connection& c) {
        return c.queryValue(sql, {groupId, userId});
    });
    // EXISTS yields 0 or 1. A missing value counts as false.
    return exists && exists->toInt64() == 1;
}

bool SQLitePersistence::hasLivePrivateItems(const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT EXISTS( SELECT 1 FROM clipboard_items WHERE user_id = ? AND is_deleted = 0 "
        "AND visibility_type = 0 LIMIT 1 )");
    const std::optional<db::SqlValue> exists =
        db->read([&](db::Connection& c) { return c.queryValue(sql, {userId}); });
    return exists && exists->toInt64() == 1;
}

}  // namespace corvantile

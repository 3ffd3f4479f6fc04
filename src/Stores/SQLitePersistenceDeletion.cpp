#include "Stores/SQLitePersistence.h"

#include "Models/DeviceInfo.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Stores/SQLitePersistenceRows.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

// (user id, item id) of image rows whose files go once the write has committed.
using BlobPairs = std::vector<std::pair<QString, QString>>;

constexpr qint64 batchSize = 500;

// Every local tombstone gets the same columns: the large ones cleared, the
// sealed text kept for the push, and the change stamped as this device's.
const QString tombstoneUpdate = QStringLiteral(
    "UPDATE clipboard_items SET is_deleted = 1, image_data = NULL, rtf_data = NULL, "
    "thumbnail_data = NULL, deleted_at = ?, dirty = 1, last_modified_at = ?, "
    "last_modified_device_os = ?, last_modified_device_id = ? ");

// The live items of a group beyond the newest `maxCount`. In both selections
// the unary "+" keeps SQLite on the primary key for the ids of the subquery:
// without statistics it would rather walk all of the user's rows through a
// user index and test each against the list, at every capture.
const QString beyondLimitSelection = QStringLiteral(
    "+user_id = ? AND id IN ( SELECT id FROM clipboard_items WHERE group_id = ? AND user_id = ? "
    "AND is_deleted = 0 ORDER BY created_at DESC LIMIT -1 OFFSET ? )");

// One batch of a group's live items created before the cut-off.
const QString olderThanSelection = QStringLiteral(
    "+user_id = ? AND id IN ( SELECT id FROM clipboard_items WHERE group_id = ? AND user_id = ? "
    "AND is_deleted = 0 AND created_at < ? LIMIT ? )");

db::Params tombstoneParams(qint64 now, const QString& deviceId, const db::Params& whereParams) {
    db::Params params{now, now, DeviceInfo::deviceOS(), deviceId};
    params.insert(params.end(), whereParams.begin(), whereParams.end());
    return params;
}

// Runs the tombstone update with the given WHERE clause and returns the rows changed.
qint64 tombstone(db::Connection& c, const QString& where, qint64 now, const QString& deviceId,
                 const db::Params& whereParams) {
    c.cached(tombstoneUpdate + QStringLiteral("WHERE ") + where)
        .bind(tombstoneParams(now, deviceId, whereParams))
        .execute();
    return c.changes();
}

void appendImagePairs(db::Connection& c, const QString& sql, const db::Params& params,
                      BlobPairs& pairs) {
    for (const db::Row& row : c.cached(sql).bind(params).fetchAll())
        pairs.emplace_back(row.text(QStringLiteral("user_id")), row.text(QStringLiteral("id")));
}

void removeFiles(const LocalBlobStore& blobs, const BlobPairs& pairs) {
    for (const auto& [userId, itemId] : pairs) blobs.remove(userId, itemId);
}

void postLocalClipboardDidChange() {
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
}

}  // namespace

void SQLitePersistence::softDeleteItem(const QString& id, const QString& userId) {
    const QString deviceId = DeviceInfo::deviceId();
    const qint64 now = nowMs();
    db->write([&](db::Connection& c) {
        tombstone(c, QStringLiteral("id = ? AND user_id = ?"), now, deviceId, {id, userId});
    });
    // Whatever the row was: a text item simply has no file to remove.
    localBlobs.remove(userId, id);
    postLocalClipboardDidChange();
}

qint64 SQLitePersistence::softDeleteAllItemsInGroup(const QString& groupId, const QString& userId) {
    SystemLog::log(
        QStringLiteral("SQLitePersistence: softDeleteAllItemsInGroup called with groupId=") +
        groupId + QStringLiteral(", userId=") + userId);
    const qint64 before = liveCounts.count(groupId, userId);
    SystemLog::log(QStringLiteral("SQLitePersistence: before delete, count for userId=") + userId +
                   QStringLiteral(" in group=") + groupId + QStringLiteral(" = ") +
                   QString::number(before));

    const QString deviceId = DeviceInfo::deviceId();
    const qint64 now = nowMs();
    BlobPairs pairs;
    const qint64 n = db->write([&](db::Connection& c) {
        for (const db::Row& row :
             c.cached(QStringLiteral(
                          "SELECT id FROM clipboard_items WHERE group_id = ? AND user_id = ? "
                          "AND is_deleted = 0 AND content_type = 'image'"))
                 .bind({groupId, userId})
                 .fetchAll())
            pairs.emplace_back(userId, row.text(QStringLiteral("id")));
        const qint64 changed =
            tombstone(c, QStringLiteral("group_id = ? AND user_id = ? AND is_deleted = 0"), now,
                      deviceId, {groupId, userId});
        SystemLog::log(QStringLiteral("SQLitePersistence: softDeleteAllItemsInGroup deleted ") +
                       QString::number(changed) + QStringLiteral(" rows"));
        return changed;
    });
    removeFiles(localBlobs, pairs);
    if (n >= 1) postLocalClipboardDidChange();
    return n;
}

// A limit below 1 would empty the group, including the item just captured, so
// at least one item always survives.
void SQLitePersistence::enforceLimit(const QString& groupId, const QString& userId,
                                     qint64 maxCount) {
    const qint64 limit = std::max<qint64>(maxCount, 1);
    const QString deviceId = DeviceInfo::deviceId();
    const qint64 now = nowMs();
    BlobPairs pairs;
    db->write([&](db::Connection& c) {
        if (liveCounts.countInWrite(c, groupId, userId) <= limit) return;
        const db::Params where{userId, groupId, userId, limit};
        appendImagePairs(c,
                         QStringLiteral("SELECT id, user_id FROM clipboard_items WHERE ") +
                             beyondLimitSelection + QStringLiteral(" AND content_type = 'image'"),
                         where, pairs);
        tombstone(c, beyondLimitSelection, now, deviceId, where);
    });
    removeFiles(localBlobs, pairs);
}

qint64 SQLitePersistence::deleteItemsOlderThan(const QString& groupId, const QString& userId,
                                               qint64 before) {
    const QString deviceId = DeviceInfo::deviceId();
    const db::Params where{userId, groupId, userId, before, batchSize};
    qint64 total = 0;
    qint64 n = 0;
    do {
        BlobPairs pairs;
        n = db->write([&](db::Connection& c) {
            const qint64 now = nowMs();
            appendImagePairs(c,
                             QStringLiteral("SELECT id, user_id FROM clipboard_items WHERE ") +
                                 olderThanSelection + QStringLiteral(" AND content_type = 'image'"),
                             where, pairs);
            return tombstone(c, olderThanSelection, now, deviceId, where);
        });
        removeFiles(localBlobs, pairs);
        total += n;
    } while (n > batchSize - 1);
    if (total >= 101) {
        SystemLog::log(QStringLiteral("SQLitePersistence.deleteItemsOlderThan: tombstoned ") +
                       QString::number(total) + QStringLiteral(" items (group=") + groupId +
                       QStringLiteral(")"));
    }
    return total;
}

qint64 SQLitePersistence::countItemsOlderThan(const QString& groupId, const QString& userId,
                                              qint64 before) {
    return db->read([&](db::Connection& c) {
        return c
            .cached(QStringLiteral(
                "SELECT COUNT(*) FROM clipboard_items WHERE group_id = ? AND user_id = ? "
                "AND is_deleted = 0 AND created_at < ?"))
            .bind({groupId, userId, before})
            .fetchOne()
            ->value(0)
            .toInt64();
    });
}

qint64 SQLitePersistence::purgeExpiredTombstones(const QString& userId, qint64 olderThanMs) {
    qint64 total = 0;
    BlobPairs pairs;
    // Items first, so that no item outlives the purge of its group's tombstone.
    for (const QString& table : {QStringLiteral("clipboard_items"), QStringLiteral("groups")}) {
        const bool items = table == QStringLiteral("clipboard_items");
        const QString selection =
            QStringLiteral(
                "user_id = ? AND id IN ( SELECT id FROM %1 WHERE user_id = ? AND is_deleted = 1 "
                "AND dirty = 0 AND deleted_at IS NOT NULL AND deleted_at < ? LIMIT ? )")
                .arg(table);
        const db::Params where{userId, userId, olderThanMs, batchSize};
        qint64 n = 0;
        do {
            n = db->write([&](db::Connection& c) {
                // The image query reads the same batch the DELETE removes, so
                // every removed image row has its file removed too.
                if (items) {
                    appendImagePairs(
                        c,
                        QStringLiteral("SELECT id, user_id FROM clipboard_items WHERE ") +
                            selection + QStringLiteral(" AND content_type = 'image'"),
                        where, pairs);
                }
                c.cached(QStringLiteral("DELETE FROM %1 WHERE ").arg(table) + selection)
                    .bind(where)
                    .execute();
                return c.changes();
            });
            total += n;
        } while (n > batchSize - 1);
    }
    removeFiles(localBlobs, pairs);
    if (total < 1) return total;
    try {
        db->writeWithoutTransaction([](db::Connection& c) { c.execute(QStringLiteral("VACUUM")); });
    } catch (const std::exception&) {
        // The rows are gone either way; the file only stays larger until the next compaction.
    }
    SystemLog::log(QStringLiteral("SQLitePersistence.purgeExpiredTombstones: purged ") +
                   QString::number(total) + QStringLiteral(" rows then vacuumed (cutoff=") +
                   QString::number(olderThanMs) + QStringLiteral(")"));
    return total;
}

}  // namespace corvantile

#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Database/DatabasePool.h"
#include "Stores/SQLitePersistenceRows.h"

#include <vector>

namespace corvantile {

namespace {

// The change time a row's push carries: its last_modified_at. A group never
// changed since it was made has none and is pushed with its creation time,
// so that time is what an edit made while its first push is in flight moves
// away from.
const QString itemOrSettingStamp = QStringLiteral("last_modified_at");
const QString groupStamp = QStringLiteral("COALESCE(last_modified_at, created_at)");
// Where a setting row stands in a push's walk: a row without a change time first.
const QString settingOrder = QStringLiteral("COALESCE(last_modified_at, 0)");

// Runs the acknowledgement of one row. With a pushed stamp the row is marked
// clean only while its change time (`stampColumn`) still equals it: an edit
// made while the push was in flight keeps the row dirty, so it goes out next
// time. Answers how many rows it changed.
qint64 acknowledge(db::Connection& c, const QString& sql, db::Params params, const QString& key,
                   const QHash<QString, qint64>& pushedModifiedAt,
                   const QString& stampColumn = itemOrSettingStamp) {
    const auto stamp = pushedModifiedAt.constFind(key);
    if (stamp == pushedModifiedAt.constEnd()) {
        c.cached(sql).bind(params).execute();
        return c.changes();
    }
    params.emplace_back(*stamp);
    c.cached(sql + QStringLiteral(" AND ") + stampColumn + QStringLiteral(" = ?"))
        .bind(params)
        .execute();
    return c.changes();
}

}  // namespace

std::vector<ClipboardItem> SQLitePersistence::fetchDirtyItems(
    const QString& userId, qint64 limit, const std::optional<DirtyRowPosition>& after) {
    // The bound on last_modified_at alone lets SQLite start its walk of the
    // index of dirty rows there; the id orders rows of the same time.
    static const QString sql = QStringLiteral(
                                   "SELECT %1 FROM clipboard_items WHERE user_id = ? AND dirty = 1 "
                                   "ORDER BY last_modified_at ASC, id ASC LIMIT ?")
                                   .arg(persistence::itemColumnList());
    static const QString sqlAfter =
        QStringLiteral(
            "SELECT %1 FROM clipboard_items WHERE user_id = ? AND dirty = 1 "
            "AND last_modified_at >= ? AND (last_modified_at > ? OR id > ?) "
            "ORDER BY last_modified_at ASC, id ASC LIMIT ?")
            .arg(persistence::itemColumnList());
    // A row that is not pushable (persistence::pushable) is left out; the
    // rows after it are read on, so a run of such rows never holds the
    // others back.
    std::vector<ClipboardItem> pushable;
    std::optional<DirtyRowPosition> position = after;
    while (qint64(pushable.size()) < limit) {
        const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
            if (!position) return c.cached(sql).bind({userId, limit}).fetchAll();
            return c.cached(sqlAfter)
                .bind({userId, position->changedAt, position->changedAt, position->id, limit})
                .fetchAll();
        });
        std::vector<ClipboardItem> items = persistence::openedItems(rows, keys);
        if (items.empty()) return pushable;
        const bool more = qint64(items.size()) >= limit;
        position = DirtyRowPosition{items.back().lastModifiedAt, items.back().id};
        for (ClipboardItem& item : items) {
            if (qint64(pushable.size()) >= limit) return pushable;
            if (!persistence::pushable(item)) continue;
            pushable.push_back(std::move(item));
        }
        if (!more) break;
    }
    return pushable;
}

std::vector<ClipboardItem> SQLitePersistence::fetchDirtyImageItems(const QString& userId,
                                                                   qint64 limit) {
    // Read in order from the index of the upload queue, which holds only the
    // waiting images, never tried (no time) first: however many images fail
    // every time, an image copied since goes up at the next push, and the
    // failing ones take turns. The unary "+" keeps SQLite off the index of
    // live rows, which it would otherwise walk through the user's whole
    // history.
    static const QString sql =
        QStringLiteral(
            "SELECT %1 FROM clipboard_items WHERE user_id = ?\nAND content_type = 'image'\n"
            "AND +is_deleted = 0\nAND blob_status IN ('local','failed')\n"
            "ORDER BY blob_tried_at ASC, created_at ASC, id ASC")
            .arg(persistence::itemColumnList());
    // Only the rows the push takes: the picture of one it leaves out would go
    // up at every push for an item the server does not know. Such a row is
    // never tried, so it stays at the head of the queue; the walk steps over
    // it, one row in memory at a time, until the queue yields `limit`.
    std::vector<ClipboardItem> waiting;
    db->read([&](db::Connection& c) {
        db::Statement& rows = c.cached(sql);
        rows.bind({userId});
        while (qint64(waiting.size()) < limit && rows.step()) {
            ClipboardItem item = decrypted(ClipboardItem::fromRow(rows.row()), keys);
            if (persistence::pushable(item)) waiting.push_back(std::move(item));
        }
        rows.reset();
    });
    return waiting;
}

void SQLitePersistence::startBlobUpload(const QString& itemId, const QString& userId,
                                        qint64 triedAtMs) {
    db->write([&](db::Connection& c) {
        c.cached(QStringLiteral("UPDATE clipboard_items\nSET blob_status = 'uploading',\n"
                                "    blob_fail_reason = NULL,\n    blob_tried_at = ?\n"
                                "WHERE id = ? AND user_id = ?"))
            .bind({triedAtMs, itemId, userId})
            .execute();
    });
}

qint64 SQLitePersistence::reclaimStaleUploadingBlobs(const QString& userId) {
    return db->write([&](db::Connection& c) {
        c.cached(QStringLiteral(
                     "UPDATE clipboard_items\nSET blob_status = 'local', blob_fail_reason = NULL\n"
                     "WHERE user_id = ? AND blob_status = 'uploading'"))
            .bind({userId})
            .execute();
        return c.changes();
    });
}

qint64 SQLitePersistence::clearDirty(const QStringList& itemIds, const QString& userId,
                                     const QHash<QString, qint64>& newVersions,
                                     const QHash<QString, qint64>& pushedModifiedAt) {
    if (itemIds.isEmpty()) return 0;
    return db->write([&](db::Connection& c) {
        qint64 cleared = 0;
        for (const QString& id : itemIds) {
            cleared += acknowledge(
                c,
                QStringLiteral("UPDATE clipboard_items SET dirty = 0, remote_version = ? "
                               "WHERE id = ? AND user_id = ?"),
                {newVersions.value(id, 0), id, userId}, id, pushedModifiedAt);
        }
        return cleared;
    });
}

std::vector<ClipboardGroup> SQLitePersistence::fetchDirtyGroups(
    const QString& userId, qint64 limit, const std::optional<DirtyRowPosition>& after) {
    static const QString sql = QStringLiteral(
                                   "SELECT * FROM groups WHERE user_id = ? AND dirty = 1 "
                                   "AND (is_system = 0 OR id = ?) ORDER BY %1 ASC, id ASC LIMIT ?")
                                   .arg(groupStamp);
    static const QString sqlAfter =
        QStringLiteral(
            "SELECT * FROM groups WHERE user_id = ? AND dirty = 1 "
            "AND (is_system = 0 OR id = ?) AND (%1 > ? OR (%1 = ? AND id > ?)) "
            "ORDER BY %1 ASC, id ASC LIMIT ?")
            .arg(groupStamp);
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        if (!after)
            return c.cached(sql)
                .bind({userId, ClipboardGroup::systemTemporaryId(), limit})
                .fetchAll();
        return c.cached(sqlAfter)
            .bind({userId, ClipboardGroup::systemTemporaryId(), after->changedAt, after->changedAt,
                   after->id, limit})
            .fetchAll();
    });
    std::vector<ClipboardGroup> groups;
    groups.reserve(rows.size());
    for (const db::Row& row : rows) groups.push_back(ClipboardGroup::fromRow(row));
    return groups;
}

qint64 SQLitePersistence::clearGroupDirty(const QString& userId, const QStringList& groupIds,
                                          const QHash<QString, qint64>& newVersions,
                                          const QHash<QString, qint64>& pushedModifiedAt) {
    if (groupIds.isEmpty()) return 0;
    return db->write([&](db::Connection& c) {
        qint64 cleared = 0;
        for (const QString& id : groupIds) {
            cleared += acknowledge(
                c,
                QStringLiteral(
                    "UPDATE groups SET dirty = 0, remote_version = ? WHERE user_id = ? AND id = ?"),
                {newVersions.value(id, 0), userId, id}, id, pushedModifiedAt, groupStamp);
        }
        return cleared;
    });
}

// The privacy password's hash stays on this device: it is never pushed.
std::vector<SettingRow> SQLitePersistence::fetchDirtySettings(
    const QString& userId, qint64 limit, const std::optional<DirtyRowPosition>& after) {
    static const QString sql = QStringLiteral(
                                   "SELECT * FROM app_settings WHERE user_id = ? AND dirty = 1 "
                                   "AND key <> ? ORDER BY %1 ASC, key ASC LIMIT ?")
                                   .arg(settingOrder);
    static const QString sqlAfter =
        QStringLiteral(
            "SELECT * FROM app_settings WHERE user_id = ? AND dirty = 1 AND key <> ? "
            "AND (%1 > ? OR (%1 = ? AND key > ?)) ORDER BY %1 ASC, key ASC LIMIT ?")
            .arg(settingOrder);
    const QString passwordKey = QStringLiteral("privacy_password_hash");
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        if (!after) return c.cached(sql).bind({userId, passwordKey, limit}).fetchAll();
        return c.cached(sqlAfter)
            .bind({userId, passwordKey, after->changedAt, after->changedAt, after->id, limit})
            .fetchAll();
    });
    std::vector<SettingRow> settings;
    settings.reserve(rows.size());
    for (const db::Row& row : rows) settings.push_back(SettingRow::fromRow(row));
    return settings;
}

void SQLitePersistence::clearSettingsDirty(const QString& userId, const QStringList& pks,
                                           const QHash<QString, qint64>& versions,
                                           const QHash<QString, qint64>& pushedModifiedAt) {
    if (pks.isEmpty()) return;
    db->write([&](db::Connection& c) {
        for (const QString& key : pks) {
            const auto version = versions.constFind(key);
            if (version != versions.constEnd()) {
                acknowledge(c,
                            QStringLiteral("UPDATE app_settings SET dirty = 0, remote_version = ? "
                                           "WHERE user_id = ? AND key = ?"),
                            {*version, userId, key}, key, pushedModifiedAt);
            } else {
                acknowledge(c,
                            QStringLiteral(
                                "UPDATE app_settings SET dirty = 0 WHERE user_id = ? AND key = ?"),
                            {userId, key}, key, pushedModifiedAt);
            }
        }
    });
}

qint64 SQLitePersistence::markAllItemsDirtyForResync(const QString& userId) {
    return db->write([&](db::Connection& c) {
        c.cached(
             QStringLiteral("    UPDATE clipboard_items\n    SET dirty = 1\n    WHERE user_id = ?"))
            .bind({userId})
            .execute();
        return c.changes();
    });
}

// A group without a modification time gets its creation time, so that it
// sorts and pushes with a time.
qint64 SQLitePersistence::markAllGroupsDirtyForResync(const QString& userId) {
    return db->write([&](db::Connection& c) {
        c.cached(
             QStringLiteral("    UPDATE groups\n    SET dirty = 1,\n"
                            "        last_modified_at = COALESCE(last_modified_at, created_at)\n"
                            "    WHERE user_id = ?"))
            .bind({userId})
            .execute();
        return c.changes();
    });
}

// A missing size, digest or address keeps the stored one; the reason is
// always replaced, so a missing reason clears it.
void SQLitePersistence::updateBlobStatus(const QString& itemId, const QString& userId,
                                         const QString& status, std::optional<qint64> blobSize,
                                         const std::optional<QString>& blobSha256,
                                         const std::optional<QString>& blobUrl,
                                         const std::optional<QString>& failReason) {
    db->write([&](db::Connection& c) {
        c.cached(QStringLiteral("UPDATE clipboard_items\nSET blob_status = ?,\n"
                                "    blob_size = COALESCE(?, blob_size),\n"
                                "    blob_sha256 = COALESCE(?, blob_sha256),\n"
                                "    blob_url = COALESCE(?, blob_url),\n"
                                "    blob_fail_reason = ?\nWHERE id = ? AND user_id = ?"))
            .bind({status, blobSize, blobSha256, blobUrl, failReason, itemId, userId})
            .execute();
    });
}

}  // namespace corvantile

/*
 * Stores a user's groups, app settings and user record in SQLite. Groups are inserted and updated
 * from the record's full column list and soft-deleted with a stamp. The system temporary group is
 * kept to one canonical id per user: strays are merged into it before it is inserted or revived.
 * Settings are split by SyncableSettingKeys: local keys are written clean, while synchronised ones
 * are stamped dirty and announced. Notifications are posted only after the write call has
 * returned.
 */
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/DeviceInfo.h"
#include "Models/Sync/SyncableSettingKeys.h"
#include "Models/UserRecord.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Stores/PersistenceSecurityError.h"

#include <sqlite3.h>

namespace corvantile {

namespace {

void postLocalClipboardDidChange() {
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
}

// Builds the value list for an INSERT. For example, 3 gives "?, ?, ?" and 0 gives an empty string.
QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// The SQL is built once from columnNames, and columnValues binds in that same order, so the two
// lists must stay aligned.
const QString& insertGroupSql() {
    static const QString sql = QStringLiteral("INSERT INTO groups (%1) VALUES (%2)")
                                   .arg(ClipboardGroup::columnNames().join(QStringLiteral(", ")),
                                        placeholders(ClipboardGroup::columnNames().size()));
    return sql;
}

// Every column of the row (keyed by user and id) takes the record's value.
void updateGroupRow(db::Connection& c, const ClipboardGroup& group) {
    const QStringList& columns = ClipboardGroup::columnNames();
    const std::vector<db::SqlValue> values = group.columnValues();
    QStringList assignments;
    db::Params params;
    // The key columns are skipped, but the index is shared between names and values, so values[i]
    // always belongs to columns[i].
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i] == QLatin1String("id") || columns[i] == QLatin1String("user_id")) continue;
        assignments << columns[i] + QStringLiteral(" = ?");
        params.push_back(values[size_t(i)]);
    }
    // The key values come last, in WHERE order: user_id, then id.
    params.push_back(group.userId);
    params.push_back(group.id);
    const QString sql = QStringLiteral("UPDATE groups SET %1 WHERE user_id = ? AND id = ?")
                            .arg(assignments.join(QStringLiteral(", ")));
    c.cached(sql).bind(params).execute();
    // When no row matches, the update raises a DatabaseError with SQLITE_NOTFOUND, so updating a
    // group that was never inserted fails instead of passing unnoticed.
    if (c.changes() == 0) {
        throw db::DatabaseError(SQLITE_NOTFOUND, SQLITE_NOTFOUND,
                                QStringLiteral("record not found"), sql);
    }
}

// Matches every system group of the user except the canonical temporary one. It binds userId
// first, then the canonical id.
QString systemGroupsCondition() {
    return QStringLiteral("user_id = ? AND is_system = 1 AND id != ?");
}

}  // namespace

void SQLitePersistence::insertGroup(const ClipboardGroup& group) {
    if (group.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    // No conflict clause: an existing (user_id, id) fails the call.
    db->write([&](db::Connection& c) {
        c.cached(insertGroupSql()).bind(group.columnValues()).execute();
    });
    // The notification is posted after the write has returned, and only for records marked dirty.
    if (group.dirty == 1) postLocalClipboardDidChange();
}

void SQLitePersistence::updateGroup(const ClipboardGroup& group) {
    if (group.userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    db->write([&](db::Connection& c) { updateGroupRow(c, group); });
    if (group.dirty == 1) postLocalClipboardDidChange();
}

// A system group is never tombstoned here, so the temporary group cannot be
// deleted. The group's items keep their group id.
void SQLitePersistence::softDeleteGroup(const QString& id, const QString& userId) {
    // One timestamp serves as both deleted_at and last_modified_at.
    const qint64 now = nowMs();
    const QString deviceId = DeviceInfo::deviceId();
    static const QString sql = QStringLiteral(
        "UPDATE groups\nSET is_deleted = 1,\n    deleted_at = ?,\n    dirty = 1,\n    "
        "last_modified_at = ?,\n"
        "    last_modified_device_id = ?\nWHERE id = ? AND user_id = ? AND is_system = 0");
    db->write([&](db::Connection& c) {
        c.cached(sql).bind({now, now, deviceId, id, userId}).execute();
    });
    // Whether or not a row changed.
    postLocalClipboardDidChange();
}

void SQLitePersistence::ensureSystemTemporaryGroup(const QString& userId) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    // Its own transaction, committed before the upsert.
    cleanupDuplicateTempGroups(userId);
    // Insert, or revive a tombstone; a live row stays as it is.
    const qint64 now = nowMs();
    const QString deviceId = DeviceInfo::deviceId();
    static const QString sql = QStringLiteral(
        "    INSERT INTO groups (\n        id, user_id, name, is_system, sort_order,\n"
        "        created_at, is_deleted, deleted_at, dirty,\n"
        "        remote_version, last_modified_at, last_modified_device_id\n    )\n"
        "    VALUES (?, ?, ?, 1, 0, ?, 0, NULL, 1, 0, ?, ?)\n"
        "    ON CONFLICT(user_id, id) DO UPDATE SET\n        name = excluded.name,\n        "
        "is_system = 1,\n"
        "        sort_order = 0,\n        is_deleted = 0,\n        deleted_at = NULL,\n        "
        "dirty = 1,\n"
        "        last_modified_at = excluded.last_modified_at,\n"
        "        last_modified_device_id = excluded.last_modified_device_id\n    WHERE is_deleted "
        "= 1");
    const db::Params params{
        ClipboardGroup::systemTemporaryId(), userId, QStringLiteral("临时"), now, now, deviceId};
    // The upsert only touches a row with is_deleted = 1, so repeated calls leave a live group's
    // name, order and dirty flag unchanged. No notification is posted.
    db->write([&](db::Connection& c) { c.cached(sql).bind(params).execute(); });
}

qint64 SQLitePersistence::cleanupDuplicateTempGroups(const QString& userId) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    const qint64 now = nowMs();
    const QString deviceId = DeviceInfo::deviceId();
    const QString deviceOS = DeviceInfo::deviceOS();
    const QString& canonical = ClipboardGroup::systemTemporaryId();
    // The count, the move and the delete share one write, so an item cannot land in a stray group
    // between the move and the delete.
    const qint64 removed = db->write([&](db::Connection& c) -> qint64 {
        // Tombstoned strays count too.
        const qint64 strays =
            c.cached(QStringLiteral("SELECT COUNT(*) FROM groups WHERE ") + systemGroupsCondition())
                .bind({userId, canonical})
                .fetchOne()
                ->value(0)
                .toInt64();
        // With no strays, nothing is written and no log line follows.
        if (strays == 0) return 0;
        // Live items move; tombstones keep their group id.
        static const QString move = QStringLiteral(
            "UPDATE clipboard_items\nSET group_id = ?,\n    dirty = 1,\n    last_modified_at = ?,\n"
            "    last_modified_device_os = ?,\n    last_modified_device_id = ?\nWHERE user_id = ?\n"
            "  AND is_deleted = 0\n  AND group_id IN (\n"
            "      SELECT id FROM groups WHERE user_id = ? AND is_system = 1 AND id != ?\n  )");
        // userId is bound twice: once for the items and once for the subquery over groups.
        c.cached(move)
            .bind({canonical, now, deviceOS, deviceId, userId, userId, canonical})
            .execute();
        // A hard delete: the canonical group is the same id on every device.
        c.cached(QStringLiteral("DELETE FROM groups WHERE ") + systemGroupsCondition())
            .bind({userId, canonical})
            .execute();
        // Returns the number of groups removed, tombstones included. For example, one live stray
        // and one tombstoned stray give 2.
        return strays;
    });
    if (removed > 0) {
        SystemLog::log(QStringLiteral("SQLitePersistence.cleanupDuplicateTempGroups: removed ") +
                       QString::number(removed) + QStringLiteral(" non-canonical system group(s)"));
    }
    return removed;
}

// Of the system groups, only the canonical temporary group is listed, so strays stay hidden even
// before cleanup runs.
std::vector<ClipboardGroup> SQLitePersistence::fetchAllGroups(const QString& userId) {
    static const QString sql = QStringLiteral(
                                   "SELECT %1 FROM groups WHERE user_id = ? AND is_deleted = 0 "
                                   "AND (is_system = 0 OR id = ?) ORDER BY sort_order ASC")
                                   .arg(ClipboardGroup::columnNames().join(QStringLiteral(", ")));
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({userId, ClipboardGroup::systemTemporaryId()}).fetchAll();
    });
    std::vector<ClipboardGroup> groups;
    groups.reserve(rows.size());
    for (const db::Row& row : rows) groups.push_back(ClipboardGroup::fromRow(row));
    return groups;
}

// Uses the same filter as fetchAllGroups, so the count matches the size of that list.
qint64 SQLitePersistence::countGroups(const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT COUNT(*) FROM groups WHERE user_id = ? AND is_deleted = 0 AND (is_system = 0 OR id "
        "= ?)");
    return db->read([&](db::Connection& c) {
        return c.cached(sql)
            .bind({userId, ClipboardGroup::systemTemporaryId()})
            .fetchOne()
            ->value(0)
            .toInt64();
    });
}

std::optional<QString> SQLitePersistence::getSetting(const QString& key, const QString& userId) {
    static const QString sql =
        QStringLiteral("SELECT value FROM app_settings WHERE user_id = ? AND key = ?");
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({userId, key}).fetchOne();
    });
    // When there is no row for the user and key, the result is nullopt without reading the value
    // column.
    if (!row) return std::nullopt;
    return row->optionalText(QStringLiteral("value"));
}

void SQLitePersistence::setSetting(const QString& key, const std::optional<QString>& value,
                                   const QString& userId) {
    // Keys outside SyncableSettingKeys never get a stamp or a notification.
    if (!SyncableSettingKeys::contains(key)) {
        // A key that stays on this device: clean, without stamps.
        static const QString sql = QStringLiteral(
            "    INSERT INTO app_settings (user_id, key, value) VALUES (?, ?, ?)\n"
            "    ON CONFLICT(user_id, key) DO UPDATE SET\n        value = excluded.value,\n        "
            "dirty = 0,\n"
            "        last_modified_at = NULL,\n        last_modified_device_id = NULL");
        // A new row takes the table's defaults for dirty and the stamp columns. An existing row
        // has dirty and its stamp cleared.
        db->write([&](db::Connection& c) { c.cached(sql).bind({userId, key, value}).execute(); });
        return;
    }
    // A synchronised key waits to be pushed.
    const qint64 now = nowMs();
    const QString deviceId = DeviceInfo::deviceId();
    static const QString sql = QStringLiteral(
        "    INSERT INTO app_settings (\n        user_id, key, value,\n"
        "        dirty, last_modified_at, last_modified_device_id\n    ) VALUES (?, ?, ?, 1, ?, "
        "?)\n"
        "    ON CONFLICT(user_id, key) DO UPDATE SET\n        value = excluded.value,\n        "
        "dirty = 1,\n"
        "        last_modified_at = excluded.last_modified_at,\n"
        "        last_modified_device_id = excluded.last_modified_device_id");
    db->write([&](db::Connection& c) {
        c.cached(sql).bind({userId, key, value, now, deviceId}).execute();
    });
    // Posted after every synchronised write, even when the value is unchanged, and carries the
    // user and the key.
    NotificationCenter::defaultCenter().post(LocalSettingDidChange{userId, key});
}

void SQLitePersistence::upsertUser(const UserRecord& user) {
    static const QString sql = QStringLiteral(
        "INSERT INTO users (user_id, email, last_login_at) VALUES (?, ?, ?) "
        "ON CONFLICT(user_id) DO UPDATE SET email = excluded.email, last_login_at = "
        "excluded.last_login_at");
    // columnValues must yield user_id, email and last_login_at in that order. A known user keeps
    // the row and gets the new email and login time.
    db->write([&](db::Connection& c) { c.cached(sql).bind(user.columnValues()).execute(); });
}

}  // namespace corvantile

#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Database/DatabasePool.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/SQLitePersistenceRows.h"

#include <optional>

namespace corvantile {

namespace {

// A pulled privacy-password hash is never stored: the password guards this
// device only, and a hash from elsewhere must not replace or revive the local one.
const QString privacyPasswordHashKey = QStringLiteral("privacy_password_hash");

const QString localGroupSql = QStringLiteral(
    "SELECT dirty, last_modified_at, last_modified_device_id FROM groups "
    "WHERE user_id = ? AND id = ?");
const QString localSettingSql = QStringLiteral(
    "SELECT dirty, last_modified_at, last_modified_device_id FROM app_settings "
    "WHERE user_id = ? AND key = ?");

// A deletion from the server: only the deletion, the clean flag and the
// server's version are taken over; every other column keeps its local value.
const QString groupTombstoneSql = QStringLiteral(
    "UPDATE groups\n"
    "SET is_deleted = 1, deleted_at = ?,\n"
    "    dirty = 0, remote_version = ?\n"
    "WHERE user_id = ? AND id = ?");
const QString settingTombstoneSql = QStringLiteral(
    "UPDATE app_settings\n"
    "SET is_deleted = 1, deleted_at = ?,\n"
    "    dirty = 0, remote_version = ?\n"
    "WHERE user_id = ? AND key = ?");

// What a pulled row is compared with: the local row's flag and stamps.
struct LocalState {
    bool dirty = false;
    qint64 lastModifiedAt = 0;
    QString lastModifiedDeviceId;
};

// A live remote row against a dirty local one.
bool remoteWins(std::optional<qint64> remoteModifiedAt,
                const std::optional<QString>& remoteDeviceId, const LocalState& local) {
    return persistence::pulledRowWins(remoteModifiedAt.value_or(0), remoteDeviceId,
                                      local.lastModifiedAt, local.lastModifiedDeviceId);
}

std::optional<LocalState> localState(db::Connection& c, const QString& sql, const db::Params& key) {
    const std::optional<db::Row> row = c.cached(sql).bind(key).fetchOne();
    if (!row) return std::nullopt;
    return LocalState{row->value(0).toInt64() == 1, row->value(1).toInt64(),
                      row->value(2).toText()};
}

// Inserts a row of every column, or replaces every column of the row with the
// same key.
QString upsertSql(const QString& table, const QStringList& columns, const QString& key) {
    QStringList marks;
    QStringList assignments;
    for (const QString& column : columns) {
        marks << QStringLiteral("?");
        assignments << column + QStringLiteral(" = excluded.") + column;
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO UPDATE SET %5")
        .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), key,
             assignments.join(QStringLiteral(", ")));
}

void storeRemoteGroup(db::Connection& c, ClipboardGroup group) {
    static const QString sql = upsertSql(ClipboardGroup::tableName(), ClipboardGroup::columnNames(),
                                         QStringLiteral("user_id, id"));
    group.dirty = 0;
    c.cached(sql).bind(group.columnValues()).execute();
}

void storeRemoteSetting(db::Connection& c, SettingRow setting) {
    static const QString sql = upsertSql(SettingRow::tableName(), SettingRow::columnNames(),
                                         QStringLiteral("user_id, key"));
    setting.dirty = 0;
    c.cached(sql).bind(setting.columnValues()).execute();
}

void applyRemoteGroup(db::Connection& c, const ClipboardGroup& group, const QString& userId) {
    // A system group other than the temporary one has no place on this
    // device: its local row goes, and nothing is stored for it.
    if (group.isSystem && group.id != ClipboardGroup::systemTemporaryId()) {
        c.cached(QStringLiteral("DELETE FROM groups WHERE user_id = ? AND id = ?"))
            .bind({userId, group.id})
            .execute();
        return;
    }
    // Tombstones are found like live rows.
    const std::optional<LocalState> local = localState(c, localGroupSql, {userId, group.id});
    // A deletion from the server wins over any local change.
    if (group.isDeleted == 1 && local) {
        c.cached(groupTombstoneSql)
            .bind({group.deletedAt, group.remoteVersion, userId, group.id})
            .execute();
        return;
    }
    // The pulled row is taken unless a local change still waiting to be
    // pushed is the later one.
    if (!local || !local->dirty ||
        remoteWins(group.lastModifiedAt, group.lastModifiedDeviceId, *local))
        storeRemoteGroup(c, group);
}

void applyRemoteSetting(db::Connection& c, const SettingRow& setting) {
    if (setting.key == privacyPasswordHashKey) return;
    // Each row is applied under the user id it carries.
    const std::optional<LocalState> local =
        localState(c, localSettingSql, {setting.userId, setting.key});
    // The value and the stamps stay; only the deletion is taken over.
    if (setting.isDeleted == 1 && local) {
        c.cached(settingTombstoneSql)
            .bind({setting.deletedAt, setting.remoteVersion, setting.userId, setting.key})
            .execute();
        return;
    }
    // As for groups: an unpushed local change that is later wins.
    if (!local || !local->dirty ||
        remoteWins(setting.lastModifiedAt, setting.lastModifiedDeviceId, *local))
        storeRemoteSetting(c, setting);
}

}  // namespace

void SQLitePersistence::upsertRemoteGroups(const std::vector<ClipboardGroup>& groups,
                                           const QString& userId) {
    // Before anything else, so an empty page without a user fails too.
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    // The whole page is refused before anything is written.
    for (const ClipboardGroup& group : groups) {
        if (group.userId != userId)
            throw PersistenceSecurityError::groupUserIdMismatch(group.userId, userId);
    }
    if (groups.empty()) return;
    // One transaction: the page applies completely or not at all.
    db->write([&](db::Connection& c) {
        for (const ClipboardGroup& group : groups) applyRemoteGroup(c, group, userId);
    });
}

// No key filter: a pulled key outside the synchronised set is stored like any
// other (only the privacy-password hash is refused).
void SQLitePersistence::upsertRemoteSettings(const std::vector<SettingRow>& settings) {
    if (settings.empty()) return;
    db->write([&](db::Connection& c) {
        for (const SettingRow& setting : settings) applyRemoteSetting(c, setting);
    });
}

}  // namespace corvantile

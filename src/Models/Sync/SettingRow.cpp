/*
 * Maps one user's setting between an "app_settings" database row and SettingRow. columnNames gives
 * the nine columns, and fromRow decodes a row by those names. columnValues returns the values in
 * the same order, so a caller can pair the two lists when binding a statement.
 */
#include "Models/Sync/SettingRow.h"

#include "Models/RowDecoder.h"

namespace corvantile {

// The order here must match columnValues one to one. Moving or adding a column in only one of the
// two lists would bind each value to the wrong column.
const QStringList& SettingRow::columnNames() {
    static const QStringList names{QStringLiteral("user_id"),
                                   QStringLiteral("key"),
                                   QStringLiteral("value"),
                                   QStringLiteral("last_modified_device_id"),
                                   QStringLiteral("last_modified_at"),
                                   QStringLiteral("dirty"),
                                   QStringLiteral("is_deleted"),
                                   QStringLiteral("deleted_at"),
                                   QStringLiteral("remote_version")};
    return names;
}

SettingRow SettingRow::fromRow(const db::Row& row) {
    // Each field is looked up by column name, so the order of these reads does not depend on the
    // column order of the query.
    const RowDecoder d(row, QStringLiteral("SettingRow"));
    SettingRow setting;
    setting.userId = d.text(QStringLiteral("user_id"));
    setting.key = d.text(QStringLiteral("key"));
    // Value, device id, timestamp and deleted_at use the optional readers, so a NULL there becomes
    // an empty optional. The other columns use text or integer.
    setting.value = d.optionalText(QStringLiteral("value"));
    setting.lastModifiedDeviceId = d.optionalText(QStringLiteral("last_modified_device_id"));
    setting.lastModifiedAt = d.optionalInteger(QStringLiteral("last_modified_at"));
    // dirty and is_deleted are integers, not bools, read with the non-optional integer reader.
    setting.dirty = d.integer(QStringLiteral("dirty"));
    setting.isDeleted = d.integer(QStringLiteral("is_deleted"));
    setting.deletedAt = d.optionalInteger(QStringLiteral("deleted_at"));
    setting.remoteVersion = d.integer(QStringLiteral("remote_version"));
    return setting;
}

// Same order as columnNames: user_id, key, value, last_modified_device_id, last_modified_at,
// dirty, is_deleted, deleted_at, remote_version.
std::vector<db::SqlValue> SettingRow::columnValues() const {
    return {userId, key,       value,     lastModifiedDeviceId, lastModifiedAt,
            dirty,  isDeleted, deletedAt, remoteVersion};
}

}  // namespace corvantile

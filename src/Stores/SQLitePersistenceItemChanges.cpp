// A user's changes to the group, the place or the words of one item. Each
// writes only its own columns and the change stamp: rewriting the whole row
// through updateItem would open and seal the full image again (and rewrite
// its file) only to change a group, an order or a title.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/SQLitePersistenceRows.h"

#include <algorithm>

namespace corvantile {

namespace {

void postLocalClipboardDidChange() {
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
}

// The stamp's columns, ending a SET list; its four parameters come first.
const QString& stampColumns() {
    static const QString columns = QStringLiteral(
        "last_modified_at = ?, last_modified_device_os = ?, last_modified_device_id = ?, "
        "dirty = 1");
    return columns;
}

db::Params stampParams(const ItemChangeStamp& stamp) {
    return {stamp.lastModifiedAt, stamp.deviceOS, stamp.deviceId};
}

db::Params joined(db::Params first, const db::Params& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

std::optional<QString> SQLitePersistence::moveItemToGroup(const QString& id,
                                                          const QString& toGroupId,
                                                          const QString& userId,
                                                          const ItemChangeStamp& stamp) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    static const QString select = QStringLiteral(
        "SELECT group_id FROM clipboard_items WHERE id = ? AND user_id = ? AND is_deleted = 0");
    static const QString update =
        QStringLiteral("UPDATE clipboard_items SET group_id = ?, %1 WHERE id = ? AND user_id = ?")
            .arg(stampColumns());
    const std::optional<QString> fromGroupId = db->write([&](db::Connection& c) {
        const std::optional<db::Row> row = c.cached(select).bind({id, userId}).fetchOne();
        if (!row) return std::optional<QString>();
        const QString from = row->value(0).toText();
        c.cached(update)
            .bind(joined(joined({toGroupId}, stampParams(stamp)), {id, userId}))
            .execute();
        return std::optional<QString>(from);
    });
    if (fromGroupId) postLocalClipboardDidChange();
    return fromGroupId;
}

std::optional<ItemFrontMove> SQLitePersistence::moveItemToFront(const QString& id,
                                                                const QString& userId,
                                                                const ItemChangeStamp& stamp) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    static const QString select = QStringLiteral(
        "SELECT group_id, sort_order FROM clipboard_items "
        "WHERE id = ? AND user_id = ? AND is_deleted = 0");
    static const QString minimum = QStringLiteral(
        "SELECT MIN(sort_order) FROM clipboard_items WHERE group_id = ? AND user_id = ? AND "
        "is_deleted = 0");
    static const QString update =
        QStringLiteral("UPDATE clipboard_items SET sort_order = ?, %1 WHERE id = ? AND user_id = ?")
            .arg(stampColumns());
    // The minimum is read inside the write, so that no other write can slip
    // a smaller order in between.
    const std::optional<ItemFrontMove> moved = db->write([&](db::Connection& c) {
        const std::optional<db::Row> row = c.cached(select).bind({id, userId}).fetchOne();
        if (!row) return std::optional<ItemFrontMove>();
        ItemFrontMove move;
        move.groupId = row->value(0).toText();
        const qint64 own = row->value(1).toInt64();
        const std::optional<db::Row> least =
            c.cached(minimum).bind({move.groupId, userId}).fetchOne();
        const bool hasMinimum = least && !least->value(0).isNull();
        move.sortOrder = (hasMinimum ? std::min(own, least->value(0).toInt64()) : own) - 1;
        c.cached(update)
            .bind(joined(joined({move.sortOrder}, stampParams(stamp)), {id, userId}))
            .execute();
        return std::optional<ItemFrontMove>(std::move(move));
    });
    if (moved) postLocalClipboardDidChange();
    return moved;
}

bool SQLitePersistence::updateItemText(const ClipboardItem& edited, const QString& userId) {
    if (userId.isEmpty() || edited.userId.isEmpty())
        throw PersistenceSecurityError::missingUserId();
    if (edited.userId != userId)
        throw PersistenceSecurityError::userIdMismatch(edited.userId, userId);
    // An edit of a text that did not open would replace it for good.
    persistence::refuseUnreadableContent(edited);
    // Sealed before the write opens, as updateItem does.
    // A title that did not open and that the edit leaves out stays as stored.
    const std::optional<QString> text = persistence::sealedText(edited.textContent, keys);
    const std::optional<QString> title = persistence::sealedText(edited.sourceFileName, keys);
    static const QString sql = QStringLiteral(
        "UPDATE clipboard_items SET text_content = ?, "
        "source_file_name = CASE WHEN ? THEN source_file_name ELSE ? END, "
        "rtf_data = CASE WHEN duplicate_key = ? THEN rtf_data END, duplicate_key = ?, "
        "last_modified_at = ?, last_modified_device_os = ?, last_modified_device_id = ?, "
        "dirty = ? WHERE id = ? AND user_id = ? AND is_deleted = 0");
    const db::Params params{text,
                            persistence::keepsStoredTitle(edited),
                            title,
                            edited.duplicateKey,
                            edited.duplicateKey,
                            edited.lastModifiedAt,
                            edited.lastModifiedDeviceOS,
                            edited.lastModifiedDeviceId,
                            edited.dirty,
                            edited.id,
                            userId};
    const bool written = db->write([&](db::Connection& c) {
        c.cached(sql).bind(params).execute();
        return c.changes() > 0;
    });
    if (written && edited.dirty == 1) postLocalClipboardDidChange();
    return written;
}

}  // namespace corvantile

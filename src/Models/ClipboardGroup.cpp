/*
 * Maps a group record to and from a database row and provides its fixed identifiers. Decoding goes
 * by column name through RowDecoder, while writing goes by position. For that reason columnNames
 * and columnValues must list the fields in the same order. The temporary group's id and the colour
 * palette are each built once on first use and then shared.
 */
#include "Models/ClipboardGroup.h"

#include "Models/RowDecoder.h"
#include "Models/UUIDv7Generator.h"

namespace corvantile {

// Keep in step with columnValues: a name and the value at the same index describe one column.
const QStringList& ClipboardGroup::columnNames() {
    static const QStringList names{QStringLiteral("id"),
                                   QStringLiteral("user_id"),
                                   QStringLiteral("name"),
                                   QStringLiteral("is_system"),
                                   QStringLiteral("sort_order"),
                                   QStringLiteral("created_at"),
                                   QStringLiteral("color"),
                                   QStringLiteral("last_modified_at"),
                                   QStringLiteral("last_modified_device_id"),
                                   QStringLiteral("dirty"),
                                   QStringLiteral("is_deleted"),
                                   QStringLiteral("deleted_at"),
                                   QStringLiteral("remote_version")};
    return names;
}

ClipboardGroup ClipboardGroup::fromRow(const db::Row& row) {
    using C = Columns;
    const RowDecoder d(row, QStringLiteral("ClipboardGroup"));
    ClipboardGroup group;
    group.id = d.text(C::id);
    group.userId = d.text(C::userId);
    group.name = d.text(C::name);
    // Any nonzero stored value counts as system; for example, 2 gives true.
    group.isSystem = d.integer(C::isSystem) != 0;
    group.sortOrder = d.integer(C::sortOrder);
    group.createdAt = d.integer(C::createdAt);
    group.color = d.optionalText(QStringLiteral("color"));
    group.lastModifiedAt = d.optionalInteger(C::lastModifiedAt);
    group.lastModifiedDeviceId = d.optionalText(C::lastModifiedDeviceId);
    // dirty and is_deleted stay plain integers here, not booleans.
    group.dirty = d.integer(C::dirty);
    group.isDeleted = d.integer(C::isDeleted);
    group.deletedAt = d.optionalInteger(C::deletedAt);
    group.remoteVersion = d.integer(C::remoteVersion);
    return group;
}

// Optional fields are passed as they are, absent ones included, in the order of columnNames.
std::vector<db::SqlValue> ClipboardGroup::columnValues() const {
    return {id,           userId,         name,
            isSystem,     sortOrder,      createdAt,
            color,        lastModifiedAt, lastModifiedDeviceId,
            dirty,        isDeleted,      deletedAt,
            remoteVersion};
}

// Built on the first call and then shared; UUID v5 is name-based, so every device derives the same
// id from the same namespace and name.
const QString& ClipboardGroup::systemTemporaryId() {
    static const QString id =
        UUIDv7Generator::uuidv5(QUuid(QStringLiteral("6c0d5e2a-8d4f-4f7c-b1a5-8c3d2e1f0a99")),
                                QStringLiteral("system_temporary"));
    return id;
}

// Built once and returned by reference, so every caller sees the same list in the same order.
const QStringList& ClipboardGroup::availableColors() {
    static const QStringList colors{
        QStringLiteral("#FF3B30"), QStringLiteral("#FF9500"), QStringLiteral("#FFCC00"),
        QStringLiteral("#34C759"), QStringLiteral("#007AFF"), QStringLiteral("#5856D6"),
        QStringLiteral("#AF52DE"), QStringLiteral("#FF2D55"), QStringLiteral("#A2845E")};
    return colors;
}

}  // namespace corvantile

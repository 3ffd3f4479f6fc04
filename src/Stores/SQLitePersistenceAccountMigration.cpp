#include "Stores/SQLitePersistence.h"

#include "Models/Sync/SyncStateRecord.h"
#include "Platform/Database/DatabasePool.h"
#include "Stores/PersistenceSecurityError.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

// The one-time markers of the sync engine; they share "sync_state" with the
// pull cursors, so none may equal a resource name.
const QString migrationMarker = QStringLiteral("items_migration");
const QString groupsBackfillMarker = QStringLiteral("groups_backfill");
const QString itemsBackfillMarker = QStringLiteral("items_backfill");
const QString blobNoneResetMarker = QStringLiteral("blob_none_reset_v2");

const QString moveItemSql = QStringLiteral(
    "UPDATE clipboard_items\n"
    "SET user_id = ?, dirty = 1\n"
    "WHERE id = ? AND user_id = ?");

const QString copySignedOutGroupsSql = QStringLiteral(
    "INSERT INTO groups (\n"
    "    id, user_id, name, is_system, sort_order, created_at, color,\n"
    "    last_modified_at, last_modified_device_id, dirty,\n"
    "    is_deleted, deleted_at, remote_version\n"
    ")\n"
    "SELECT\n"
    "    id, ?, name, is_system, sort_order, created_at, color,\n"
    "    last_modified_at, last_modified_device_id, 1,\n"
    "    is_deleted, deleted_at, remote_version\n"
    "FROM groups\n"
    "WHERE user_id IN ('local', '')\n"
    "ON CONFLICT(user_id, id) DO UPDATE SET\n"
    "    dirty = 1,\n"
    "    last_modified_at = COALESCE(\n"
    "        groups.last_modified_at,\n"
    "        excluded.last_modified_at,\n"
    "        groups.created_at\n"
    "    )");

// (user id, item id): a row of the batch, or a file copied to the account
// under its old user id.
using ItemKey = std::pair<QString, QString>;

// The read of a file that exists but cannot be read; its own cause is not
// kept, the caller only learns that the move cannot go on.
[[noreturn]] void throwFileReadUnknown() {
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "SQLitePersistence.migrateLocalItems: an image file cannot be read");
}

std::vector<ItemKey> readSignedOutBatch(db::Connection& c, qint64 batchSize) {
    std::vector<ItemKey> batch;
    for (const db::Row& row : c.cached(QStringLiteral("SELECT id, user_id\nFROM clipboard_items\n"
                                                      "WHERE user_id IN ('local', '')\nLIMIT ?"))
                                  .bind({batchSize})
                                  .fetchAll())
        batch.emplace_back(row.text(QStringLiteral("user_id")), row.text(QStringLiteral("id")));
    return batch;
}

void removeAccountCopies(const LocalBlobStore& blobs, const QString& toUserId,
                         const std::vector<ItemKey>& copied) {
    for (const auto& [oldUserId, itemId] : copied) blobs.remove(toUserId, itemId);
}

// Copies one row's file to the account, when it has one. Returns whether a
// file was copied.
bool copyFileToAccount(const LocalBlobStore& blobs, const ItemKey& row, const QString& toUserId) {
    const auto& [userId, itemId] = row;
    // url() gives nothing unless both ids pass the path rule (the empty
    // user id of older rows never does).
    const std::optional<QString> path = blobs.url(userId, itemId);
    if (!path || !QFileInfo::exists(*path)) return false;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) throwFileReadUnknown();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throwFileReadUnknown();
    // Sealed under the device's one data key, so copied as it is.
    blobs.store(toUserId, itemId, bytes);
    return true;
}

// Any failure takes back the copies made so far; the database is untouched.
std::vector<ItemKey> copyFilesToAccount(const LocalBlobStore& blobs,
                                        const std::vector<ItemKey>& batch,
                                        const QString& toUserId) {
    std::vector<ItemKey> copied;
    try {
        for (const ItemKey& row : batch) {
            if (copyFileToAccount(blobs, row, toUserId)) copied.push_back(row);
        }
    } catch (...) {
        removeAccountCopies(blobs, toUserId, copied);
        throw;
    }
    return copied;
}

// Moves the batch's rows and the signed-out groups; returns the rows moved.
qint64 moveRowsToAccount(db::Connection& c, const std::vector<ItemKey>& batch,
                         const QString& toUserId) {
    // Only rows that still carry the user id that was read move, and only
    // their owner and dirty flag change.
    qint64 moved = 0;
    for (const auto& [userId, itemId] : batch) {
        c.cached(moveItemSql).bind({toUserId, itemId, userId}).execute();
        moved += c.changes();
    }
    // Where the account has a group of that id (its temporary group), its
    // own row stays and only becomes dirty.
    c.cached(copySignedOutGroupsSql).bind({toUserId}).execute();
    c.cached(QStringLiteral("DELETE FROM groups WHERE user_id IN ('local', '')")).execute();
    return moved;
}

bool markerExists(db::DatabasePool& db, const QString& userId, const QString& marker) {
    return db.read([&](db::Connection& c) {
        const std::optional<db::Row> row =
            c.cached(QStringLiteral(
                         "SELECT COUNT(*) FROM sync_state\nWHERE user_id = ? AND resource = ?"))
                .bind({userId, marker})
                .fetchOne();
        return row && row->value(0).toInt64() > 0;
    });
}

// Marking again only refreshes the time.
void writeMarker(db::DatabasePool& db, const QString& userId, const QString& marker, qint64 now) {
    db.write([&](db::Connection& c) {
        c.cached(QStringLiteral(
                     "INSERT INTO sync_state (user_id, resource, last_pulled_at, last_cursor)\n"
                     "VALUES (?, ?, ?, 1)\nON CONFLICT(user_id, resource) DO UPDATE\n"
                     "SET last_pulled_at = excluded.last_pulled_at,\n    last_cursor = 1"))
            .bind({userId, marker, now})
            .execute();
    });
}

}  // namespace

qint64 SQLitePersistence::migrateLocalItems(const QString& toUserId, qint64 batchSize) {
    // Signed-out data can only go to a real account.
    if (toUserId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    if (toUserId == QLatin1String("local"))
        throw PersistenceSecurityError::invalidMigrationTargetUserId(toUserId);
    if (batchSize < 1) return 0;
    const std::vector<ItemKey> batch =
        db->read([&](db::Connection& c) { return readSignedOutBatch(c, batchSize); });
    // Outside any transaction: the writer is held only for the row updates.
    const std::vector<ItemKey> copied = copyFilesToAccount(localBlobs, batch, toUserId);
    qint64 moved = 0;
    try {
        moved = db->write([&](db::Connection& c) { return moveRowsToAccount(c, batch, toUserId); });
    } catch (...) {
        removeAccountCopies(localBlobs, toUserId, copied);
        throw;
    }
    // Only now that the rows belong to the account are the old files expendable.
    for (const auto& [oldUserId, itemId] : copied) localBlobs.remove(oldUserId, itemId);
    return moved;
}

bool SQLitePersistence::checkMigrationDone(const QString& userId) {
    return markerExists(*db, userId, migrationMarker);
}

void SQLitePersistence::markMigrationDone(const QString& userId) {
    writeMarker(*db, userId, migrationMarker, nowMs());
}

bool SQLitePersistence::checkGroupsBackfillDone(const QString& userId) {
    return markerExists(*db, userId, groupsBackfillMarker);
}

void SQLitePersistence::markGroupsBackfillDone(const QString& userId) {
    writeMarker(*db, userId, groupsBackfillMarker, nowMs());
}

bool SQLitePersistence::checkItemsBackfillDone(const QString& userId) {
    return markerExists(*db, userId, itemsBackfillMarker);
}

void SQLitePersistence::markItemsBackfillDone(const QString& userId) {
    writeMarker(*db, userId, itemsBackfillMarker, nowMs());
}

qint64 SQLitePersistence::resetNoneImageBlobsForReupload(const QString& userId) {
    return db->write([&](db::Connection& c) {
        c
            .cached(QStringLiteral(
                "UPDATE clipboard_items\nSET blob_status = 'local', dirty = 1\nWHERE user_id = ?\n"
                "  AND content_type = 'image'\n  AND is_deleted = 0\n  AND blob_status = 'none'"))
            .bind({userId})
            .execute();
        return c.changes();
    });
}

bool SQLitePersistence::checkBlobNoneResetDone(const QString& userId) {
    return markerExists(*db, userId, blobNoneResetMarker);
}

void SQLitePersistence::markBlobNoneResetDone(const QString& userId) {
    writeMarker(*db, userId, blobNoneResetMarker, nowMs());
}

std::optional<SyncStateRecord> SQLitePersistence::fetchSyncCursor(const QString& userId,
                                                                  const QString& resource) {
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c
            .cached(QStringLiteral(
                "SELECT user_id, resource, last_pulled_at, last_cursor FROM sync_state "
                "WHERE user_id = ? AND resource = ?"))
            .bind({userId, resource})
            .fetchOne();
    });
    if (!row) return std::nullopt;
    return SyncStateRecord::fromRow(*row);
}

void SQLitePersistence::updateSyncCursor(const SyncStateRecord& record) {
    db->write([&](db::Connection& c) {
        c
            .cached(QStringLiteral(
                "INSERT INTO sync_state (user_id, resource, last_pulled_at, last_cursor) "
                "VALUES (?, ?, ?, ?) ON CONFLICT(user_id, resource) DO UPDATE SET "
                "last_pulled_at = excluded.last_pulled_at, last_cursor = excluded.last_cursor"))
            .bind(record.columnValues())
            .execute();
    });
}

}  // namespace corvantile

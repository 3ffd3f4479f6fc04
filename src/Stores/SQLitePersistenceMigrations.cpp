#include "Stores/SQLitePersistenceMigrations.h"

#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabaseMigrator.h"
#include "Platform/SystemLog.h"

#include <QSet>

#include <utility>

namespace corvantile {

namespace {

// Column names as SQLite reports them, read once before a step alters a table.
QSet<QString> columnNames(db::Connection& c, const QString& table) {
    QSet<QString> names;
    for (const auto& column : c.tableInfo(table)) names.insert(column.name);
    return names;
}

struct ColumnDefinition {
    const char* name;
    const char* definition;
};

// ALTER TABLE ... ADD COLUMN for each column the table does not have yet.
// Table and column names are program constants.
void addMissingColumns(db::Connection& c, const QString& table,
                       std::initializer_list<ColumnDefinition> columns) {
    const QSet<QString> existing = columnNames(c, table);
    for (const auto& column : columns) {
        if (existing.contains(QLatin1String(column.name))) continue;
        c.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                      .arg(table, QLatin1String(column.name), QLatin1String(column.definition)));
    }
}

void renameColumns(db::Connection& c, const QString& table,
                   std::initializer_list<std::pair<const char*, const char*>> renames) {
    const QSet<QString> existing = columnNames(c, table);
    for (const auto& [oldName, newName] : renames) {
        if (!existing.contains(QLatin1String(oldName))) continue;
        c.execute(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3")
                      .arg(table, QLatin1String(oldName), QLatin1String(newName)));
    }
}

}  // namespace

QStringList SQLitePersistenceMigrations::stepNames() {
    return {
        QStringLiteral("v1_create_tables"),
        QStringLiteral("v2_add_user_id_to_groups_and_settings"),
        QStringLiteral("v3_rename_columns_to_snake_case"),
        QStringLiteral("v4_add_group_created_index"),
        QStringLiteral("v5_add_original_image_pixel_size"),
        QStringLiteral("v6_migrate_ids_to_uuid"),
        QStringLiteral("v7_encrypt_sensitive_columns"),
        QStringLiteral("v8_add_original_image_byte_count"),
        QStringLiteral("v9_backfill_original_image_byte_count"),
        QStringLiteral("v10_add_group_color"),
        QStringLiteral("v11_add_users"),
        QStringLiteral("v12_datetime_to_integer"),
        QStringLiteral("v13_add_sync_fields"),
        QStringLiteral("v14_blob_fields"),
        QStringLiteral("v15_add_group_user_sort_created_index"),
        QStringLiteral("v16_rename_setting_keys"),
        QStringLiteral("v17_offload_inline_images_to_disk"),
        QStringLiteral("v18_add_blob_fail_reason"),
        QStringLiteral("v19_scope_groups_primary_key_by_user"),
        QStringLiteral("v20_key_text_duplicate_keys"),
        titleSealingStepName(),
        QStringLiteral("v22_order_dirty_items_index_by_modification"),
        QStringLiteral("v23_keep_live_item_counts"),
        QStringLiteral("v24_count_live_items_without_upserts"),
        QStringLiteral("v25_slim_item_indexes"),
        QStringLiteral("v26_order_image_uploads_by_last_try"),
    };
}

db::DatabaseMigrator SQLitePersistenceMigrations::makeMigrator(const LocalBlobStore& localBlobs,
                                                               EncryptionKeyStore& keys) {
    using M = SQLitePersistenceMigrations;
    const std::vector<db::DatabaseMigrator::Step> steps = {
        &M::v1CreateTables,
        &M::v2AddUserIdToGroupsAndSettings,
        &M::v3RenameColumnsToSnakeCase,
        &M::v4AddGroupCreatedIndex,
        &M::v5AddOriginalImagePixelSize,
        &M::v6MigrateIdsToUuid,
        [&keys](db::Connection& c) { M::v7EncryptSensitiveColumns(c, keys); },
        &M::v8AddOriginalImageByteCount,
        [&keys](db::Connection& c) { M::v9BackfillOriginalImageByteCount(c, keys); },
        &M::v10AddGroupColor,
        &M::v11AddUsers,
        &M::v12DatetimeToInteger,
        &M::v13AddSyncFields,
        &M::v14BlobFields,
        &M::v15AddGroupUserSortCreatedIndex,
        &M::v16RenameSettingKeys,
        [&localBlobs](db::Connection& c) { M::v17OffloadInlineImagesToDisk(c, localBlobs); },
        &M::v18AddBlobFailReason,
        &M::v19ScopeGroupsPrimaryKeyByUser,
        [&keys](db::Connection& c) { M::v20KeyTextDuplicateKeys(c, keys); },
        [&keys](db::Connection& c) { M::v21SealSourceFileNames(c, keys); },
        &M::v22OrderDirtyItemsIndexByModification,
        &M::v23KeepLiveItemCounts,
        &M::v24CountLiveItemsWithoutUpserts,
        &M::v25SlimItemIndexes,
        &M::v26OrderImageUploadsByLastTry,
    };
    const QStringList names = stepNames();
    Q_ASSERT(names.size() == int(steps.size()));
    db::DatabaseMigrator migrator;
    for (int i = 0; i < names.size(); ++i) {
        // The step's own error goes on unchanged; the log says which step it was.
        migrator.registerMigration(
            names[i], [name = names[i], step = steps[size_t(i)]](db::Connection& c) {
                try {
                    step(c);
                } catch (const std::exception& error) {
                    SystemLog::log(QStringLiteral("SQLitePersistence: migration %1 failed — %2")
                                       .arg(name, describe(error)));
                    throw;
                }
            });
    }
    return migrator;
}

QString SQLitePersistenceMigrations::describe(const std::exception& error) {
    if (const auto* databaseError = dynamic_cast<const db::DatabaseError*>(&error))
        return databaseError->description();
    return QString::fromUtf8(error.what());
}

void SQLitePersistenceMigrations::rebuildTable(db::Connection& c, const QString& table,
                                               const QString& definition, const QString& columns,
                                               const QString& selection) {
    const QString rebuilt = table + QStringLiteral("_new");
    c.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(rebuilt, definition));
    c.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                  .arg(rebuilt, columns, selection, table));
    c.execute(QStringLiteral("DROP TABLE %1").arg(table));
    c.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, table));
}

void SQLitePersistenceMigrations::v1CreateTables(db::Connection& c) {
    c.execute(
        QStringLiteral("CREATE TABLE groups ("
                       "id INTEGER PRIMARY KEY, "
                       "user_id TEXT NOT NULL DEFAULT '', "
                       "name TEXT NOT NULL, "
                       "is_system INTEGER NOT NULL DEFAULT 0, "
                       "sort_order INTEGER NOT NULL DEFAULT 0, "
                       "created_at DATETIME NOT NULL)"));
    c.execute(QStringLiteral("CREATE INDEX idx_groups_user_id ON groups(user_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_groups_sort_order ON groups(sort_order)"));
    c.execute(
        QStringLiteral("CREATE TABLE clipboard_items ("
                       "id INTEGER PRIMARY KEY, "
                       "user_id TEXT NOT NULL DEFAULT '', "
                       "content_type TEXT NOT NULL, "
                       "text_content TEXT, "
                       "image_data BLOB, "
                       "rtf_data BLOB, "
                       "thumbnail_data BLOB, "
                       "visibility_type TEXT NOT NULL DEFAULT 'public', "
                       "group_id INTEGER NOT NULL, "
                       "sort_order INTEGER NOT NULL DEFAULT 0, "
                       "source_file_name TEXT, "
                       "source_app_bundle_id TEXT, "
                       "created_device_os TEXT, "
                       "created_device_id TEXT, "
                       "last_modified_device_os TEXT, "
                       "last_modified_device_id TEXT, "
                       "created_at DATETIME NOT NULL, "
                       "last_modified_at DATETIME NOT NULL, "
                       "duplicate_key TEXT NOT NULL)"));
    c.execute(QStringLiteral("CREATE INDEX idx_items_user_id ON clipboard_items(user_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_items_group_id ON clipboard_items(group_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_items_created_at ON clipboard_items(created_at)"));
    c.execute(
        QStringLiteral("CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key)"));
    c.execute(
        QStringLiteral("CREATE TABLE app_settings ("
                       "user_id TEXT NOT NULL DEFAULT '', "
                       "key TEXT NOT NULL, "
                       "value TEXT, "
                       "PRIMARY KEY (user_id, key))"));
    c.execute(
        QStringLiteral("INSERT INTO groups (id, user_id, name, is_system, sort_order, created_at) "
                       "VALUES (?, ?, ?, ?, ?, datetime('now'))"),
        {0, QStringLiteral("local"), QStringLiteral("临时"), 1, 0});
}

void SQLitePersistenceMigrations::v2AddUserIdToGroupsAndSettings(db::Connection& c) {
    const QSet<QString> groupColumns = columnNames(c, QStringLiteral("groups"));
    if (!groupColumns.contains(QStringLiteral("user_id")) &&
        !groupColumns.contains(QStringLiteral("userId"))) {
        c.execute(QStringLiteral("ALTER TABLE groups ADD COLUMN user_id TEXT NOT NULL DEFAULT ''"));
        c.execute(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_groups_user_id ON groups(user_id)"));
    }
    const QSet<QString> settingColumns = columnNames(c, QStringLiteral("app_settings"));
    if (!settingColumns.contains(QStringLiteral("user_id")) &&
        !settingColumns.contains(QStringLiteral("userId"))) {
        rebuildTable(c, QStringLiteral("app_settings"),
                     QStringLiteral("user_id TEXT NOT NULL DEFAULT 'local', "
                                    "key TEXT NOT NULL, "
                                    "value TEXT, "
                                    "PRIMARY KEY (user_id, key)"),
                     QStringLiteral("user_id, key, value"), QStringLiteral("'local', key, value"));
    }
}

void SQLitePersistenceMigrations::v3RenameColumnsToSnakeCase(db::Connection& c) {
    renameColumns(c, QStringLiteral("groups"),
                  {{"userId", "user_id"},
                   {"isSystem", "is_system"},
                   {"sortOrder", "sort_order"},
                   {"createdAt", "created_at"}});
    renameColumns(c, QStringLiteral("clipboard_items"),
                  {{"userId", "user_id"},
                   {"contentType", "content_type"},
                   {"textContent", "text_content"},
                   {"imageData", "image_data"},
                   {"rtfData", "rtf_data"},
                   {"thumbnailData", "thumbnail_data"},
                   {"visibilityType", "visibility_type"},
                   {"groupId", "group_id"},
                   {"sortOrder", "sort_order"},
                   {"sourceFileName", "source_file_name"},
                   {"sourceAppBundleId", "source_app_bundle_id"},
                   {"createdDeviceOS", "created_device_os"},
                   {"createdDeviceId", "created_device_id"},
                   {"lastModifiedDeviceOS", "last_modified_device_os"},
                   {"lastModifiedDeviceId", "last_modified_device_id"},
                   {"createdAt", "created_at"},
                   {"lastModifiedAt", "last_modified_at"},
                   {"duplicateKey", "duplicate_key"}});
    renameColumns(c, QStringLiteral("app_settings"), {{"userId", "user_id"}});
}

void SQLitePersistenceMigrations::v4AddGroupCreatedIndex(db::Connection& c) {
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_group_created ON "
                       "clipboard_items(group_id, created_at)"));
}

void SQLitePersistenceMigrations::v5AddOriginalImagePixelSize(db::Connection& c) {
    addMissingColumns(c, QStringLiteral("clipboard_items"),
                      {{"original_image_width", "INTEGER"}, {"original_image_height", "INTEGER"}});
}

void SQLitePersistenceMigrations::v8AddOriginalImageByteCount(db::Connection& c) {
    addMissingColumns(c, QStringLiteral("clipboard_items"),
                      {{"original_image_byte_count", "INTEGER"}});
}

void SQLitePersistenceMigrations::v10AddGroupColor(db::Connection& c) {
    c.execute(QStringLiteral("ALTER TABLE groups ADD COLUMN color TEXT"));
}

void SQLitePersistenceMigrations::v11AddUsers(db::Connection& c) {
    c.execute(
        QStringLiteral("CREATE TABLE users ("
                       "user_id TEXT PRIMARY KEY, "
                       "email TEXT NOT NULL, "
                       "last_login_at INTEGER NOT NULL)"));
}

void SQLitePersistenceMigrations::v13AddSyncFields(db::Connection& c) {
    addMissingColumns(c, QStringLiteral("clipboard_items"),
                      {{"dirty", "INTEGER NOT NULL DEFAULT 0"},
                       {"is_deleted", "INTEGER NOT NULL DEFAULT 0"},
                       {"deleted_at", "INTEGER"},
                       {"remote_version", "INTEGER NOT NULL DEFAULT 0"}});
    c.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_items_dirty ON clipboard_items(user_id, dirty)"));
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_deleted_at ON "
                       "clipboard_items(user_id, is_deleted, deleted_at)"));
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_remote_version ON "
                       "clipboard_items(user_id, remote_version)"));

    const std::initializer_list<ColumnDefinition> recordSyncColumns = {
        {"last_modified_at", "INTEGER"},
        {"last_modified_device_id", "TEXT"},
        {"dirty", "INTEGER NOT NULL DEFAULT 0"},
        {"is_deleted", "INTEGER NOT NULL DEFAULT 0"},
        {"deleted_at", "INTEGER"},
        {"remote_version", "INTEGER NOT NULL DEFAULT 0"},
    };
    addMissingColumns(c, QStringLiteral("groups"), recordSyncColumns);
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_groups_dirty ON groups(user_id, dirty)"));
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_groups_deleted_at ON groups(user_id, "
                       "is_deleted, deleted_at)"));
    c.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_groups_remote_version ON groups(user_id, remote_version)"));

    addMissingColumns(c, QStringLiteral("app_settings"), recordSyncColumns);

    c.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_state ("
                       "user_id TEXT NOT NULL, "
                       "resource TEXT NOT NULL, "
                       "last_pulled_at INTEGER NOT NULL DEFAULT 0, "
                       "last_cursor INTEGER NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (user_id, resource))"));
}

void SQLitePersistenceMigrations::v14BlobFields(db::Connection& c) {
    c.execute(QStringLiteral(
        "ALTER TABLE clipboard_items ADD COLUMN blob_status TEXT NOT NULL DEFAULT 'none'"));
    c.execute(QStringLiteral("ALTER TABLE clipboard_items ADD COLUMN blob_size INTEGER"));
    c.execute(QStringLiteral("ALTER TABLE clipboard_items ADD COLUMN blob_sha256 TEXT"));
    c.execute(QStringLiteral("ALTER TABLE clipboard_items ADD COLUMN blob_url TEXT"));
    // Images kept inline so far have never been uploaded: they wait for it now.
    c.execute(QStringLiteral(
        "UPDATE clipboard_items SET blob_status = 'local' "
        "WHERE content_type = 'image' AND image_data IS NOT NULL AND blob_status = 'none'"));
    c.execute(QStringLiteral(
        "CREATE INDEX idx_items_blob_status ON clipboard_items(user_id, blob_status)"));
}

void SQLitePersistenceMigrations::v15AddGroupUserSortCreatedIndex(db::Connection& c) {
    // The order of a group's pages: sort_order, then newest first.
    c.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_items_group_user_sort_created "
        "ON clipboard_items(group_id, user_id, is_deleted, sort_order, created_at DESC)"));
}

void SQLitePersistenceMigrations::v18AddBlobFailReason(db::Connection& c) {
    c.execute(QStringLiteral("ALTER TABLE clipboard_items ADD COLUMN blob_fail_reason TEXT"));
}

void SQLitePersistenceMigrations::v19ScopeGroupsPrimaryKeyByUser(db::Connection& c) {
    // The same group id (the temporary group's, or a group pulled into two
    // accounts) may exist once per user.
    const QString columns = QStringLiteral(
        "id, user_id, name, is_system, sort_order, created_at, color, last_modified_at, "
        "last_modified_device_id, dirty, is_deleted, deleted_at, remote_version");
    rebuildTable(c, QStringLiteral("groups"),
                 QStringLiteral("id TEXT NOT NULL, "
                                "user_id TEXT NOT NULL, "
                                "name TEXT NOT NULL, "
                                "is_system INTEGER NOT NULL DEFAULT 0, "
                                "sort_order INTEGER NOT NULL DEFAULT 0, "
                                "created_at INTEGER NOT NULL, "
                                "color TEXT, "
                                "last_modified_at INTEGER, "
                                "last_modified_device_id TEXT, "
                                "dirty INTEGER NOT NULL DEFAULT 0, "
                                "is_deleted INTEGER NOT NULL DEFAULT 0, "
                                "deleted_at INTEGER, "
                                "remote_version INTEGER NOT NULL DEFAULT 0, "
                                "PRIMARY KEY (user_id, id)"),
                 columns, columns);
    c.execute(QStringLiteral("CREATE INDEX idx_groups_user_id ON groups(user_id)"));
    c.execute(
        QStringLiteral("CREATE INDEX idx_groups_user_sort_order ON groups(user_id, sort_order)"));
    c.execute(QStringLiteral("CREATE INDEX idx_groups_dirty ON groups(user_id, dirty)"));
    c.execute(QStringLiteral(
        "CREATE INDEX idx_groups_deleted_at ON groups(user_id, is_deleted, deleted_at)"));
    c.execute(QStringLiteral(
        "CREATE INDEX idx_groups_remote_version ON groups(user_id, remote_version)"));
}

void SQLitePersistenceMigrations::v22OrderDirtyItemsIndexByModification(db::Connection& c) {
    // A push reads the oldest changed rows first, a hundred at a time. With
    // the modification time in the index those come in order from it; without
    // it every call sorted all of the user's dirty rows again.
    c.execute(QStringLiteral("DROP INDEX IF EXISTS idx_items_dirty"));
    c.execute(QStringLiteral(
        "CREATE INDEX idx_items_dirty ON clipboard_items(user_id, dirty, last_modified_at)"));
}

void SQLitePersistenceMigrations::v23KeepLiveItemCounts(db::Connection& c) {
    c.execute(
        QStringLiteral("CREATE TABLE live_item_counts ("
                       "user_id TEXT NOT NULL, "
                       "group_id TEXT NOT NULL, "
                       "live_count INTEGER NOT NULL DEFAULT 0, "
                       "PRIMARY KEY (user_id, group_id)) WITHOUT ROWID"));
    c.execute(
        QStringLiteral("INSERT INTO live_item_counts (user_id, group_id, live_count) "
                       "SELECT user_id, group_id, COUNT(*) FROM clipboard_items "
                       "WHERE is_deleted = 0 GROUP BY user_id, group_id"));
    // A row counts while it is not deleted. The update trigger names only the
    // columns that decide whether and where a row counts, and fires only when
    // one of them really changed. A pair whose count falls to zero keeps its
    // row: it is read as zero, like a pair without one.
    c.executeScript(QStringLiteral(
        "CREATE TRIGGER live_item_counts_after_insert "
        "AFTER INSERT ON clipboard_items WHEN NEW.is_deleted = 0 BEGIN "
        "INSERT INTO live_item_counts (user_id, group_id, live_count) "
        "VALUES (NEW.user_id, NEW.group_id, 1) "
        "ON CONFLICT (user_id, group_id) DO UPDATE SET live_count = live_count + 1; END;"
        "CREATE TRIGGER live_item_counts_after_delete "
        "AFTER DELETE ON clipboard_items WHEN OLD.is_deleted = 0 BEGIN "
        "UPDATE live_item_counts SET live_count = live_count - 1 "
        "WHERE user_id = OLD.user_id AND group_id = OLD.group_id; END;"
        "CREATE TRIGGER live_item_counts_after_update "
        "AFTER UPDATE OF user_id, group_id, is_deleted ON clipboard_items "
        "WHEN OLD.is_deleted IS NOT NEW.is_deleted OR OLD.user_id IS NOT NEW.user_id "
        "OR OLD.group_id IS NOT NEW.group_id BEGIN "
        "UPDATE live_item_counts SET live_count = live_count - 1 "
        "WHERE OLD.is_deleted = 0 AND user_id = OLD.user_id AND group_id = OLD.group_id; "
        "INSERT INTO live_item_counts (user_id, group_id, live_count) "
        "SELECT NEW.user_id, NEW.group_id, 1 WHERE NEW.is_deleted = 0 "
        "ON CONFLICT (user_id, group_id) DO UPDATE SET live_count = live_count + 1; END;"));
}

void SQLitePersistenceMigrations::v24CountLiveItemsWithoutUpserts(db::Connection& c) {
    // The same counts as before, without an upsert: SQLite compiles the DO UPDATE
    // of an upsert to undo its statement alone when it fails, and a
    // statement that may do so makes SQLite copy every page the statement
    // changes into a journal of its own first, for every insert of an item
    // and every update of a counted column, even in a write that undoes
    // everything on any failure ("OR ROLLBACK"). A missing row is inserted
    // when no row of the pair exists, which never conflicts, and then counted
    // up by an update.
    c.executeScript(QStringLiteral(
        "DROP TRIGGER live_item_counts_after_insert;"
        "DROP TRIGGER live_item_counts_after_update;"
        "CREATE TRIGGER live_item_counts_after_insert "
        "AFTER INSERT ON clipboard_items WHEN NEW.is_deleted = 0 BEGIN "
        "INSERT INTO live_item_counts (user_id, group_id, live_count) "
        "SELECT NEW.user_id, NEW.group_id, 0 WHERE NOT EXISTS (SELECT 1 FROM live_item_counts "
        "WHERE user_id = NEW.user_id AND group_id = NEW.group_id); "
        "UPDATE live_item_counts SET live_count = live_count + 1 "
        "WHERE user_id = NEW.user_id AND group_id = NEW.group_id; END;"
        "CREATE TRIGGER live_item_counts_after_update "
        "AFTER UPDATE OF user_id, group_id, is_deleted ON clipboard_items "
        "WHEN OLD.is_deleted IS NOT NEW.is_deleted OR OLD.user_id IS NOT NEW.user_id "
        "OR OLD.group_id IS NOT NEW.group_id BEGIN "
        "UPDATE live_item_counts SET live_count = live_count - 1 "
        "WHERE OLD.is_deleted = 0 AND user_id = OLD.user_id AND group_id = OLD.group_id; "
        "INSERT INTO live_item_counts (user_id, group_id, live_count) "
        "SELECT NEW.user_id, NEW.group_id, 0 WHERE NEW.is_deleted = 0 AND NOT EXISTS "
        "(SELECT 1 FROM live_item_counts WHERE user_id = NEW.user_id AND group_id = NEW.group_id); "
        "UPDATE live_item_counts SET live_count = live_count + 1 "
        "WHERE NEW.is_deleted = 0 AND user_id = NEW.user_id AND group_id = NEW.group_id; END;"));
}

void SQLitePersistenceMigrations::v25SlimItemIndexes(db::Connection& c) {
    // Every index of the table is written for every row a pull or a capture
    // stores, and at 100,000 items each write is a seek into a page of its
    // own. These four answered no query that another index does not answer as
    // well: user_id alone and group_id alone lead other indexes (user_id
    // leads idx_items_blob_status, which therefore stays whole), and nothing
    // looks items up by creation time without their group, nor by server
    // version.
    c.executeScript(
        QStringLiteral("DROP INDEX IF EXISTS idx_items_user_id;"
                       "DROP INDEX IF EXISTS idx_items_group_id;"
                       "DROP INDEX IF EXISTS idx_items_created_at;"
                       "DROP INDEX IF EXISTS idx_items_remote_version;"));
    // A push asks only for the changed rows, a purge only for tombstones: each
    // index holds just those rows, so the rows a pull writes clean and live,
    // nearly all of them, never touch either index. The queries name
    // "dirty = 1" and "is_deleted = 1" as they stand, which lets SQLite use
    // the indexes.
    c.executeScript(
        QStringLiteral("DROP INDEX IF EXISTS idx_items_dirty;"
                       "CREATE INDEX idx_items_dirty ON clipboard_items(user_id, last_modified_at) "
                       "WHERE dirty = 1;"
                       "DROP INDEX IF EXISTS idx_items_deleted_at;"
                       "CREATE INDEX idx_items_deleted_at ON clipboard_items(user_id, deleted_at) "
                       "WHERE is_deleted = 1;"));
}

void SQLitePersistenceMigrations::v26OrderImageUploadsByLastTry(db::Connection& c) {
    // When each image's upload was last started: none for an image never
    // tried, which is every image the file holds so far.
    addMissingColumns(c, QStringLiteral("clipboard_items"), {{"blob_tried_at", "INTEGER"}});
    // The upload queue in its order, images never tried first, then the one
    // tried longest ago: a push reads its images straight from the index.
    // Only the waiting images are in it.
    c.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_items_blob_queue "
                       "ON clipboard_items(user_id, blob_tried_at, created_at, id) "
                       "WHERE blob_status IN ('local','failed')"));
}

}  // namespace corvantile

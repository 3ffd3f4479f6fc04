/*
 * Builds SQLite databases in the layouts older versions of the store left behind, so the
 * migrations can be tested, and checks a migrated database against the expected final schema. Each
 * writer opens a Connection on a path, creates one past layout with fixed rows, and then marks a
 * prefix of kStepNames as applied in schema_migrations, so the migrations left to run start right
 * after that prefix. Some writers build on one another: they run a few SQLitePersistenceMigrations
 * steps themselves and record those names as well. StoreTestEnvironment points the app data
 * folder, the shared secret store and the shared encryption key store at instances made for the
 * test. expectFinalSchema compares tables, triggers, columns, indexes and foreign keys with the
 * finalSchema list.
 */
#include "support/LegacySchemas.h"

#include "Platform/AppDataFolder.h"
#include "Platform/Database/Connection.h"
#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/SQLitePersistenceMigrations.h"

#include <QDir>

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

namespace corvantile::test {

namespace {

// Applied-step identifiers in order, where entry i names step i + 1. So recordSteps(c, 16) marks
// v1_create_tables through v16_rename_setting_keys, and kStepNames[21] is
// v22_order_dirty_items_index_by_modification. Reordering or inserting an entry shifts every
// prefix the writers record and every index used by writeWithUpsertCounts and
// writeBeforeUploadOrder.
const char* const kStepNames[] = {
    "v1_create_tables",
    "v2_add_user_id_to_groups_and_settings",
    "v3_rename_columns_to_snake_case",
    "v4_add_group_created_index",
    "v5_add_original_image_pixel_size",
    "v6_migrate_ids_to_uuid",
    "v7_encrypt_sensitive_columns",
    "v8_add_original_image_byte_count",
    "v9_backfill_original_image_byte_count",
    "v10_add_group_color",
    "v11_add_users",
    "v12_datetime_to_integer",
    "v13_add_sync_fields",
    "v14_blob_fields",
    "v15_add_group_user_sort_created_index",
    "v16_rename_setting_keys",
    "v17_offload_inline_images_to_disk",
    "v18_add_blob_fail_reason",
    "v19_scope_groups_primary_key_by_user",
    "v20_key_text_duplicate_keys",
    "v21_seal_source_file_names",
    "v22_order_dirty_items_index_by_modification",
    "v23_keep_live_item_counts",
    "v24_count_live_items_without_upserts",
    "v25_slim_item_indexes",
    "v26_order_image_uploads_by_last_try",
};

// Runs a text of several statements through executeScript without parameters; anything with bound
// values goes through LegacySchemas::execute instead.
void script(db::Connection& c, const char* sql) {
    c.executeScript(QString::fromUtf8(sql));
}

// Tables shared by every writer that starts from the text-id layout. Ids are TEXT, times are
// INTEGER and the sync and blob columns exist, but clipboard_items has no blob_fail_reason or
// blob_tried_at, groups are keyed by id alone, and there is no live_item_counts table. Writers
// that record step 18 or more add blob_fail_reason with ALTER TABLE before inserting rows.
const char* const kV16Tables = R"SQL(
CREATE TABLE clipboard_items (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', content_type TEXT NOT NULL,
  text_content TEXT, image_data BLOB, rtf_data BLOB, thumbnail_data BLOB,
  visibility_type INTEGER NOT NULL DEFAULT 1, group_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  source_file_name TEXT, source_app_bundle_id TEXT, original_image_width INTEGER, original_image_height INTEGER,
  original_image_byte_count INTEGER, created_device_os TEXT, created_device_id TEXT,
  last_modified_device_os TEXT, last_modified_device_id TEXT, created_at INTEGER NOT NULL,
  last_modified_at INTEGER NOT NULL, duplicate_key TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 0, is_deleted INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER,
  remote_version INTEGER NOT NULL DEFAULT 0,
  blob_status TEXT NOT NULL DEFAULT 'none', blob_size INTEGER, blob_sha256 TEXT, blob_url TEXT);
CREATE INDEX idx_items_user_id ON clipboard_items(user_id);
CREATE INDEX idx_items_group_id ON clipboard_items(group_id);
CREATE INDEX idx_items_created_at ON clipboard_items(created_at);
CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key);
CREATE INDEX idx_items_group_created ON clipboard_items(group_id, created_at);
CREATE INDEX idx_items_dirty ON clipboard_items(user_id, dirty);
CREATE INDEX idx_items_deleted_at ON clipboard_items(user_id, is_deleted, deleted_at);
CREATE INDEX idx_items_remote_version ON clipboard_items(user_id, remote_version);
CREATE INDEX idx_items_blob_status ON clipboard_items(user_id, blob_status);
CREATE INDEX idx_items_group_user_sort_created
  ON clipboard_items(group_id, user_id, is_deleted, sort_order, created_at DESC);
CREATE TABLE groups (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', name TEXT NOT NULL,
  is_system INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  color TEXT, last_modified_at INTEGER, last_modified_device_id TEXT, dirty INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER, remote_version INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_groups_user_id ON groups(user_id);
CREATE INDEX idx_groups_sort_order ON groups(sort_order);
CREATE INDEX idx_groups_dirty ON groups(user_id, dirty);
CREATE INDEX idx_groups_deleted_at ON groups(user_id, is_deleted, deleted_at);
CREATE INDEX idx_groups_remote_version ON groups(user_id, remote_version);
CREATE TABLE app_settings (
  user_id TEXT NOT NULL DEFAULT 'local', key TEXT NOT NULL, value TEXT,
  last_modified_at INTEGER, last_modified_device_id TEXT, dirty INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER, remote_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, key));
CREATE TABLE users (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, last_login_at INTEGER NOT NULL);
CREATE TABLE sync_state (
  user_id TEXT NOT NULL, resource TEXT NOT NULL, last_pulled_at INTEGER NOT NULL DEFAULT 0,
  last_cursor INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_id, resource));
)SQL";

// The fixed rows of the files at v16 or later (without image rows).
void insertV16Rows(db::Connection& c) {
    // Three groups: the system group, whose id every item row in this file points at; a dirty
    // 'local' group with a colour and remote_version 3; and a group of user-1 with remote_version
    // 7.
    LegacySchemas::execute(
        c,
        "INSERT INTO groups (id, user_id, name, is_system, sort_order, created_at, color, dirty, "
        "remote_version) VALUES "
        "('937e8e03-8e2d-5986-9902-0c5e5803224a', 'local', '临时', 1, 0, 1700000000000, NULL, 0, "
        "0), "
        "('0190a000-0000-7000-8000-000000000001', 'local', '工作', 0, 1, 1700000001000, '#FF9500', "
        "1, 3), "
        "('0190a000-0000-7000-8000-000000000002', 'user-1', '共享', 0, 2, 1700000002000, NULL, 0, "
        "7)");
    // One text item in the system group with NULL text_content, an empty duplicate_key and a plain
    // source_file_name; it is dirty with remote_version 2.
    LegacySchemas::execute(
        c,
        "INSERT INTO clipboard_items (id, user_id, content_type, text_content, group_id, "
        "sort_order, source_file_name, "
        "created_at, last_modified_at, duplicate_key, dirty, remote_version) VALUES "
        "('0190a000-0000-7000-8000-0000000000a1', 'local', 'text', NULL, "
        "'937e8e03-8e2d-5986-9902-0c5e5803224a', 0, 'untouched title', 1700000003000, "
        "1700000004000, '', 1, 2)");
    // One setting per user. The 'local' row holds JSON under hotkey_global, and writeBeforeV16
    // deletes it when newKeyPresent is false. The user-1 row is dirty.
    LegacySchemas::execute(
        c,
        "INSERT INTO app_settings (user_id, key, value, dirty) VALUES "
        "('local', 'hotkey_global', '{\"k\":9}', 0), ('user-1', 'max_temp_items', '50', 1)");
    // Gives users and sync_state one row each for user-1, so these tables hold data through the
    // later steps.
    LegacySchemas::execute(
        c, "INSERT INTO users (user_id, email, last_login_at) VALUES ('user-1', 'a@b.c', 1700)");
    LegacySchemas::execute(
        c,
        "INSERT INTO sync_state (user_id, resource, last_pulled_at, last_cursor) VALUES "
        "('user-1', 'items', 1700, 42)");
}

// Adds an image item in the system group. Its image_data and thumbnail_data hold the bytes that
// BlobCipher::encrypt returns, blob_status is 'local', and original_image_byte_count is the plain
// size, e.g. 4 for "img0" and 5 for "img10". All such rows share duplicate_key 'image:x' and the
// same times.
void insertInlineImage(db::Connection& c, const QString& id, const QString& userId,
                       const QByteArray& image) {
    // The encrypted bytes are made at run time, so they are bound as parameters rather than
    // written into the SQL text.
    LegacySchemas::execute(
        c,
        "INSERT INTO clipboard_items (id, user_id, content_type, image_data, thumbnail_data, "
        "group_id, "
        "original_image_byte_count, created_at, last_modified_at, duplicate_key, blob_status) "
        "VALUES (?, ?, 'image', ?, ?, '937e8e03-8e2d-5986-9902-0c5e5803224a', ?, 1700000005000, "
        "1700000005000, "
        "'image:x', 'local')",
        {id, userId, *BlobCipher::encrypt(image), *BlobCipher::encrypt(QByteArray("thumb")),
         qint64(image.size())});
}

}  // namespace

// Copies the 26 names of kStepNames, in order, into a QStringList.
QStringList LegacySchemas::stepNames() {
    QStringList names;
    for (const char* name : kStepNames) names << QString::fromLatin1(name);
    return names;
}

// Marks the first count steps as applied. count must be at most the 26 entries of kStepNames.
void LegacySchemas::recordSteps(db::Connection& c, int count) {
    // IF NOT EXISTS lets this run on a database that already has the table. identifier is the
    // primary key, so each name can be recorded only once.
    script(c,
           "CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    for (int i = 0; i < count; ++i)
        c.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"),
                  {QString::fromLatin1(kStepNames[i])});
}

// One entry point for parameterized statements, used both by the file-local helpers and by the
// writers.
void LegacySchemas::execute(db::Connection& c, const QString& sql, const db::Params& params) {
    c.execute(sql, params);
}

// Encodes a 4 by 3 image of one opaque colour as PNG bytes in memory. The width 4 and height 3
// that writeBeforeSealing stores match these dimensions.
QByteArray LegacySchemas::samplePng() {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 120, 200, 255));
    QByteArray bytes;
    // The buffer writes straight into bytes, so once save returns, bytes holds the whole PNG.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the v1 layout with camelCase column names, integer ids and DATETIME text. Its rows hold
// unusual values: visibility texts 'public', 'semi_private', 'private', 'hidden', '1' and NULL; an
// item in group 7, which has no group row; a created_at of 'not a date'; NULL times; and a group
// with no created_at. Only v1 is recorded, so every step from v2 on runs.
void LegacySchemas::writeV1CamelCase(const QString& path) {
    db::Connection c(path, false);
    script(c, R"SQL(
CREATE TABLE groups (id INTEGER PRIMARY KEY, userId TEXT NOT NULL DEFAULT '', name TEXT NOT NULL,
  isSystem INTEGER NOT NULL DEFAULT 0, sortOrder INTEGER NOT NULL DEFAULT 0, createdAt DATETIME);
CREATE INDEX idx_groups_user_id ON groups(userId);
CREATE INDEX idx_groups_sort_order ON groups(sortOrder);
CREATE TABLE clipboard_items (id INTEGER PRIMARY KEY, userId TEXT NOT NULL DEFAULT '', contentType TEXT NOT NULL,
  textContent TEXT, imageData BLOB, rtfData BLOB, thumbnailData BLOB, visibilityType TEXT DEFAULT 'public',
  groupId INTEGER NOT NULL, sortOrder INTEGER NOT NULL DEFAULT 0, sourceFileName TEXT, sourceAppBundleId TEXT,
  createdDeviceOS TEXT, createdDeviceId TEXT, lastModifiedDeviceOS TEXT, lastModifiedDeviceId TEXT,
  createdAt DATETIME, lastModifiedAt DATETIME, duplicateKey TEXT NOT NULL);
CREATE INDEX idx_items_user_id ON clipboard_items(userId);
CREATE INDEX idx_items_group_id ON clipboard_items(groupId);
CREATE INDEX idx_items_created_at ON clipboard_items(createdAt);
CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicateKey);
CREATE TABLE app_settings (key TEXT NOT NULL PRIMARY KEY, value TEXT);
INSERT INTO groups (id, userId, name, isSystem, sortOrder, createdAt) VALUES
  (0, 'local', '临时', 1, 0, '2024-01-02 03:04:05.678'),
  (5, 'local', '工作', 0, 1, '2024-02-03 04:05:06'),
  (6, 'local', '无时间', 0, 2, NULL);
INSERT INTO clipboard_items (id, userId, contentType, textContent, visibilityType, groupId, sortOrder,
  sourceFileName, sourceAppBundleId, createdDeviceOS, createdDeviceId, createdAt, lastModifiedAt, duplicateKey)
VALUES
  (1, 'local', 'text', 'abc', 'semi_private', 0, 0, NULL, 'org.example.editor', 'macOS', 'DEV-1',
   '2024-01-02 03:04:05.678', '2024-01-02 03:04:06', 'text:abc'),
  (2, 'local', 'text', '你好', 'private', 5, 1, 'greeting', NULL, NULL, NULL,
   '2024-02-03 04:05:06', '2024-02-03 04:05:06', 'text:你好'),
  (3, 'local', 'text', 'x', NULL, 7, 2, NULL, NULL, NULL, NULL,
   '2024-03-04 05:06:07', '2024-03-04 05:06:07', 'text:x'),
  (5, 'local', 'text', 'hidden one', 'hidden', 0, 4, NULL, NULL, NULL, NULL,
   'not a date', '2024-03-04 05:06:07', 'text:hidden one'),
  (6, 'local', 'text', 'one', '1', 0, 5, NULL, NULL, NULL, NULL, NULL, NULL, 'text:one');
INSERT INTO app_settings (key, value) VALUES ('global_shortcut', '{"keyCode":9}'), ('appearance_mode', 'dark');
)SQL");
    // The image row is inserted apart from the script because samplePng's bytes must be bound. It
    // takes id 4, between the script's rows 3 and 5, and sits in group 5.
    execute(c,
            "INSERT INTO clipboard_items (id, userId, contentType, imageData, rtfData, "
            "thumbnailData, visibilityType, "
            "groupId, sortOrder, createdAt, lastModifiedAt, duplicateKey) "
            "VALUES (4, 'local', 'image', ?, NULL, ?, 'public', 5, 3, '2024-03-04 05:06:07', "
            "'2024-03-04 05:06:07', 'image:abc')",
            {samplePng(), QByteArray("thumb")});
    recordSteps(c, 1);
}

// Writes a v1 layout already in snake_case. groups has no user_id column, app_settings is keyed by
// key alone, and the one item has original_image_width 640 but no height column. Only v1 is
// recorded.
void LegacySchemas::writeV1WithoutUserIds(const QString& path) {
    db::Connection c(path, false);
    script(c, R"SQL(
CREATE TABLE groups (id INTEGER PRIMARY KEY, name TEXT NOT NULL, is_system INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0, created_at DATETIME NOT NULL);
CREATE INDEX idx_groups_sort_order ON groups(sort_order);
CREATE TABLE clipboard_items (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL DEFAULT '', content_type TEXT NOT NULL,
  text_content TEXT, image_data BLOB, rtf_data BLOB, thumbnail_data BLOB,
  visibility_type TEXT NOT NULL DEFAULT 'public', group_id INTEGER NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  source_file_name TEXT, source_app_bundle_id TEXT, original_image_width INTEGER,
  created_device_os TEXT, created_device_id TEXT, last_modified_device_os TEXT, last_modified_device_id TEXT,
  created_at DATETIME NOT NULL, last_modified_at DATETIME NOT NULL, duplicate_key TEXT NOT NULL);
CREATE INDEX idx_items_user_id ON clipboard_items(user_id);
CREATE INDEX idx_items_group_id ON clipboard_items(group_id);
CREATE INDEX idx_items_created_at ON clipboard_items(created_at);
CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key);
CREATE TABLE app_settings (key TEXT NOT NULL PRIMARY KEY, value TEXT);
INSERT INTO groups (id, name, is_system, sort_order, created_at) VALUES (0, '临时', 1, 0, '2023-05-06 07:08:09');
INSERT INTO clipboard_items (id, user_id, content_type, text_content, group_id, original_image_width,
  created_at, last_modified_at, duplicate_key)
VALUES (1, 'local', 'text', 'old', 0, 640, '2023-05-06 07:08:10', '2023-05-06 07:08:10', 'text:old');
INSERT INTO app_settings (key, value) VALUES ('ignores_duplicate_entries', '1');
)SQL");
    recordSteps(c, 1);
}

// Writes the layout after v6: text ids, user_id on groups and settings, and DATETIME text, with
// text, rtf_data (given as a hex literal), source_file_name, image and thumbnail still stored as
// plain values. Recording 6 steps leaves v7_encrypt_sensitive_columns as the first step to run.
// The rows are a text item with RTF, a private item with NULL text and an empty key, and an image
// item.
void LegacySchemas::writeBeforeSealing(const QString& path) {
    db::Connection c(path, false);
    script(c, R"SQL(
CREATE TABLE groups (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', name TEXT NOT NULL,
  is_system INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0, created_at DATETIME NOT NULL);
CREATE TABLE clipboard_items (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local',
  content_type TEXT NOT NULL, text_content TEXT, image_data BLOB, rtf_data BLOB, thumbnail_data BLOB,
  visibility_type TEXT NOT NULL DEFAULT 'public', group_id TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0,
  source_file_name TEXT, source_app_bundle_id TEXT, original_image_width INTEGER, original_image_height INTEGER,
  created_device_os TEXT, created_device_id TEXT, last_modified_device_os TEXT, last_modified_device_id TEXT,
  created_at DATETIME NOT NULL, last_modified_at DATETIME NOT NULL, duplicate_key TEXT NOT NULL);
CREATE INDEX idx_groups_user_id ON groups(user_id);
CREATE INDEX idx_groups_sort_order ON groups(sort_order);
CREATE INDEX idx_items_user_id ON clipboard_items(user_id);
CREATE INDEX idx_items_group_id ON clipboard_items(group_id);
CREATE INDEX idx_items_created_at ON clipboard_items(created_at);
CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key);
CREATE INDEX idx_items_group_created ON clipboard_items(group_id, created_at);
CREATE TABLE app_settings (user_id TEXT NOT NULL DEFAULT 'local', key TEXT NOT NULL, value TEXT,
  PRIMARY KEY (user_id, key));
INSERT INTO groups VALUES ('937e8e03-8e2d-5986-9902-0c5e5803224a', 'local', '临时', 1, 0, '2024-01-01 00:00:00.000');
INSERT INTO clipboard_items (id, user_id, content_type, text_content, rtf_data, visibility_type, group_id,
  source_file_name, created_at, last_modified_at, duplicate_key)
VALUES ('0190a000-0000-7000-8000-0000000000b1', 'local', 'text', 'secret text', X'7B5C727466317D', 'public',
  '937e8e03-8e2d-5986-9902-0c5e5803224a', 'secret title', '2024-01-01 00:00:01.000', '2024-01-01 00:00:02.500',
  'text:secret text');
INSERT INTO clipboard_items (id, user_id, content_type, text_content, visibility_type, group_id,
  created_at, last_modified_at, duplicate_key)
VALUES ('0190a000-0000-7000-8000-0000000000b3', 'local', 'text', NULL, 'private',
  '937e8e03-8e2d-5986-9902-0c5e5803224a', '2024-01-01 00:00:04.000', '2024-01-01 00:00:04.000', '');
INSERT INTO app_settings VALUES ('local', 'confirm_before_delete', '0');
)SQL");
    // The PNG is bound as a parameter. Its stored width 4 and height 3 agree with samplePng.
    execute(c,
            "INSERT INTO clipboard_items (id, user_id, content_type, image_data, thumbnail_data, "
            "visibility_type, "
            "group_id, original_image_width, original_image_height, created_at, last_modified_at, "
            "duplicate_key) "
            "VALUES ('0190a000-0000-7000-8000-0000000000b2', 'local', 'image', ?, ?, 'public', "
            "'937e8e03-8e2d-5986-9902-0c5e5803224a', 4, 3, '2024-01-01 00:00:03', '2024-01-01 "
            "00:00:03', 'image:y')",
            {samplePng(), QByteArray("thumb")});
    recordSteps(c, 6);
}

// Writes the state at step 16, with images still inline in clipboard_items, so
// v17_offload_inline_images_to_disk runs first. Besides the fixed rows it adds one PNG under a
// UUID id, one PNG under a path-like id, and extraImageCount small image rows whose bytes are not
// PNG.
void LegacySchemas::writeWithInlineImages(const QString& path, int extraImageCount) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    insertV16Rows(c);
    insertInlineImage(c, QStringLiteral("0190a000-0000-7000-8000-0000000000c1"),
                      QStringLiteral("local"), samplePng());
    // An id that may not become a file name keeps its image in the row.
    insertInlineImage(c, QStringLiteral("../escape"), QStringLiteral("local"), samplePng());
    for (int i = 0; i < extraImageCount; ++i) {
        // Each id pads i to 12 digits to fill the last UUID group. For i = 7 the id is
        // 0190a000-0000-7000-8000-000000000007 and the bytes are "img7".
        insertInlineImage(
            c, QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
            QStringLiteral("local"), QByteArray("img") + QByteArray::number(i));
    }
    recordSteps(c, 16);
}

// Stops before v16_rename_setting_keys, with settings under the key 'global_shortcut' for 'local'
// and user-2. With newKeyPresent, 'local' keeps its hotkey_global row too, so that user has both
// the old key and the new one. Without it, only the old key exists. user-2 has only the old key
// either way. Records 15 steps.
void LegacySchemas::writeBeforeV16(const QString& path, bool newKeyPresent) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    insertV16Rows(c);
    if (!newKeyPresent) script(c, "DELETE FROM app_settings WHERE key = 'hotkey_global'");
    // The two old-key rows carry different sync values: last_modified_at 5 and 6, device ids DEV-A
    // and DEV-B, remote_version 4 and 8.
    script(
        c,
        "INSERT INTO app_settings (user_id, key, value, last_modified_at, last_modified_device_id, "
        "remote_version) VALUES ('local', 'global_shortcut', 'old-local', 5, 'DEV-A', 4), "
        "('user-2', 'global_shortcut', 'old-user-2', 6, 'DEV-B', 8)");
    recordSteps(c, 15);
}

// Writes the state after v19. text_content is already sealed (base64 of BlobCipher output), but
// duplicate_key still holds plain text, so v20_key_text_duplicate_keys runs next. The rows cover
// plain ASCII, non-ASCII text, a deleted row, a row of user-1, an empty text with an empty key,
// and a row sealed through seal with a random DataKey whose key is 'text:unreadable'.
void LegacySchemas::writeSealedWithPlainTextKeys(const QString& path) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    script(c, "ALTER TABLE clipboard_items ADD COLUMN blob_fail_reason TEXT");
    insertV16Rows(c);
    // Encrypts, then stores the base64 as Latin-1 text, which is the form text_content holds here.
    const auto sealed = [](const QByteArray& text) {
        return QString::fromLatin1(BlobCipher::encrypt(text)->toBase64());
    };
    // Sealed with BlobCipher::seal under DataKey::random(), not through encrypt as the other rows
    // are.
    const QString elsewhere = QString::fromLatin1(
        BlobCipher::seal("sealed on another device", DataKey::random()).toBase64());
    const QString insert = QStringLiteral(
        "INSERT INTO clipboard_items (id, user_id, content_type, text_content, group_id, "
        "sort_order, created_at, last_modified_at, duplicate_key, is_deleted, deleted_at) "
        "VALUES (?, ?, 'text', ?, '937e8e03-8e2d-5986-9902-0c5e5803224a', ?, ?, ?, ?, ?, ?)");
    // text is a db::SqlValue so each row can bind the text of either lambda.
    struct Row {
        const char* id;
        const char* userId;
        db::SqlValue text;
        const char* key;
        int deleted;
    };
    const Row rows[] = {
        {"0190a000-0000-7000-8000-0000000000d1", "local", sealed("copied twice"),
         "text:copied twice", 0},
        {"0190a000-0000-7000-8000-0000000000d2", "local", sealed("机密 text"), "text:机密 text", 0},
        {"0190a000-0000-7000-8000-0000000000d3", "local", sealed("gone"), "text:gone", 1},
        {"0190a000-0000-7000-8000-0000000000d4", "user-1", sealed("of an account"),
         "text:of an account", 0},
        {"0190a000-0000-7000-8000-0000000000d5", "local", sealed(""), "", 0},
        {"0190a000-0000-7000-8000-0000000000d6", "local", elsewhere, "text:unreadable", 0},
    };
    // at grows by 1000 per row, and sort_order is at minus 1700000000000, so the six rows get
    // 10000, 11000, up to 15000. created_at and last_modified_at both equal at. Deleted rows get
    // deleted_at = at; the others get a NULL SqlValue.
    qint64 at = 1700000010000;
    for (const Row& row : rows) {
        c.execute(insert, {QString::fromLatin1(row.id), QString::fromLatin1(row.userId), row.text,
                           qint64(at - 1700000000000), at, at, QString::fromUtf8(row.key),
                           row.deleted, row.deleted ? db::SqlValue(at) : db::SqlValue()});
        at += 1000;
    }
    // Groups are changed by running the real v19 step, not by SQL written here, so they take the
    // layout that step produces. Step 19 is then recorded along with the earlier ones.
    SQLitePersistenceMigrations::v19ScopeGroupsPrimaryKeyByUser(c);
    recordSteps(c, 19);
}

// Stops before v21_seal_source_file_names. source_file_name holds the titles while text_content is
// already sealed. The titles cover ASCII, non-ASCII, a deleted row, a null QString, a title sealed
// under a random DataKey, one already sealed through encrypt, and a title of user-1.
// extraTitledCount adds more rows with plain titles.
void LegacySchemas::writeBeforeTitleSealing(const QString& path, int extraTitledCount) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    script(c, "ALTER TABLE clipboard_items ADD COLUMN blob_fail_reason TEXT");
    insertV16Rows(c);
    const auto sealed = [](const QString& text) {
        return QString::fromLatin1(BlobCipher::encrypt(text.toUtf8())->toBase64());
    };
    const QString elsewhere = QString::fromLatin1(
        BlobCipher::seal("titled on another device", DataKey::random()).toBase64());
    const QString insert = QStringLiteral(
        "INSERT INTO clipboard_items (id, user_id, content_type, text_content, group_id, "
        "sort_order, source_file_name, created_at, last_modified_at, duplicate_key, is_deleted, "
        "deleted_at) VALUES (?, ?, 'text', ?, '937e8e03-8e2d-5986-9902-0c5e5803224a', ?, ?, ?, ?, "
        "?, ?, ?)");
    struct Row {
        const char* id;
        const char* userId;
        QString title;
        int deleted;
    };
    const Row rows[] = {
        {"0190a000-0000-7000-8000-0000000000e1", "local", QStringLiteral("hunter2-one-line"), 0},
        {"0190a000-0000-7000-8000-0000000000e2", "local", QStringLiteral("机密 标题"), 0},
        {"0190a000-0000-7000-8000-0000000000e3", "local", QStringLiteral("gone title"), 1},
        {"0190a000-0000-7000-8000-0000000000e4", "local", QString(), 0},
        {"0190a000-0000-7000-8000-0000000000e5", "local", elsewhere, 0},
        {"0190a000-0000-7000-8000-0000000000e6", "local", sealed(QStringLiteral("sealed already")),
         0},
        {"0190a000-0000-7000-8000-0000000000e7", "user-1", QStringLiteral("account title"), 0},
    };
    qint64 at = 1700000020000;
    // Each body seals "body of <id>", and each duplicate_key is "text:<id>", so no two of these
    // rows share a key.
    for (const Row& row : rows) {
        c.execute(insert, {QString::fromLatin1(row.id), QString::fromLatin1(row.userId),
                           sealed(QStringLiteral("body of ") + QString::fromLatin1(row.id)),
                           qint64(at - 1700000000000), row.title, at, at,
                           QStringLiteral("text:") + QString::fromLatin1(row.id), row.deleted,
                           row.deleted ? db::SqlValue(at) : db::SqlValue()});
        at += 1000;
    }
    // After the seven rows above, at is 1700000027000, so extra row i gets times 1700000027000 +
    // i. These rows have NULL text_content, an empty duplicate_key, sort_order 100 + i and the
    // title "title i".
    for (int i = 0; i < extraTitledCount; ++i) {
        c.execute(
            insert,
            {QStringLiteral("0190a000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
             QStringLiteral("local"), db::SqlValue(), qint64(100 + i),
             QStringLiteral("title %1").arg(i), at + i, at + i, QString(), 0, db::SqlValue()});
    }
    // Runs the real v19 on these tables, as writeSealedWithPlainTextKeys does, then records 20
    // steps.
    SQLitePersistenceMigrations::v19ScopeGroupsPrimaryKeyByUser(c);
    recordSteps(c, 20);
}

// Writes the state after v21 with 60 extra text items spread over three users and three group ids,
// so v22 runs first. v19 runs before the items are added, so the groups are already in the layout
// that step produces.
void LegacySchemas::writeBeforeLiveCounts(const QString& path) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    script(c, "ALTER TABLE clipboard_items ADD COLUMN blob_fail_reason TEXT");
    insertV16Rows(c);
    SQLitePersistenceMigrations::v19ScopeGroupsPrimaryKeyByUser(c);
    const QString insert = QStringLiteral(
        "INSERT INTO clipboard_items (id, user_id, content_type, group_id, created_at, "
        "last_modified_at, duplicate_key, is_deleted, deleted_at, dirty) "
        "VALUES (?, ?, 'text', ?, ?, ?, ?, ?, ?, ?)");
    const char* const users[] = {"local", "user-1", "user-2"};
    const char* const groups[] = {"937e8e03-8e2d-5986-9902-0c5e5803224a",
                                  "0190a000-0000-7000-8000-000000000001",
                                  "0190a000-0000-7000-8000-000000000002"};
    // i % 3 picks the user and (i / 3) % 3 the group, so each run of nine rows covers all nine
    // user and group pairs; i = 4 is user-1 in the second group. Rows with i % 7 == 3 (3, 10, up
    // to 59, nine in all) are deleted with deleted_at set. dirty alternates with i % 2.
    for (int i = 0; i < 60; ++i) {
        const bool deleted = i % 7 == 3;
        const qint64 at = 1700000100000 + i;
        // Each id has a 1 and then i padded to 11 digits, e.g. i = 5 gives
        // 0190a000-0000-7000-8000-100000000005.
        c.execute(insert,
                  {QStringLiteral("0190a000-0000-7000-8000-1%1").arg(i, 11, 10, QLatin1Char('0')),
                   QString::fromLatin1(users[i % 3]), QString::fromLatin1(groups[(i / 3) % 3]), at,
                   at, QStringLiteral("text:%1").arg(i), deleted ? 1 : 0,
                   deleted ? db::SqlValue(at) : db::SqlValue(), i % 2});
    }
    recordSteps(c, 21);
}

// Builds on writeBeforeLiveCounts, applies v22 and then v23, and records kStepNames[21] and [22],
// which name those two steps. The recorded list thus still equals the steps run, and v24 is the
// next step.
void LegacySchemas::writeWithUpsertCounts(const QString& path) {
    writeBeforeLiveCounts(path);
    // writeBeforeLiveCounts's connection closed when that function returned, so a new Connection
    // is opened on the same path.
    db::Connection c(path, false);
    SQLitePersistenceMigrations::v22OrderDirtyItemsIndexByModification(c);
    SQLitePersistenceMigrations::v23KeepLiveItemCounts(c);
    for (const int step : {21, 22})
        c.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"),
                  {QString::fromLatin1(kStepNames[step])});
}

// Continues from writeWithUpsertCounts through v24 and v25, then adds eight dirty image rows.
// Their blob_status values are 'failed', 'local', 'uploaded', 'uploading' and 'none', plus a
// deleted 'local' row, a 'local' row of user-2 and a second 'failed' row. It records
// kStepNames[23] and [24] (v24 and v25), which leaves v26_order_image_uploads_by_last_try to run.
void LegacySchemas::writeBeforeUploadOrder(const QString& path) {
    writeWithUpsertCounts(path);
    db::Connection c(path, false);
    SQLitePersistenceMigrations::v24CountLiveItemsWithoutUpserts(c);
    SQLitePersistenceMigrations::v25SlimItemIndexes(c);
    const QString insert = QStringLiteral(
        "INSERT INTO clipboard_items (id, user_id, content_type, group_id, created_at, "
        "last_modified_at, duplicate_key, is_deleted, dirty, blob_status, blob_fail_reason) "
        "VALUES (?, ?, 'image', '937e8e03-8e2d-5986-9902-0c5e5803224a', ?, ?, ?, ?, ?, ?, ?)");
    const struct {
        const char* id;
        const char* userId;
        const char* status;
        int deleted;
    } images[] = {
        {"0190a000-0000-7000-8000-2000000000f1", "user-1", "failed", 0},
        {"0190a000-0000-7000-8000-2000000000f2", "user-1", "local", 0},
        {"0190a000-0000-7000-8000-2000000000f3", "user-1", "uploaded", 0},
        {"0190a000-0000-7000-8000-2000000000f4", "user-1", "uploading", 0},
        {"0190a000-0000-7000-8000-2000000000f5", "user-1", "none", 0},
        {"0190a000-0000-7000-8000-2000000000f6", "user-1", "local", 1},
        {"0190a000-0000-7000-8000-2000000000f7", "user-2", "local", 0},
        {"0190a000-0000-7000-8000-2000000000f8", "user-1", "failed", 0},
    };
    qint64 at = 1700000200000;
    for (const auto& image : images) {
        const QString status = QString::fromLatin1(image.status);
        // Times start at 1700000200000 and step by 1000. Only 'failed' rows get the fixed
        // blob_fail_reason text; the others bind NULL.
        c.execute(insert, {QString::fromLatin1(image.id), QString::fromLatin1(image.userId), at, at,
                           QStringLiteral("image:") + QString::fromLatin1(image.id), image.deleted,
                           1, status,
                           status == QLatin1String("failed")
                               ? db::SqlValue(QStringLiteral("原图上传失败，将自动重试"))
                               : db::SqlValue()});
        at += 1000;
    }
    for (const int step : {23, 24})
        c.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"),
                  {QString::fromLatin1(kStepNames[step])});
}

// Writes the state after v18: blob_fail_reason is added and groups are still keyed by id alone.
// With 18 steps recorded, v19_scope_groups_primary_key_by_user runs first.
void LegacySchemas::writeBeforeV19(const QString& path) {
    db::Connection c(path, false);
    script(c, kV16Tables);
    script(c, "ALTER TABLE clipboard_items ADD COLUMN blob_fail_reason TEXT");
    insertV16Rows(c);
    recordSteps(c, 18);
}

// --- Environment ---

StoreTestEnvironment::StoreTestEnvironment()
    : dataFolder(dir.filePath(QStringLiteral("data"))),
      databasePath(QDir(dataFolder).filePath(QStringLiteral("corvantile.db"))),
      blobsRoot(dir.filePath(QStringLiteral("blobs"))),
      secrets(std::make_shared<InMemorySecretStore>()) {
    // Points the app data folder at dataFolder, creates that folder, and makes the in-memory store
    // the shared secret store. The initializers read dir and then dataFolder, so dir must be
    // declared before dataFolder, and dataFolder before databasePath.
    AppDataFolder::setOverride(dataFolder);
    AppDataFolder::ensurePrivateDirectory(dataFolder);
    SecretStore::setShared(secrets);
    resetKeyStore();
}

// Installs a fresh key store and clears the folder override, so the next test does not start on
// this test's folder or store.
StoreTestEnvironment::~StoreTestEnvironment() {
    resetKeyStore();
    AppDataFolder::setOverride(QString());
}

// Replaces the shared EncryptionKeyStore with a newly built one, made with nullptr and the default
// service and account names. Both the constructor and the destructor call it.
void StoreTestEnvironment::resetKeyStore() {
    EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
        nullptr, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount()));
}

// --- The current schema ---

namespace {

struct ExpectedColumn {
    const char* name;
    const char* type;
    bool notNull;
    const char* defaultValue;  // SQL text, nullptr for none
    int primaryKey;
};

// where must equal the text after WHERE in the stored CREATE INDEX exactly, spacing included.
// nullptr stands for an index over all rows.
struct ExpectedIndex {
    const char* name;
    std::vector<std::pair<const char*, bool>> columns;  // name, descending
    const char* where = nullptr;                        // of a partial index
};

struct ExpectedTable {
    const char* name;
    std::vector<ExpectedColumn> columns;
    std::vector<ExpectedIndex> indexes;
};

// Columns are listed in table order because expectColumns compares them by position.
// clipboard_items.id and users.user_id are TEXT primary keys yet have notNull false, since SQLite
// implies NOT NULL only for INTEGER PRIMARY KEY. schema_migrations is not listed, so its columns
// are not checked.
const std::vector<ExpectedTable>& finalSchema() {
    static const std::vector<ExpectedTable> tables = {
        {"clipboard_items",
         {{"id", "TEXT", false, nullptr, 1},
          {"user_id", "TEXT", true, "'local'", 0},
          {"content_type", "TEXT", true, nullptr, 0},
          {"text_content", "TEXT", false, nullptr, 0},
          {"image_data", "BLOB", false, nullptr, 0},
          {"rtf_data", "BLOB", false, nullptr, 0},
          {"thumbnail_data", "BLOB", false, nullptr, 0},
          {"visibility_type", "INTEGER", true, "1", 0},
          {"group_id", "TEXT", true, nullptr, 0},
          {"sort_order", "INTEGER", true, "0", 0},
          {"source_file_name", "TEXT", false, nullptr, 0},
          {"source_app_bundle_id", "TEXT", false, nullptr, 0},
          {"original_image_width", "INTEGER", false, nullptr, 0},
          {"original_image_height", "INTEGER", false, nullptr, 0},
          {"original_image_byte_count", "INTEGER", false, nullptr, 0},
          {"created_device_os", "TEXT", false, nullptr, 0},
          {"created_device_id", "TEXT", false, nullptr, 0},
          {"last_modified_device_os", "TEXT", false, nullptr, 0},
          {"last_modified_device_id", "TEXT", false, nullptr, 0},
          {"created_at", "INTEGER", true, nullptr, 0},
          {"last_modified_at", "INTEGER", true, nullptr, 0},
          {"duplicate_key", "TEXT", true, nullptr, 0},
          {"dirty", "INTEGER", true, "0", 0},
          {"is_deleted", "INTEGER", true, "0", 0},
          {"deleted_at", "INTEGER", false, nullptr, 0},
          {"remote_version", "INTEGER", true, "0", 0},
          {"blob_status", "TEXT", true, "'none'", 0},
          {"blob_size", "INTEGER", false, nullptr, 0},
          {"blob_sha256", "TEXT", false, nullptr, 0},
          {"blob_url", "TEXT", false, nullptr, 0},
          {"blob_fail_reason", "TEXT", false, nullptr, 0},
          {"blob_tried_at", "INTEGER", false, nullptr, 0}},
         {{"idx_items_duplicate_key", {{"duplicate_key", false}}},
          {"idx_items_group_created", {{"group_id", false}, {"created_at", false}}},
          {"idx_items_dirty", {{"user_id", false}, {"last_modified_at", false}}, "dirty = 1"},
          {"idx_items_deleted_at", {{"user_id", false}, {"deleted_at", false}}, "is_deleted = 1"},
          {"idx_items_blob_status", {{"user_id", false}, {"blob_status", false}}},
          {"idx_items_blob_queue",
           {{"user_id", false}, {"blob_tried_at", false}, {"created_at", false}, {"id", false}},
           "blob_status IN ('local','failed')"},
          {"idx_items_group_user_sort_created",
           {{"group_id", false},
            {"user_id", false},
            {"is_deleted", false},
            {"sort_order", false},
            {"created_at", true}}}}},
        {"groups",
         {{"id", "TEXT", true, nullptr, 2},
          {"user_id", "TEXT", true, nullptr, 1},
          {"name", "TEXT", true, nullptr, 0},
          {"is_system", "INTEGER", true, "0", 0},
          {"sort_order", "INTEGER", true, "0", 0},
          {"created_at", "INTEGER", true, nullptr, 0},
          {"color", "TEXT", false, nullptr, 0},
          {"last_modified_at", "INTEGER", false, nullptr, 0},
          {"last_modified_device_id", "TEXT", false, nullptr, 0},
          {"dirty", "INTEGER", true, "0", 0},
          {"is_deleted", "INTEGER", true, "0", 0},
          {"deleted_at", "INTEGER", false, nullptr, 0},
          {"remote_version", "INTEGER", true, "0", 0}},
         {{"idx_groups_user_id", {{"user_id", false}}},
          {"idx_groups_user_sort_order", {{"user_id", false}, {"sort_order", false}}},
          {"idx_groups_dirty", {{"user_id", false}, {"dirty", false}}},
          {"idx_groups_deleted_at",
           {{"user_id", false}, {"is_deleted", false}, {"deleted_at", false}}},
          {"idx_groups_remote_version", {{"user_id", false}, {"remote_version", false}}}}},
        {"app_settings",
         {{"user_id", "TEXT", true, "'local'", 1},
          {"key", "TEXT", true, nullptr, 2},
          {"value", "TEXT", false, nullptr, 0},
          {"last_modified_at", "INTEGER", false, nullptr, 0},
          {"last_modified_device_id", "TEXT", false, nullptr, 0},
          {"dirty", "INTEGER", true, "0", 0},
          {"is_deleted", "INTEGER", true, "0", 0},
          {"deleted_at", "INTEGER", false, nullptr, 0},
          {"remote_version", "INTEGER", true, "0", 0}},
         {}},
        {"users",
         {{"user_id", "TEXT", false, nullptr, 1},
          {"email", "TEXT", true, nullptr, 0},
          {"last_login_at", "INTEGER", true, nullptr, 0}},
         {}},
        {"sync_state",
         {{"user_id", "TEXT", true, nullptr, 1},
          {"resource", "TEXT", true, nullptr, 2},
          {"last_pulled_at", "INTEGER", true, "0", 0},
          {"last_cursor", "INTEGER", true, "0", 0}},
         {}},
        {"live_item_counts",
         {{"user_id", "TEXT", true, nullptr, 1},
          {"group_id", "TEXT", true, nullptr, 2},
          {"live_count", "INTEGER", true, "0", 0}},
         {}},
    };
    return tables;
}

void expectColumns(db::Connection& c, const ExpectedTable& table) {
    const auto actual = c.tableInfo(QString::fromLatin1(table.name));
    // On a count mismatch, ASSERT_EQ returns from this function, so the loop never reads past
    // table.columns.
    ASSERT_EQ(actual.size(), table.columns.size()) << table.name;
    for (size_t i = 0; i < actual.size(); ++i) {
        const auto& want = table.columns[i];
        const auto& got = actual[i];
        SCOPED_TRACE(std::string(table.name) + "." + want.name);
        EXPECT_EQ(got.name, QString::fromLatin1(want.name));
        EXPECT_EQ(got.type, QString::fromLatin1(want.type));
        EXPECT_EQ(got.notNull, want.notNull);
        // Defaults are compared as the SQL text SQLite reports, so a string default keeps its
        // quotes, as in 'local'; nullptr expects no default at all.
        EXPECT_EQ(got.defaultValue,
                  want.defaultValue ? std::optional<QString>(QString::fromLatin1(want.defaultValue))
                                    : std::nullopt);
        EXPECT_EQ(got.primaryKey, want.primaryKey);
    }
}

// The rows an index holds: the condition of a partial index, empty for all rows.
QString indexCondition(db::Connection& c, const QString& index) {
    // Reads the stored CREATE INDEX text. value_or supplies an empty SqlValue when no index of
    // that name exists.
    const QString sql = c.queryValue(QStringLiteral("SELECT sql FROM sqlite_master "
                                                    "WHERE type = 'index' AND name = ?"),
                                     {index})
                            .value_or(db::SqlValue())
                            .toText();
    // Takes the text after the last " WHERE " (7 characters). For idx_items_dirty it yields "dirty
    // = 1".
    const qsizetype where = sql.lastIndexOf(QStringLiteral(" WHERE "));
    return where < 0 ? QString() : sql.mid(where + 7).trimmed();
}

// Gathers each index made by CREATE INDEX on the table, with its key columns, descending flags and
// condition. It compares the names as a set first and then each expected entry. A missing index
// compares against a default Index and fails.
void expectIndexes(db::Connection& c, const ExpectedTable& table) {
    using Index = std::pair<std::vector<std::pair<QString, bool>>, QString>;  // columns, condition
    QMap<QString, Index> actual;
    const auto indexes = c.query(QStringLiteral("SELECT name, \"unique\", origin, partial "
                                                "FROM pragma_index_list(?1) ORDER BY seq"),
                                 {QString::fromLatin1(table.name)});
    for (const db::Row& index : indexes) {
        const QString name = index.text(QStringLiteral("name"));
        // Keys are checked with the columns.
        if (index.text(QStringLiteral("origin")) != QLatin1String("c")) continue;
        // Each created index is expected to be non-unique.
        EXPECT_EQ(index.integer(QStringLiteral("unique")), 0) << name.toStdString();
        std::vector<std::pair<QString, bool>> columns;
        // Key columns only: index_xinfo also lists the rowid an index carries.
        const auto keyColumns =
            c.query(QStringLiteral("SELECT name, \"desc\" FROM pragma_index_xinfo(?1) "
                                   "WHERE key = 1 ORDER BY seqno"),
                    {name});
        for (const db::Row& column : keyColumns)
            columns.emplace_back(column.text(QStringLiteral("name")),
                                 column.integer(QStringLiteral("desc")) != 0);
        const QString condition = indexCondition(c, name);
        // The partial flag SQLite keeps must agree with whether a WHERE text was found.
        EXPECT_EQ(index.integer(QStringLiteral("partial")) != 0, !condition.isEmpty())
            << name.toStdString();
        actual.insert(name, {columns, condition});
    }
    QMap<QString, Index> expected;
    for (const auto& index : table.indexes) {
        std::vector<std::pair<QString, bool>> columns;
        for (const auto& [name, descending] : index.columns)
            columns.emplace_back(QString::fromLatin1(name), descending);
        expected.insert(QString::fromLatin1(index.name),
                        {columns, QString::fromLatin1(index.where)});
    }
    // QMap keys come out sorted, so index order does not matter in this comparison.
    EXPECT_EQ(actual.keys(), expected.keys()) << table.name;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(actual.value(it.key()), it.value()) << it.key().toStdString();
}

}  // namespace

// Collects user tables, leaving out SQLite's internal sqlite_ ones, and expects exactly seven,
// schema_migrations among them. Triggers are keyed as table.trigger, and exactly three are
// expected, all on clipboard_items. Then each finalSchema table gets its columns and indexes
// checked and must have no foreign keys.
void expectFinalSchema(db::Connection& c) {
    QSet<QString> tables;
    for (const auto& row : c.query(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")))
        tables.insert(row.value(0).toText());
    const QSet<QString> expectedTables = {
        QStringLiteral("clipboard_items"), QStringLiteral("groups"),
        QStringLiteral("app_settings"),    QStringLiteral("users"),
        QStringLiteral("sync_state"),      QStringLiteral("schema_migrations"),
        QStringLiteral("live_item_counts")};
    EXPECT_EQ(tables, expectedTables);
    QSet<QString> triggers;
    for (const auto& row :
         c.query(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'")))
        triggers.insert(row.value(1).toText() + QLatin1Char('.') + row.value(0).toText());
    const QSet<QString> expectedTriggers = {
        QStringLiteral("clipboard_items.live_item_counts_after_insert"),
        QStringLiteral("clipboard_items.live_item_counts_after_delete"),
        QStringLiteral("clipboard_items.live_item_counts_after_update")};
    EXPECT_EQ(triggers, expectedTriggers);
    for (const auto& table : finalSchema()) {
        expectColumns(c, table);
        expectIndexes(c, table);
        EXPECT_TRUE(
            c.query(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(QLatin1String(table.name)))
                .empty())
            << table.name;
    }
}

}  // namespace corvantile::test

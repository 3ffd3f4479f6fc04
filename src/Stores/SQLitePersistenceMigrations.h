#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace corvantile {

class EncryptionKeyStore;
class LocalBlobStore;

namespace db {
class Connection;
class DatabaseMigrator;
}  // namespace db

// The named steps that bring a database of any earlier version, or
// an empty file, to the current schema. Each step runs once in the life of a
// file, in its own transaction (DatabaseMigrator). Internal to the store.
class SQLitePersistenceMigrations {
public:
    // The step names in the order they are applied.
    static QStringList stepNames();

    // The list of steps. v17 writes image files through `localBlobs`; the
    // steps that seal or open content use the key of `keys`. Both must
    // outlive the migrator.
    static db::DatabaseMigrator makeMigrator(const LocalBlobStore& localBlobs,
                                             EncryptionKeyStore& keys);

    // An error's text for a log line: the database's description for its
    // errors, what() for all others (the typed errors put theirs there).
    static QString describe(const std::exception& error);

    // Replaces `table` by a new table of the column `definition`, filled by
    // "INSERT INTO new (columns) SELECT selection FROM table". The old
    // table's indexes go with it. All names and expressions are program
    // constants.
    static void rebuildTable(db::Connection& c, const QString& table, const QString& definition,
                             const QString& columns, const QString& selection);

    // Table-shaping steps.
    static void v1CreateTables(db::Connection& c);
    static void v2AddUserIdToGroupsAndSettings(db::Connection& c);
    static void v3RenameColumnsToSnakeCase(db::Connection& c);
    static void v4AddGroupCreatedIndex(db::Connection& c);
    static void v5AddOriginalImagePixelSize(db::Connection& c);
    static void v8AddOriginalImageByteCount(db::Connection& c);
    static void v10AddGroupColor(db::Connection& c);
    static void v11AddUsers(db::Connection& c);
    static void v13AddSyncFields(db::Connection& c);
    static void v14BlobFields(db::Connection& c);
    static void v15AddGroupUserSortCreatedIndex(db::Connection& c);
    static void v18AddBlobFailReason(db::Connection& c);
    static void v19ScopeGroupsPrimaryKeyByUser(db::Connection& c);
    // Puts the modification time into the dirty rows' index, so a push gets
    // them oldest first without sorting them.
    static void v22OrderDirtyItemsIndexByModification(db::Connection& c);
    // The table of live items per (user, group), filled from the rows, and the
    // triggers that keep it equal to them from then on (LiveItemCounts).
    static void v23KeepLiveItemCounts(db::Connection& c);
    // The same triggers without upserts, so that a write of many items that
    // rolls back whole on any failure keeps no journal per statement.
    static void v24CountLiveItemsWithoutUpserts(db::Connection& c);
    // Drops the item indexes that no query needs and keeps only the changed
    // rows, and only the tombstones, in the indexes that look for those.
    static void v25SlimItemIndexes(db::Connection& c);
    // Notes when each image's upload was last started, so that the upload
    // queue gives images never tried, then those tried longest ago, first.
    static void v26OrderImageUploadsByLastTry(db::Connection& c);

    // Data-converting steps.
    static void v6MigrateIdsToUuid(db::Connection& c);
    static void v7EncryptSensitiveColumns(db::Connection& c, EncryptionKeyStore& keys);
    static void v9BackfillOriginalImageByteCount(db::Connection& c, EncryptionKeyStore& keys);
    static void v12DatetimeToInteger(db::Connection& c);
    static void v16RenameSettingKeys(db::Connection& c);
    static void v17OffloadInlineImagesToDisk(db::Connection& c, const LocalBlobStore& localBlobs);
    // Gives every text row the keyed duplicate key of its opened text: rows
    // sealed by earlier builds kept a key that held their text in the clear.
    static void v20KeyTextDuplicateKeys(db::Connection& c, EncryptionKeyStore& keys);
    // Seals every title stored in the clear, the way the writes seal it. A
    // title that is no sealed value is a clear one; a sealed title that does
    // not open under this key is left as it is and logged by id. What the
    // step frees is zeroed (secure_delete); the clear bytes it does not reach
    // go with scrubFreeSpace() once the step has committed.
    static void v21SealSourceFileNames(db::Connection& c, EncryptionKeyStore& keys);

    // Whether a user's "privacy_password_hash" holds a password in the clear,
    // as files of earlier versions keep it (their "privacy_password", renamed
    // by v16): a value that is neither empty ("no password") nor a hash.
    static bool hasPlainPrivacyPassword(db::Connection& c);
    // Replaces each such value by its hash. What the update frees is zeroed
    // (secure_delete). Throws PrivacyPasswordHashError when no hash can be
    // made; the transaction then leaves every value as it was.
    static int hashPlainPrivacyPasswords(db::Connection& c);

    // The name of the step above: the store scrubs the file after the open
    // that applied it.
    static QString titleSealingStepName() { return QStringLiteral("v21_seal_source_file_names"); }
    // Rewrites the file without its free space (VACUUM) and empties the
    // write-ahead log (a TRUNCATE checkpoint), so text that earlier rows,
    // deletions and table rebuilds left in free pages, free cells or old log
    // frames does not stay on disk. Runs outside a transaction.
    static void scrubFreeSpace(db::Connection& c);
};

}  // namespace corvantile

#pragma once

#include "Platform/Database/Statement.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace corvantile {
class InMemorySecretStore;
namespace db {
class Connection;
}
}  // namespace corvantile

namespace corvantile::test {

// Database files in the shapes that earlier versions of the program left
// behind, written with plain SQL, each with the names of the migration steps
// that version had recorded. Opening one with SQLitePersistence must bring it
// to the current schema without losing anything.
class LegacySchemas {
public:
    // The step names of the current list, in order.
    static QStringList stepNames();
    // Records the first `count` step names in the bookkeeping table.
    static void recordSteps(db::Connection& c, int count);

    // A file of the first version: integer ids, lowerCamelCase columns
    // (groups.userId, clipboard_items.contentType, …), DATETIME texts, text
    // visibility and an "app_settings" without user ids. Only
    // "v1_create_tables" recorded. Contents: see LegacySchemasTest expectations.
    static void writeV1CamelCase(const QString& path);
    // v1's snake_case tables without any user id column (v2 adds them).
    static void writeV1WithoutUserIds(const QString& path);
    // Text ids and DATETIME texts, content still in the clear (v1–v6).
    static void writeBeforeSealing(const QString& path);
    // The tables as of v16: sealed full images still in "image_data"
    // (v1–v16). `imageCount` plain image rows of user "local" are added
    // besides the fixed rows. Needs the data key (seals with BlobCipher).
    static void writeWithInlineImages(const QString& path, int extraImageCount = 0);
    // The tables as of v15, with "global_shortcut" rows for "local" and
    // "user-2"; with `newKeyPresent` "local" also has "hotkey_global".
    static void writeBeforeV16(const QString& path, bool newKeyPresent);
    // Everything but the per-user group key (v1–v18).
    static void writeBeforeV19(const QString& path);
    // The last schema of earlier versions (v1–v19): text rows sealed but still
    // keyed by their text in the clear ("text:" + text), a tombstone among
    // them, an empty text, and a text sealed under another key. Needs the
    // data key (seals with BlobCipher).
    static void writeSealedWithPlainTextKeys(const QString& path);

    // The last schema before titles were sealed (v1–v20): titles in the
    // clear on text rows (one a tombstone, one of "user-1", one empty), one
    // title sealed under another key and one sealed already; plus
    // `extraTitledCount` titled rows of "local". Needs the data key.
    static void writeBeforeTitleSealing(const QString& path, int extraTitledCount = 0);

    // The last schema before the live counts were kept in the file (v1–v21):
    // besides the fixed rows, 60 text rows spread over the users "local",
    // "user-1" and "user-2" and three groups, every seventh a tombstone.
    static void writeBeforeLiveCounts(const QString& path);
    // The same file a step later (v1–v23): its counting triggers keep a
    // pair's row with an upsert.
    static void writeWithUpsertCounts(const QString& path);
    // The last schema before the image uploads were ordered by their last
    // try (v1–v25): besides the rows above, image rows of every upload state
    // (two "failed", one of them the newest, a tombstone waiting, another
    // user's), none with a time of a try.
    static void writeBeforeUploadOrder(const QString& path);

    // Runs a statement with bound values on a file.
    static void execute(db::Connection& c, const QString& sql, const db::Params& params = {});

    // A small valid PNG (4×3 pixels).
    static QByteArray samplePng();
};

// What a store test needs around it: a temporary folder as the application
// data folder, an in-memory secret store and a fresh data-key store (so no key
// is cached from an earlier test). Restores the data folder when it ends.
struct StoreTestEnvironment {
    StoreTestEnvironment();
    ~StoreTestEnvironment();
    StoreTestEnvironment(const StoreTestEnvironment&) = delete;
    StoreTestEnvironment& operator=(const StoreTestEnvironment&) = delete;

    // A fresh key store over the same secrets (as after a restart).
    static void resetKeyStore();

    TempDir dir;
    QString dataFolder;    // dir/data, the application data folder
    QString databasePath;  // dataFolder/corvantile.db
    QString blobsRoot;     // dir/blobs, handed to the store explicitly
    std::shared_ptr<InMemorySecretStore> secrets;
};

// Asserts (gtest) that the open database has exactly the current schema:
// tables, columns with types, NOT NULL, defaults and key positions, indexes
// with their columns and order, no foreign keys.
void expectFinalSchema(db::Connection& c);

}  // namespace corvantile::test

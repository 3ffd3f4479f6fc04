/*
 * Opens files written in the older schema shapes that LegacySchemas produces and checks what the
 * migration steps leave behind. open() builds a store on the file and lets it go, and that open is
 * what runs the steps. readContents then reads the items, groups, settings and step names back
 * through a separate connection and decodes them with the model records. The tests check the final
 * schema, ids, group mapping, times, sealed content, image files, setting keys, indexes, kept
 * counts and text duplicate keys. They also check that a step that fails rolls back alone and runs
 * again on the next open. Each TEST_F gets its own StoreTestEnvironment, and the two plain TESTs
 * build one for each case.
 */
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "Stores/SQLitePersistence.h"
#include "support/FileContents.h"
#include "support/LegacySchemas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace corvantile::sqlite_persistence_migration_test {
namespace {

using test::LegacySchemas;

// UTC wall time to milliseconds since the epoch, in whole seconds. The expected times carry no
// fraction, so a migrated time that kept one would fail.
qint64 utcMs(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toMSecsSinceEpoch();
}

// A lowercase UUID with version nibble 7 and a variant digit of 8–b.
bool isUuidV7(const QString& id) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

// Both a missing value and a failed decryption give an empty array, so a bad row fails the
// comparison instead of throwing.
QByteArray opened(const std::optional<QByteArray>& sealed) {
    return sealed ? BlobCipher::decrypt(*sealed).value_or(QByteArray()) : QByteArray();
}

// Sealed text columns hold Base64 of the sealed bytes: decode the Base64, decrypt, then read
// UTF-8.
QString openedText(const std::optional<QString>& sealed) {
    return sealed ? QString::fromUtf8(opened(QByteArray::fromBase64(sealed->toLatin1())))
                  : QString();
}

// The key a capture of `text` gets on this device.
QString capturedKeyOf(const QString& text) {
    // Uses this device's duplicate-key hasher, so the result is the key the store should write for
    // the same plaintext.
    return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                              EncryptionKeyStore::shared().duplicateKeyHasher());
}

// Everything a migrated file holds, decoded through the records.
struct Contents {
    // The query orders by sort_order and then id.
    std::vector<ClipboardItem> items;    // by sort_order
    std::vector<ClipboardGroup> groups;  // by sort_order, then user
    std::vector<SettingRow> settings;    // by user, key
    // schema_migrations identifiers in rowid order, which is the order the steps were recorded.
    QStringList steps;

    // Throws when no item has that sort order, so a missing row stops the test instead of reading
    // past the vector.
    const ClipboardItem& item(qint64 sortOrder) const {
        for (const auto& item : items)
            if (item.sortOrder == sortOrder) return item;
        throw std::out_of_range("no item with that sort order");
    }
    // Returns nullptr when absent; callers assert before they dereference.
    const ClipboardItem* itemWithId(const QString& id) const {
        for (const auto& item : items)
            if (item.id == id) return &item;
        return nullptr;
    }
    const SettingRow* setting(const QString& userId, const QString& key) const {
        for (const auto& row : settings)
            if (row.userId == userId && row.key == key) return &row;
        return nullptr;
    }
};

// The orderings are fixed so the tests can address groups and settings by position.
Contents readContents(const QString& path) {
    db::Connection c(path, true);
    Contents contents;
    for (const auto& row :
         c.query(QStringLiteral("SELECT * FROM clipboard_items ORDER BY sort_order, id")))
        contents.items.push_back(ClipboardItem::fromRow(row));
    for (const auto& row :
         c.query(QStringLiteral("SELECT * FROM groups ORDER BY sort_order, user_id")))
        contents.groups.push_back(ClipboardGroup::fromRow(row));
    for (const auto& row :
         c.query(QStringLiteral("SELECT * FROM app_settings ORDER BY user_id, key")))
        contents.settings.push_back(SettingRow::fromRow(row));
    for (const auto& row :
         c.query(QStringLiteral("SELECT identifier FROM schema_migrations ORDER BY rowid")))
        contents.steps << row.value(0).toText();
    return contents;
}

void expectFinalSchema(const QString& path) {
    db::Connection c(path, true);
    test::expectFinalSchema(c);
}

class SQLitePersistenceMigrationTest : public ::testing::Test {
protected:
    test::StoreTestEnvironment env;

    // Each call builds and drops one store, a full open of the file that runs any pending steps.
    void open() { SQLitePersistence store(env.databasePath, env.blobsRoot); }

    // The file a moved image is expected at: <blobsRoot>/<userId>/<itemId>.blob.
    QString blobPath(const QString& userId, const QString& itemId) const {
        return QDir(env.blobsRoot)
            .filePath(userId + QLatin1Char('/') + itemId + QStringLiteral(".blob"));
    }
};

TEST_F(SQLitePersistenceMigrationTest, FirstVersionWithCamelCaseColumnsKeepsEveryRow) {
    LegacySchemas::writeV1CamelCase(env.databasePath);
    // Rounded down to a whole second, because times the migration sets are whole seconds (see
    // hidden below).
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    // Captures the log during the open so the image step's line can be checked.
    SystemLog::Capture log;
    open();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    EXPECT_EQ(db.steps, LegacySchemas::stepNames());

    // Groups: 0 becomes the temporary group's fixed id, the others new ids.
    ASSERT_EQ(db.groups.size(), 3u);
    // Groups are sorted by sort_order, so index 0 is the old group 0.
    const auto& temporary = db.groups[0];
    EXPECT_EQ(temporary.id, ClipboardGroup::systemTemporaryId());
    EXPECT_EQ(temporary.name, QStringLiteral("临时"));
    EXPECT_EQ(temporary.userId, QStringLiteral("local"));
    EXPECT_TRUE(temporary.isSystem);
    EXPECT_EQ(temporary.createdAt, utcMs(2024, 1, 2, 3, 4, 5)) << "fraction dropped";
    const auto& work = db.groups[1];
    // The other groups get fresh v7 ids, distinct from each other.
    EXPECT_TRUE(isUuidV7(work.id));
    EXPECT_EQ(work.name, QStringLiteral("工作"));
    EXPECT_EQ(work.createdAt, utcMs(2024, 2, 3, 4, 5, 6));
    const auto& undated = db.groups[2];
    EXPECT_TRUE(isUuidV7(undated.id));
    EXPECT_NE(undated.id, work.id);
    // A group with no usable date gets the time of the migration.
    EXPECT_GE(undated.createdAt, before);
    EXPECT_LE(undated.createdAt, after);

    // Items: new ids, groups mapped, visibility and times converted, content sealed.
    ASSERT_EQ(db.items.size(), 6u);
    // Six distinct ids show each row got its own new id.
    QSet<QString> ids;
    for (const auto& item : db.items) {
        EXPECT_TRUE(isUuidV7(item.id)) << item.id.toStdString();
        ids.insert(item.id);
        EXPECT_EQ(item.userId, QStringLiteral("local"));
        // Migrated rows are neither dirty nor deleted.
        EXPECT_EQ(item.dirty, 0);
        EXPECT_EQ(item.isDeleted, 0);
    }
    EXPECT_EQ(ids.size(), 6);

    const auto& abc = db.item(0);
    EXPECT_EQ(abc.groupId, ClipboardGroup::systemTemporaryId());
    EXPECT_EQ(abc.visibilityType, VisibilityType::private_) << "semi_private becomes private";
    EXPECT_EQ(abc.createdAt, utcMs(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(abc.lastModifiedAt, utcMs(2024, 1, 2, 3, 4, 6));
    EXPECT_EQ(abc.textContent->size(), 44) << "Base64 of a 31-byte sealed value";
    EXPECT_EQ(openedText(abc.textContent), QStringLiteral("abc"));
    EXPECT_EQ(abc.duplicateKey, capturedKeyOf(QStringLiteral("abc"))) << "keyed once sealed";
    EXPECT_EQ(abc.sourceAppBundleId, QStringLiteral("org.example.editor"));
    EXPECT_EQ(abc.createdDeviceOS, QStringLiteral("macOS"));
    EXPECT_EQ(abc.createdDeviceId, QStringLiteral("DEV-1"));
    EXPECT_FALSE(abc.rtfData.has_value());
    EXPECT_FALSE(abc.imageData.has_value());
    EXPECT_EQ(abc.blobStatus, QStringLiteral("none"));

    const auto& hello = db.item(1);
    EXPECT_EQ(hello.groupId, work.id);
    EXPECT_EQ(hello.visibilityType, VisibilityType::private_);
    EXPECT_EQ(openedText(hello.textContent), QStringLiteral("你好"));
    EXPECT_EQ(openedText(hello.sourceFileName), QStringLiteral("greeting")) << "sealed";

    const auto& orphan = db.item(2);
    EXPECT_EQ(orphan.groupId, ClipboardGroup::systemTemporaryId()) << "group 7 never existed";
    EXPECT_EQ(orphan.visibilityType, VisibilityType::public_) << "NULL visibility";

    const auto& image = db.item(3);
    EXPECT_EQ(image.contentType, ContentType::image);
    EXPECT_EQ(image.groupId, work.id);
    // The image bytes left the row; the file below holds them sealed.
    EXPECT_FALSE(image.imageData.has_value()) << "moved into its file";
    EXPECT_EQ(image.blobStatus, QStringLiteral("local"));
    EXPECT_EQ(image.originalImageByteCount, LegacySchemas::samplePng().size());
    EXPECT_EQ(opened(image.thumbnailData), QByteArray("thumb"));
    const QString file = blobPath(QStringLiteral("local"), image.id);
    // The file holds the sealed image, and it decrypts to the legacy PNG.
    EXPECT_EQ(opened(test::fileBytes(file)), LegacySchemas::samplePng());
    // The file is 0600 and both directories above it are 0700.
    EXPECT_EQ(test::fileMode(file), 0600);
    EXPECT_EQ(test::fileMode(QDir(env.blobsRoot).filePath(QStringLiteral("local"))), 0700);
    EXPECT_EQ(test::fileMode(env.blobsRoot), 0700);

    const auto& hidden = db.item(4);
    EXPECT_EQ(hidden.visibilityType, VisibilityType::public_) << "an unknown text";
    EXPECT_GE(hidden.createdAt, before) << "not a date: the time of the migration";
    EXPECT_LE(hidden.createdAt, after);
    // Whole seconds, like the other migration times.
    EXPECT_EQ(hidden.createdAt % 1000, 0);

    const auto& one = db.item(5);
    EXPECT_EQ(one.visibilityType, VisibilityType::public_);
    EXPECT_GE(one.createdAt, before) << "NULL: the time of the migration";
    EXPECT_GE(one.lastModifiedAt, before);

    // Settings: user ids added, keys renamed.
    ASSERT_EQ(db.settings.size(), 2u);
    // The renamed hotkey_global is dirty with a time set at migration, while appearance_mode stays
    // clean.
    const SettingRow* hotkey = db.setting(QStringLiteral("local"), QStringLiteral("hotkey_global"));
    ASSERT_NE(hotkey, nullptr);
    EXPECT_EQ(hotkey->value, QStringLiteral("{\"keyCode\":9}"));
    EXPECT_EQ(hotkey->dirty, 1);
    EXPECT_GE(*hotkey->lastModifiedAt, before);
    const SettingRow* appearance =
        db.setting(QStringLiteral("local"), QStringLiteral("appearance_mode"));
    ASSERT_NE(appearance, nullptr);
    EXPECT_EQ(appearance->value, QStringLiteral("dark"));
    EXPECT_EQ(appearance->dirty, 0);

    // The offload step logs how many images it moved.
    EXPECT_TRUE(
        log.contains(QStringLiteral("v17_offload_inline_images_to_disk: 卸载 1 张内联原图到磁盘")));
}

TEST_F(SQLitePersistenceMigrationTest, FirstVersionWithoutUserIdsGainsThem) {
    // Groups keep the empty user id, while settings get local.
    LegacySchemas::writeV1WithoutUserIds(env.databasePath);
    open();

    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    ASSERT_EQ(db.groups.size(), 1u);
    EXPECT_EQ(db.groups[0].id, ClipboardGroup::systemTemporaryId());
    EXPECT_EQ(db.groups[0].userId, QString()) << "older rows keep the empty user id";
    EXPECT_EQ(db.groups[0].createdAt, utcMs(2023, 5, 6, 7, 8, 9));
    ASSERT_EQ(db.items.size(), 1u);
    EXPECT_EQ(db.items[0].originalImageWidth, 640) << "an existing width survives";
    EXPECT_FALSE(db.items[0].originalImageHeight.has_value());
    EXPECT_EQ(openedText(db.items[0].textContent), QStringLiteral("old"));
    ASSERT_EQ(db.settings.size(), 1u);
    EXPECT_EQ(db.settings[0].userId, QStringLiteral("local"));
    EXPECT_EQ(db.settings[0].key, QStringLiteral("ignore_duplicate"));
    EXPECT_EQ(db.settings[0].value, QStringLiteral("1"));
}

TEST_F(SQLitePersistenceMigrationTest, ContentStoredBeforeSealingIsSealedAndMeasured) {
    // Items here already have v7 ids, which are kept as they are.
    LegacySchemas::writeBeforeSealing(env.databasePath);
    open();

    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    EXPECT_EQ(db.steps, LegacySchemas::stepNames());
    ASSERT_EQ(db.items.size(), 3u);

    const ClipboardItem* text =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000b1"));
    ASSERT_NE(text, nullptr) << "ids given before are kept";
    // The stored value differs from the plaintext, so it was sealed in place.
    EXPECT_NE(*text->textContent, QStringLiteral("secret text"));
    EXPECT_EQ(openedText(text->textContent), QStringLiteral("secret text"));
    EXPECT_EQ(opened(text->rtfData), QByteArray("{\\rtf1}"));
    EXPECT_EQ(text->createdAt, utcMs(2024, 1, 1, 0, 0, 1));
    EXPECT_EQ(text->lastModifiedAt, utcMs(2024, 1, 1, 0, 0, 2));
    EXPECT_EQ(text->visibilityType, VisibilityType::public_);
    EXPECT_EQ(text->blobStatus, QStringLiteral("none"));

    const ClipboardItem* image =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000b2"));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->imageData.has_value());
    EXPECT_EQ(image->blobStatus, QStringLiteral("local"));
    // Byte count, width and height are measured from the moved PNG.
    EXPECT_EQ(image->originalImageByteCount, LegacySchemas::samplePng().size());
    EXPECT_EQ(image->originalImageWidth, 4);
    EXPECT_EQ(image->originalImageHeight, 3);
    EXPECT_EQ(opened(test::fileBytes(blobPath(QStringLiteral("local"), image->id))),
              LegacySchemas::samplePng());

    const ClipboardItem* empty =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000b3"));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->textContent.has_value()) << "NULL stays NULL";
    EXPECT_EQ(empty->visibilityType, VisibilityType::private_);

    ASSERT_EQ(db.settings.size(), 1u);
    EXPECT_EQ(db.settings[0].key, QStringLiteral("confirm_delete"));
}

TEST_F(SQLitePersistenceMigrationTest, AStepThatFailsRollsBackAloneAndTheNextOpenResumesThere) {
    LegacySchemas::writeBeforeSealing(env.databasePath);
    env.secrets->setFailReads(true);  // the data key cannot be had

    {
        SystemLog::Capture log;
        EXPECT_THROW(open(), EncryptionError) << "the step's own error goes on";
        EXPECT_TRUE(log.contains(
            QStringLiteral("SQLitePersistence: migration v7_encrypt_sensitive_columns failed — ")));
    }
    {
        // Read straight from the file after the failed open.
        db::Connection c(env.databasePath, true);
        QStringList steps;
        for (const auto& row :
             c.query(QStringLiteral("SELECT identifier FROM schema_migrations ORDER BY rowid")))
            steps << row.value(0).toText();
        // Only the first six steps are recorded; the failed step's name is not.
        EXPECT_EQ(steps, LegacySchemas::stepNames().mid(0, 6));
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT text_content FROM clipboard_items WHERE id = "
                                              "'0190a000-0000-7000-8000-0000000000b1'"))
                      ->toText(),
                  QStringLiteral("secret text"))
            << "no row of the failed step is sealed";
        // A column the final schema has is still missing, so no later step ran.
        EXPECT_FALSE(c.columnExists(QStringLiteral("clipboard_items"),
                                    QStringLiteral("original_image_byte_count")));
    }

    // With reads allowed again, the next open resumes at the failed step and finishes.
    env.secrets->setFailReads(false);
    open();
    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    EXPECT_EQ(db.steps, LegacySchemas::stepNames());
    const ClipboardItem* text =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000b1"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(openedText(text->textContent), QStringLiteral("secret text"));
}

TEST_F(SQLitePersistenceMigrationTest, InlineImagesMoveIntoFilesExceptWhereTheIdCannotBeAFileName) {
    LegacySchemas::writeWithInlineImages(env.databasePath);
    // The sealed bytes as stored, read before the open, so the file can be compared byte for byte.
    QByteArray storedImage;
    {
        db::Connection c(env.databasePath, true);
        storedImage =
            c.queryValue(QStringLiteral("SELECT image_data FROM clipboard_items WHERE id = "
                                        "'0190a000-0000-7000-8000-0000000000c1'"))
                ->toBlob();
    }
    SystemLog::Capture log;
    open();

    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    const ClipboardItem* moved =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000c1"));
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(moved->imageData.has_value());
    EXPECT_EQ(moved->blobStatus, QStringLiteral("local")) << "still waits for its upload";
    const QString file = blobPath(QStringLiteral("local"), moved->id);
    // The step moves the value as it is, with no new sealing.
    EXPECT_EQ(test::fileBytes(file), storedImage) << "the sealed value, exactly as stored";
    EXPECT_EQ(test::fileMode(file), 0600);

    // This id cannot be a file name, so its image stays inline and the failure is logged.
    const ClipboardItem* kept = db.itemWithId(QStringLiteral("../escape"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(opened(kept->imageData), LegacySchemas::samplePng());
    EXPECT_TRUE(log.contains(
        QStringLiteral("v17_offload_inline_images_to_disk: 落盘失败 id=../escape — ")));
    EXPECT_TRUE(log.contains(QStringLiteral("; 保留内联")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("v17_offload_inline_images_to_disk: 卸载 1 张内联原图到磁盘")));
    // blobsRoot/local/../escape.blob would be this path; no file may appear there.
    EXPECT_FALSE(QFile::exists(QDir(env.blobsRoot).filePath(QStringLiteral("escape.blob"))));

    // Rows the image step does not concern come through unchanged.
    const ClipboardItem* text =
        db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000a1"));
    ASSERT_NE(text, nullptr);
    // A dirty row keeps its flag, version and time through the steps.
    EXPECT_EQ(text->dirty, 1);
    EXPECT_EQ(text->remoteVersion, 2);
    EXPECT_EQ(text->lastModifiedAt, 1700000004000);
    ASSERT_EQ(db.groups.size(), 3u);
    EXPECT_EQ(db.groups[1].color, QStringLiteral("#FF9500"));
    EXPECT_EQ(db.groups[1].remoteVersion, 3);
    EXPECT_EQ(db.groups[1].dirty, 1);
}

TEST_F(SQLitePersistenceMigrationTest, ManyInlineImagesAreClearedInBatches) {
    // With the fixed image: 502 files, cleared with 500 ids and then 2.
    LegacySchemas::writeWithInlineImages(env.databasePath, 501);
    // Counts files: 501 extra images plus the fixed one gives 502.
    SystemLog::Capture log;
    open();

    EXPECT_TRUE(log.contains(
        QStringLiteral("v17_offload_inline_images_to_disk: 卸载 502 张内联原图到磁盘")));
    db::Connection c(env.databasePath, true);
    // The one row still inline is the one whose id cannot be a file name.
    EXPECT_EQ(c.queryValue(QStringLiteral(
                               "SELECT COUNT(*) FROM clipboard_items WHERE image_data IS NOT NULL"))
                  ->toInt64(),
              1)
        << "only the row whose id cannot be a file name";
    // One .blob file per moved image in local's directory.
    EXPECT_EQ(QDir(QDir(env.blobsRoot).filePath(QStringLiteral("local")))
                  .entryList({QStringLiteral("*.blob")}, QDir::Files)
                  .size(),
              502);
}

TEST(SQLitePersistenceMigrationSettingKeys, AreRenamedForEveryUserUnlessTheNewKeyExists) {
    struct Case {
        bool newKeyPresent;
        QStringList keysOfLocal;
        QStringList keysOfUser2;
    };
    // Without hotkey_global, both users' global_shortcut is renamed. If local already has
    // hotkey_global, no user's key is renamed: user-2 keeps global_shortcut even though it has no
    // hotkey_global.
    const Case cases[] = {
        {false, {QStringLiteral("hotkey_global")}, {QStringLiteral("hotkey_global")}},
        {true,
         {QStringLiteral("global_shortcut"), QStringLiteral("hotkey_global")},
         {QStringLiteral("global_shortcut")}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.newKeyPresent ? "new key present" : "no new key");
        // Each case builds its own file in its own environment.
        test::StoreTestEnvironment local;
        LegacySchemas::writeBeforeV16(local.databasePath, testCase.newKeyPresent);
        SystemLog::Capture log;
        SQLitePersistence store(local.databasePath, local.blobsRoot);

        const Contents db = readContents(local.databasePath);
        QStringList keysOfLocal;
        QStringList keysOfUser2;
        for (const auto& row : db.settings) {
            if (row.key != QStringLiteral("global_shortcut") &&
                row.key != QStringLiteral("hotkey_global"))
                continue;
            (row.userId == QStringLiteral("local") ? keysOfLocal : keysOfUser2) << row.key;
        }
        EXPECT_EQ(keysOfLocal, testCase.keysOfLocal);
        EXPECT_EQ(keysOfUser2, testCase.keysOfUser2);
        // value(0) gives an empty key when the list is empty, so the lookup returns null and the
        // assert stops the case.
        const SettingRow* moved = db.setting(QStringLiteral("user-2"), keysOfUser2.value(0));
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->value, QStringLiteral("old-user-2"));
        EXPECT_EQ(moved->lastModifiedDeviceId, QStringLiteral("DEV-B"));
        EXPECT_EQ(moved->remoteVersion, 8);
        // Only a row that was renamed is marked dirty.
        EXPECT_EQ(moved->dirty, testCase.newKeyPresent ? 0 : 1);
        EXPECT_EQ(log.contains(QStringLiteral("v16_rename_setting_keys: skip global_shortcut → "
                                              "hotkey_global, new key already present")),
                  testCase.newKeyPresent);
    }
}

TEST_F(SQLitePersistenceMigrationTest, GroupsAreKeyedByUserAfterTheLastStep) {
    LegacySchemas::writeBeforeV19(env.databasePath);
    open();

    expectFinalSchema(env.databasePath);
    const Contents before = readContents(env.databasePath);
    ASSERT_EQ(before.groups.size(), 3u);
    EXPECT_EQ(before.groups[2].userId, QStringLiteral("user-1"));
    EXPECT_EQ(before.groups[2].remoteVersion, 7);

    db::Connection c(env.databasePath, false);
    // A fixed group id inserted twice, so that only the user id differs between the two inserts.
    const QString insert = QStringLiteral(
        "INSERT INTO groups (id, user_id, name, created_at) VALUES "
        "('937e8e03-8e2d-5986-9902-0c5e5803224a', ?, "
        "'临时', 0)");
    EXPECT_NO_THROW(c.execute(insert, {QStringLiteral("user-1")}))
        << "another user may use the same id";
    // The second insert repeats (id, user_id) and must be refused.
    EXPECT_THROW(c.execute(insert, {QStringLiteral("local")}), db::DatabaseError)
        << "the same user may not";
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM users"))->toInt64(), 1);
    // The sync cursor of the old file survives the steps.
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT last_cursor FROM sync_state"))->toInt64(), 42);
}

// A push reads the oldest changed rows of a user a hundred at a time: on a
// migrated file they come in order from an index, with no sort of every
// dirty row on each call, and the other reads of changed rows keep an index.
TEST_F(SQLitePersistenceMigrationTest, ChangedRowsAreReadInOrderFromAnIndex) {
    LegacySchemas::writeBeforeTitleSealing(env.databasePath);
    open();

    db::Connection c(env.databasePath, true);
    // Binds local and 100 to the query's two placeholders and joins the detail column (3) of each
    // plan row.
    const auto plan = [&](const char* sql) {
        QStringList steps;
        for (const auto& row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + QLatin1String(sql),
                                       {QStringLiteral("local"), 100}))
            steps << row.value(3).toText();
        return steps.join(QStringLiteral(" | "));
    };
    const QString pushOrder = plan(
        "SELECT * FROM clipboard_items WHERE user_id = ? AND dirty = 1 "
        "ORDER BY last_modified_at ASC LIMIT ?");
    EXPECT_TRUE(pushOrder.contains(QStringLiteral("USING INDEX idx_items_dirty")))
        << pushOrder.toStdString();
    // A TEMP B-TREE in the plan means a separate sort, which the index order must avoid.
    EXPECT_FALSE(pushOrder.contains(QStringLiteral("TEMP B-TREE"))) << pushOrder.toStdString();
    const QString stale = plan(
        "SELECT id FROM clipboard_items WHERE user_id = ? AND dirty = 0 AND deleted_at < ? "
        "AND is_deleted = 1");
    EXPECT_TRUE(stale.contains(QStringLiteral("USING INDEX idx_items_deleted_at")))
        << stale.toStdString();
    // Images waiting for an upload: in the queue's order from its index, not
    // a walk over every live row of the user, nor a sort.
    const QString images = plan(
        "SELECT * FROM clipboard_items WHERE user_id = ?\nAND content_type = 'image'\n"
        "AND +is_deleted = 0\nAND blob_status IN ('local','failed')\n"
        "ORDER BY blob_tried_at ASC, created_at ASC, id ASC LIMIT ?");
    EXPECT_TRUE(images.contains(QStringLiteral("USING INDEX idx_items_blob_queue")))
        << images.toStdString();
    EXPECT_FALSE(images.contains(QStringLiteral("TEMP B-TREE"))) << images.toStdString();
}

// A file of the last build that took waiting images in no order: every image
// keeps its upload state, and as none has a try noted, the waiting ones
// queue by their age; from then on each try is noted, and an image tried
// goes behind the ones never tried.
TEST_F(SQLitePersistenceMigrationTest, ImagesWaitingForUploadQueueNeverTriedFirst) {
    LegacySchemas::writeBeforeUploadOrder(env.databasePath);
    // The store stays open because the queue is read through it.
    SQLitePersistence store(env.databasePath, env.blobsRoot);
    expectFinalSchema(env.databasePath);
    EXPECT_EQ(readContents(env.databasePath).steps, LegacySchemas::stepNames());

    const QString user = QStringLiteral("user-1");
    // id(n) gives ids ending in f1 to f8.
    const auto id = [](int n) {
        return QStringLiteral("0190a000-0000-7000-8000-2000000000f%1").arg(n);
    };
    const auto queue = [&] {
        QStringList ids;
        for (const ClipboardItem& item : store.fetchDirtyImageItems(user, 50)) ids << item.id;
        return ids;
    };
    // No try is noted yet, so the waiting ones come back by age.
    EXPECT_EQ(queue(), (QStringList{id(1), id(2), id(8)}));
    {
        db::Connection c(env.databasePath, true);
        EXPECT_EQ(c.queryValue(
                       QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE blob_tried_at IS "
                                      "NOT NULL"))
                      ->toInt64(),
                  0);
        // Every upload state survives the step.
        const char* const statuses[] = {"failed", "local", "uploaded", "uploading",
                                        "none",   "local", "local",    "failed"};
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(c.queryValue(QStringLiteral("SELECT blob_status FROM clipboard_items "
                                                  "WHERE id = ?"),
                                   {id(n)})
                          ->toText(),
                      QLatin1String(statuses[n - 1]))
                << n;
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT blob_fail_reason FROM clipboard_items "
                                              "WHERE id = ?"),
                               {id(1)})
                      ->toText(),
                  QStringLiteral("原图上传失败，将自动重试"));
    }

    // Start an upload of f1 and fail it: its try is now noted, so it goes behind f2 and f8, which
    // were never tried.
    store.startBlobUpload(id(1), user, 1800000000000);
    store.updateBlobStatus(id(1), user, QStringLiteral("failed"), std::nullopt, std::nullopt,
                           std::nullopt, QStringLiteral("超时"));
    EXPECT_EQ(queue(), (QStringList{id(2), id(8), id(1)}));
}

// Every (user, group) pair of the rows has the count of its live rows, and
// the counts add up to the live rows.
void expectCountsOfRows(SQLitePersistence& store, db::Connection& c, const char* when) {
    SCOPED_TRACE(when);
    const auto rows = c.query(QStringLiteral(
        "SELECT user_id, group_id, COUNT(*), SUM(is_deleted = 0) FROM clipboard_items "
        "GROUP BY user_id, group_id"));
    // At least six pairs, so the check covers more than an empty table.
    ASSERT_GE(rows.size(), 6u);
    for (const auto& row : rows) {
        const QString userId = row.value(0).toText();
        const QString groupId = row.value(1).toText();
        // SUM(is_deleted = 0) is the live rows of the pair; a pair that holds only tombstones must
        // read 0.
        EXPECT_EQ(store.countItems(groupId, userId), row.value(3).toInt64())
            << userId.toStdString() << " " << groupId.toStdString();
    }
    // The kept counts add up to all live rows, so no pair is counted twice or missing.
    EXPECT_EQ(
        c.queryValue(QStringLiteral("SELECT SUM(live_count) FROM live_item_counts"))->toInt64(),
        c.queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE is_deleted = 0"))
            ->toInt64());
}

// A file of the last build that counted on the fly gets its kept counts from
// its rows, tombstones left out, and the counts follow the rows from then on.
TEST_F(SQLitePersistenceMigrationTest, AFileWithItemsStartsWithTheCountsOfItsRows) {
    LegacySchemas::writeBeforeLiveCounts(env.databasePath);
    SQLitePersistence store(env.databasePath, env.blobsRoot);
    expectFinalSchema(env.databasePath);

    db::Connection c(env.databasePath, true);
    expectCountsOfRows(store, c, "after the migration");
    const QString temporary = ClipboardGroup::systemTemporaryId();
    // user-2 has 6 live rows in the temporary group and 11 in the other groups.
    EXPECT_EQ(store.countItems(temporary, QStringLiteral("user-2")), 6);
    EXPECT_EQ(store.countCustomGroupItems(temporary, QStringLiteral("user-2")), 11);

    // Clearing a group and moving local rows are both writes the counts must follow.
    store.softDeleteAllItemsInGroup(temporary, QStringLiteral("user-2"));
    store.migrateLocalItems(QStringLiteral("user-2"), 100);
    expectCountsOfRows(store, c, "after writes");
}

// The counting triggers first kept a pair's row with an upsert. A file with
// those gets triggers that keep the same counts without one, and the counts
// go on following the rows through a pull, whose statements roll the whole
// write back on a failure.
TEST_F(SQLitePersistenceMigrationTest, CountsKeptWithUpsertsGoOnWithoutThem) {
    LegacySchemas::writeWithUpsertCounts(env.databasePath);
    SQLitePersistence store(env.databasePath, env.blobsRoot);
    expectFinalSchema(env.databasePath);
    EXPECT_EQ(readContents(env.databasePath).steps, LegacySchemas::stepNames());

    db::Connection c(env.databasePath, true);
    // No trigger in the file may still use ON CONFLICT.
    for (const auto& row :
         c.query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")))
        EXPECT_FALSE(row.value(1).toText().contains(QStringLiteral("ON CONFLICT")))
            << row.value(0).toText().toStdString();
    expectCountsOfRows(store, c, "after the migration");

    // Rows of the file (see LegacySchemas): row i belongs to user i % 3 and
    // group (i / 3) % 3, every seventh from the fourth on is deleted.
    const auto storedId = [](int i) {
        return QStringLiteral("0190a000-0000-7000-8000-1%1").arg(i, 11, 10, QLatin1Char('0'));
    };
    // Indexed by the (i / 3) % 3 group of the stored rows.
    const QString groups[] = {ClipboardGroup::systemTemporaryId(),
                              QStringLiteral("0190a000-0000-7000-8000-000000000001"),
                              QStringLiteral("0190a000-0000-7000-8000-000000000002")};
    const qint64 at = 1800000000000;
    const auto pulled = [&](const QString& id, const QString& groupId, const QString& text) {
        ClipboardItem item;
        item.id = id;
        item.userId = QStringLiteral("user-2");
        item.contentType = ContentType::text;
        item.textContent = text;
        item.groupId = groupId;
        item.createdAt = at;
        item.lastModifiedAt = at;
        item.lastModifiedDeviceId = QStringLiteral("DEVICE-P");
        item.remoteVersion = 9;
        return item;
    };
    // A tombstone for an id the file never had.
    ClipboardItem deletedNew = pulled(QStringLiteral("0190a000-0000-7000-8000-900000000003"),
                                      groups[0], QStringLiteral("gone already"));
    deletedNew.isDeleted = 1;
    deletedNew.deletedAt = at;
    // A tombstone for stored row 2, whose group, (2 / 3) % 3 = 0, stays the same.
    ClipboardItem deletedStored = pulled(storedId(2), groups[0], QStringLiteral("deleted"));
    deletedStored.isDeleted = 1;
    deletedStored.deletedAt = at;
    store.upsertRemoteItems({
        pulled(QStringLiteral("0190a000-0000-7000-8000-900000000001"), groups[0],
               QStringLiteral("new in the temporary group")),
        pulled(QStringLiteral("0190a000-0000-7000-8000-900000000002"), groups[1],
               QStringLiteral("new in a group")),
        deletedNew,
        deletedStored,
        pulled(storedId(8), groups[1], QStringLiteral("moved to another group")),
    });
    // Row 8 was in group (8 / 3) % 3 = 2 and now sits in groups[1].
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT group_id FROM clipboard_items WHERE id = ?"),
                           {storedId(8)})
                  ->toText(),
              groups[1]);
    expectCountsOfRows(store, c, "after a pull");
}

// Earlier versions keyed a text by the text itself. Whatever shape a file
// comes in, once it is open no text row keeps such a key: each has the key a
// new copy of its text gets, so the copy finds it.
TEST(SQLitePersistenceMigrationTextKeys, EveryOldShapeEndsWithKeyedTextKeys) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        bool holdsTexts;
    };
    // holdsTexts marks the shapes that must have at least one text row, so those cases cannot pass
    // by checking nothing.
    const Case cases[] = {
        {"first version", &LegacySchemas::writeV1CamelCase, true},
        {"first version without user ids", &LegacySchemas::writeV1WithoutUserIds, true},
        {"before sealing", &LegacySchemas::writeBeforeSealing, true},
        {"with inline images",
         [](const QString& path) { LegacySchemas::writeWithInlineImages(path); }, false},
        {"before v16", [](const QString& path) { LegacySchemas::writeBeforeV16(path, false); },
         false},
        {"before v19", &LegacySchemas::writeBeforeV19, false},
        {"sealed with plain text keys", &LegacySchemas::writeSealedWithPlainTextKeys, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreTestEnvironment env;
        c.write(env.databasePath);
        { SQLitePersistence store(env.databasePath, env.blobsRoot); }

        int textRows = 0;
        for (const ClipboardItem& item : readContents(env.databasePath).items) {
            if (item.contentType != ContentType::text || !item.textContent) continue;
            // Sealed under another device's key: it cannot be opened here.
            if (item.id == QStringLiteral("0190a000-0000-7000-8000-0000000000d6")) continue;
            const QString text = openedText(item.textContent);
            ++textRows;
            SCOPED_TRACE(text.toStdString());
            EXPECT_EQ(item.duplicateKey, capturedKeyOf(text));
            // Only a non-empty text gets the check against the plain text:<text> form.
            if (!text.isEmpty()) {
                EXPECT_NE(item.duplicateKey, QStringLiteral("text:") + text);
            }
        }
        if (c.holdsTexts) {
            EXPECT_GT(textRows, 0) << "the case holds texts to key";
        }
    }
}

TEST_F(SQLitePersistenceMigrationTest, RowsSealedByEarlierBuildsAreKeyedOnceAtOpen) {
    LegacySchemas::writeSealedWithPlainTextKeys(env.databasePath);
    {
        SystemLog::Capture log;
        open();
        // The text that cannot be opened keeps its key; the log names its id
        // and nothing of its text or key.
        EXPECT_TRUE(log.contains(QStringLiteral(
            "v20_key_text_duplicate_keys: 文本无法解密 id=0190a000-0000-7000-8000-0000000000d6; "
            "保留原去重键")));
        // Neither the unreadable text nor any plaintext may appear in the log.
        EXPECT_FALSE(log.contains(QStringLiteral("unreadable")));
        EXPECT_FALSE(log.contains(QStringLiteral("copied twice")));
        EXPECT_TRUE(
            log.contains(QStringLiteral("v20_key_text_duplicate_keys: 更新 4 条文本去重键")));
    }
    expectFinalSchema(env.databasePath);
    const Contents db = readContents(env.databasePath);
    EXPECT_EQ(db.steps, LegacySchemas::stepNames());
    const auto keyOf = [&](const char* id) {
        return db.itemWithId(QString::fromLatin1(id))->duplicateKey;
    };
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d1"),
              capturedKeyOf(QStringLiteral("copied twice")));
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d2"),
              capturedKeyOf(QStringLiteral("机密 text")));
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d3"), capturedKeyOf(QStringLiteral("gone")))
        << "a tombstone's key keeps no text either";
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d4"),
              capturedKeyOf(QStringLiteral("of an account")));
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d5"), QString()) << "empty text, no key";
    EXPECT_EQ(keyOf("0190a000-0000-7000-8000-0000000000d6"), QStringLiteral("text:unreadable"));
    // Only the key changed: nothing waits to be pushed because of it.
    EXPECT_EQ(db.itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000d1"))->dirty, 0);

    // The step ran once: a later open changes nothing, and logs nothing of it.
    SystemLog::Capture again;
    // A new capture, so it sees only this open's lines.
    open();
    EXPECT_FALSE(again.contains(QStringLiteral("v20_key_text_duplicate_keys")));
}

TEST_F(SQLitePersistenceMigrationTest, AFailingKeyStoreLeavesTheKeyingForTheNextOpen) {
    LegacySchemas::writeSealedWithPlainTextKeys(env.databasePath);
    // Resets the shared key store before reads are made to fail.
    test::StoreTestEnvironment::resetKeyStore();
    env.secrets->setFailReads(true);
    EXPECT_THROW(open(), EncryptionError);
    {
        db::Connection c(env.databasePath, true);
        // 19 recorded steps: the keying step is not among them.
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM schema_migrations"))->toInt64(),
                  19);
        EXPECT_EQ(
            c.queryValue(QStringLiteral("SELECT duplicate_key FROM clipboard_items WHERE id = "
                                        "'0190a000-0000-7000-8000-0000000000d1'"))
                ->toText(),
            QStringLiteral("text:copied twice"))
            << "the step rolled back whole";
    }
    env.secrets->setFailReads(false);
    // Reads work again, so this open runs the keying step and rekeys d1.
    open();
    EXPECT_EQ(readContents(env.databasePath)
                  .itemWithId(QStringLiteral("0190a000-0000-7000-8000-0000000000d1"))
                  ->duplicateKey,
              capturedKeyOf(QStringLiteral("copied twice")));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_migration_test

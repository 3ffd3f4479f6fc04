// Card titles at rest: whatever path writes an item, its title never reaches
// a file of the data folder in the clear, and every read still shows it.
#include "Platform/Clock.h"
#include "Platform/Database/Connection.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/EncryptionError.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/FileImportService.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace corvantile::sqlite_persistence_title_sealing_test {
namespace {

using test::LegacySchemas;

// Every file below `root` (database, its -wal and -shm, image files) that
// holds `needle` anywhere in its bytes.
QStringList filesHolding(const QString& root, const QByteArray& needle) {
    QStringList found;
    // QDir::Hidden and QDir::System widen the walk past plain visible files, and Subdirectories
    // descends into nested folders, so a clear title in the database, its -wal or -shm companions
    // or any image file under root is reached.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is skipped, not reported. The whole content is read, so a
        // match anywhere counts, including bytes left in the free space of a database page.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    // An empty list means no file holds the needle; the tests compare against QStringList() for
    // exactly that.
    return found;
}

QString capturedKeyOf(const QString& text) {
    // Uses the shared key store's duplicate-key hasher, the same one a captured text item gets, so
    // findDuplicate can later locate the item from its text alone.
    return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                              EncryptionKeyStore::shared().duplicateKeyHasher());
}

// The opened title of a raw stored value, or nothing when it is no sealed
// value under this device's key.
std::optional<QString> openedStoredTitle(const db::SqlValue& stored) {
    // A NULL column is no title, so there is nothing to decode.
    if (stored.isNull()) return std::nullopt;
    // With AbortOnBase64DecodingErrors, a value that is not strict Base64 (such as a title stored
    // in the clear) gives an empty array here instead of loosely decoded bytes.
    const QByteArray sealed =
        QByteArray::fromBase64(stored.toText().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty result means the bytes do not open under the key the shared key store supplies,
    // which covers values sealed elsewhere and values never sealed.
    const std::optional<QByteArray> plain =
        BlobCipher::tryOpen(sealed, EncryptionKeyStore::shared().loadOrCreate());
    if (!plain) return std::nullopt;
    // The opened bytes are read as UTF-8, the form the titles are compared in.
    return QString::fromUtf8(*plain);
}

// Adds a title scan over the test folder and a builder for items shaped the way capture shapes
// them.
class SQLitePersistenceTitleSealingTest : public test::PersistenceTest {
protected:
    QStringList filesHoldingTitle(const QString& title) const {
        // Scans the whole environment folder, so the database, its logs and the blob files are all
        // checked for the UTF-8 bytes of the title.
        return filesHolding(env.dir.path(), title.toUtf8());
    }

    // The title comes from extractTitle of the text and the duplicate key from capturedKeyOf, so
    // the item carries both fields a captured text would have.
    static ClipboardItem captured(const QString& id, const QString& text, qint64 at) {
        ClipboardItem item = textItem(id, text, at);
        item.sourceFileName = ClipboardItem::extractTitle(text);
        item.duplicateKey = capturedKeyOf(text);
        return item;
    }

    // Handed to FileImportService in the import case, so the import runs on a clock the test
    // controls.
    ManualClock clock;
};

// One case per path that writes a title; each is followed by a scan of every
// file of the folders the store writes. A readable column written alongside
// shows that the scan does see what is stored in the clear.
TEST_F(SQLitePersistenceTitleSealingTest, NoWritePathLeavesATitleInTheClear) {
    // A path has a trace name, the id it writes (empty when the import makes the id), the title
    // that must never appear in the clear, and the action that writes it.
    struct WritePath {
        const char* name;
        QString id;
        QString title;
        std::function<void()> write;
    };
    // The folder lies inside the scanned tree. The source file is removed right after the insert,
    // so only files the store wrote remain for the scan.
    const QString importFolder = QDir(env.dir.path()).filePath(QStringLiteral("to-import"));
    QDir().mkpath(importFolder);
    // Each path writes a distinct bundle id, which the store keeps readable. Finding the shared
    // prefix proves the scan reads the very files the store writes.
    const auto probe = [](const char* name) {
        return QStringLiteral("org.example.probe-") + QString::fromLatin1(name);
    };
    const WritePath paths[] = {
        {"capture titled with its first line", QStringLiteral("cap"),
         QStringLiteral("hunter2-token-8841"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("cap"), QStringLiteral("hunter2-token-8841"), 1000);
             item.sourceAppBundleId = probe("capture");
             store->insertItem(item);
         }},
        {"custom title given in the editor", QStringLiteral("edit"),
         QStringLiteral("custom title 7731"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("edit"), QStringLiteral("plain words"), 2000);
             store->insertItem(item);
             // The item first goes in with its captured title "plain words"; only then does
             // updateItem put the new title in, so it is the update path that must seal.
             item.sourceFileName = QStringLiteral("custom title 7731");
             item.sourceAppBundleId = probe("edit");
             item.lastModifiedAt = 2500;
             store->updateItem(item, user);
         }},
        {"title from the editor, written alone", QStringLiteral("edit-alone"),
         QStringLiteral("alone title 5519"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("edit-alone"), QStringLiteral("other words"), 2200);
             item.sourceAppBundleId = probe("edit-alone");
             store->insertItem(item);
             item.sourceFileName = QStringLiteral("alone title 5519");
             item.lastModifiedAt = 2600;
             // An ASSERT inside this void lambda returns from the lambda only; the loop still runs
             // its scan afterwards.
             ASSERT_TRUE(store->updateItemText(item, user));
         }},
        {"new text from the editor", QStringLiteral("new"), QStringLiteral("新建 密文 标题"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("new"), QStringLiteral("新建 密文 标题\n第二行"), 3000);
             item.sourceAppBundleId = probe("new");
             store->insertItems({item});
         }},
        {"import of a file", QString(), QStringLiteral("secret-name"),
         [&] {
             const QString path = QDir(importFolder).filePath(QStringLiteral("secret-name.txt"));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("imported body");
             file.close();
             std::optional<ClipboardItem> item =
                 FileImportService::loadItem(path, group, QStringLiteral("txt"),
                                             {clock, EncryptionKeyStore::shared().loadOrCreate()});
             ASSERT_TRUE(item.has_value());
             // The import derives the title from the file's base name without its extension.
             ASSERT_EQ(item->sourceFileName, QStringLiteral("secret-name"));
             // The import builds the item without the fixture's user; setting it lets
             // fetchAllItems(group, user) find the item below.
             item->userId = user;
             item->sourceAppBundleId = probe("import");
             store->insertItems({*item});
             QFile::remove(path);
         }},
        {"pulled item", QStringLiteral("pulled"), QStringLiteral("pulled-secret-title"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("pulled"), QStringLiteral("remote body"), 4000);
             item.sourceFileName = QStringLiteral("pulled-secret-title");
             item.sourceAppBundleId = probe("pulled");
             // dirty 0 and a remote version make this a pulled row, which is why it is left out of
             // the dirty titles at 477.
             item.dirty = 0;
             item.remoteVersion = 3;
             store->upsertRemoteItems({item});
         }},
        {"pulled edit over a local row", QStringLiteral("merged"),
         QStringLiteral("merged-secret-title"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("merged"), QStringLiteral("merged body"), 5000);
             // Inserting locally first makes upsertRemoteItems merge over an existing row; its
             // lastModifiedAt of 6000 is newer than the 5000 it was created at.
             store->insertItem(item);
             item.sourceFileName = QStringLiteral("merged-secret-title");
             item.sourceAppBundleId = probe("merged");
             item.lastModifiedAt = 6000;
             item.dirty = 0;
             item.remoteVersion = 4;
             store->upsertRemoteItems({item});
         }},
        {"move of signed-out items to the account", QStringLiteral("moved"),
         QStringLiteral("signed-out-title"),
         [&] {
             ClipboardItem item =
                 captured(QStringLiteral("moved"), QStringLiteral("signed-out-title"), 7000);
             item.userId = QStringLiteral("local");
             item.sourceAppBundleId = probe("moved");
             store->insertItem(item);
             // Only this one row belongs to "local", so exactly one item must move to the account.
             ASSERT_EQ(store->migrateLocalItems(user, 500), 1);
         }},
    };

    std::map<QString, QString> titleOfId;
    for (const WritePath& path : paths) {
        SCOPED_TRACE(path.name);
        // The paths run in turn and are never undone, so each scan also re-checks every title
        // written before it.
        path.write();
        EXPECT_EQ(filesHoldingTitle(path.title), QStringList());
        // Without this marker check, a scan that reached no file would pass vacuously.
        EXPECT_FALSE(filesHolding(env.dir.path(), "org.example.probe-").isEmpty())
            << "the scan sees readable columns";
        QString id = path.id;
        // The import's id is not known ahead of time, so it is found through the import's probe
        // bundle id.
        if (id.isEmpty()) {
            // The import's id is made by the import.
            for (const ClipboardItem& item : store->fetchAllItems(group, user))
                if (item.sourceAppBundleId == probe("import")) id = item.id;
        }
        titleOfId[id] = path.title;
    }
    // Nothing reached the disk later either (a checkpoint copies the log).
    raw().queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    for (const auto& [id, title] : titleOfId) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(filesHoldingTitle(title), QStringList());
    }

    // Every read shows the titles as they were given.
    const auto titlesOf = [](const std::vector<ClipboardItem>& items) {
        std::map<QString, QString> titles;
        for (const ClipboardItem& item : items)
            titles[item.id] = item.sourceFileName.value_or(QStringLiteral("<none>"));
        return titles;
    };
    EXPECT_EQ(titlesOf(store->fetchItems(group, user, 0, 100)), titleOfId) << "page";
    EXPECT_EQ(titlesOf(store->fetchAllItems(group, user)), titleOfId) << "export";
    // An empty query matches every live item, so this reads all eight through the search path.
    EXPECT_EQ(titlesOf(store->searchItems(QString(), user, 0, 100)), titleOfId) << "search";
    for (const auto& [id, title] : titleOfId) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(store->fetchItem(id, user)->sourceFileName, title);
    }
    // Both pulled rows were written with dirty 0, so the push read must not return them.
    std::map<QString, QString> dirtyTitles = titleOfId;
    dirtyTitles.erase(QStringLiteral("pulled"));
    dirtyTitles.erase(QStringLiteral("merged"));
    EXPECT_EQ(titlesOf(store->fetchDirtyItems(user, 100)), dirtyTitles) << "push";
    EXPECT_EQ(store->findDuplicate(capturedKeyOf(QStringLiteral("hunter2-token-8841")), group, user)
                  ->sourceFileName,
              QStringLiteral("hunter2-token-8841"))
        << "the promotion rules ask the duplicate whether it has a title";
}

// A search matches on the opened title, in any case, as on the text.
TEST_F(SQLitePersistenceTitleSealingTest, SearchFindsItemsByTheirSealedTitle) {
    ClipboardItem image = imageItem(QStringLiteral("img"), 1000);
    image.sourceFileName = QStringLiteral("Holiday Beach.png");
    store->insertItem(image);
    store->insertItem(captured(QStringLiteral("txt"), QStringLiteral("beach towel list"), 2000));
    store->insertItem(captured(QStringLiteral("other"), QStringLiteral("unrelated"), 3000));

    const std::vector<ClipboardItem> found =
        store->searchItems(QStringLiteral("BEACH"), user, 0, 10);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, QStringLiteral("txt"));
    EXPECT_EQ(found[1].id, QStringLiteral("img"));
    EXPECT_EQ(found[1].sourceFileName, QStringLiteral("Holiday Beach.png"));
    // "holiday" occurs only in the image's title, never in any text.
    EXPECT_EQ(store->searchItemsCount(QStringLiteral("holiday"), user), 1);
}

// A title that does not open (altered on disk, or sealed under another key)
// is no title: never its Base64 form, never a failed read.
TEST_F(SQLitePersistenceTitleSealingTest, ATitleThatDoesNotOpenReadsAsNoTitle) {
    store->insertItem(captured(QStringLiteral("t"), QStringLiteral("first line"), 1000));
    store->insertItem(captured(QStringLiteral("u"), QStringLiteral("untouched"), 2000));
    QString stored = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("t"))
                         .text(QStringLiteral("source_file_name"));
    // Swaps one Base64 digit between A and B, altering the sealed bytes so they no longer open.
    // Index 10 lies inside the first 12 characters, the prefix checked against the log at 523.
    stored[10] = stored[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    raw().execute(QStringLiteral("UPDATE clipboard_items SET source_file_name = ? WHERE id = 't'"),
                  {stored});

    // Collects the log lines written during the reads below.
    SystemLog::Capture log;
    EXPECT_EQ(store->fetchItem(QStringLiteral("t"), user)->sourceFileName, std::nullopt);
    // The page is newest first: u (2000) is at index 0, the altered t at index 1.
    const std::vector<ClipboardItem> page = store->fetchItems(group, user, 0, 10);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].sourceFileName, std::nullopt);
    EXPECT_EQ(page[1].textContent, QStringLiteral("first line")) << "the text still opens";
    EXPECT_EQ(page[0].sourceFileName, QStringLiteral("untouched"));
    // The text of t still opens, so a search on its text still finds it.
    EXPECT_EQ(store->searchItemsCount(QStringLiteral("first"), user), 1);
    // A failed title must be logged with the item's id.
    EXPECT_TRUE(log.contains(QStringLiteral("标题无法解密 id=t")));
    // The stored value itself, altered digit included, must never be echoed into the log.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(stored.left(12)));
}

// --- Files of earlier versions ---

// The opened titles of every row, by id, as the store holds them; a title
// that does not open under this key shows as "<sealed elsewhere>".
std::map<QString, QString> storedTitles(const QString& path) {
    db::Connection c(path, true);
    std::map<QString, QString> titles;
    // Only rows that have a title are listed. A value that does not open is marked "<sealed
    // elsewhere>" rather than dropped, so it still counts in size checks.
    for (const db::Row& row :
         c.query(QStringLiteral("SELECT id, source_file_name FROM clipboard_items "
                                "WHERE source_file_name IS NOT NULL"))) {
        titles[row.text(QStringLiteral("id"))] =
            openedStoredTitle(row.value(1)).value_or(QStringLiteral("<sealed elsewhere>"));
    }
    return titles;
}

std::map<QString, QString> rawTitles(const QString& path) {
    db::Connection c(path, true);
    std::map<QString, QString> titles;
    for (const db::Row& row :
         c.query(QStringLiteral("SELECT id, source_file_name FROM clipboard_items")))
        titles[row.text(QStringLiteral("id"))] = row.value(1).toText();
    return titles;
}

// Whatever shape a file comes in, once it is open every title is sealed and
// opens to what it was, and no file of the folder holds it in the clear.
TEST(SQLitePersistenceTitleSealingMigration, EveryOldShapeEndsWithSealedTitles) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        QStringList titles;  // the clear titles the file holds
    };
    // Several legacy writers hold this same title, so one expectation serves all of them.
    const QString v16Title = QStringLiteral("untouched title");
    const Case cases[] = {
        {"first version", &LegacySchemas::writeV1CamelCase, {QStringLiteral("greeting")}},
        {"first version without user ids", &LegacySchemas::writeV1WithoutUserIds, {}},
        {"before sealing", &LegacySchemas::writeBeforeSealing, {QStringLiteral("secret title")}},
        {"with inline images",
         [](const QString& path) { LegacySchemas::writeWithInlineImages(path); },
         {v16Title}},
        {"before v16",
         [](const QString& path) { LegacySchemas::writeBeforeV16(path, false); },
         {v16Title}},
        {"before v19", &LegacySchemas::writeBeforeV19, {v16Title}},
        {"sealed with plain text keys", &LegacySchemas::writeSealedWithPlainTextKeys, {v16Title}},
        {"before titles were sealed",
         [](const QString& path) { LegacySchemas::writeBeforeTitleSealing(path); },
         {v16Title, QStringLiteral("hunter2-one-line"), QStringLiteral("机密 标题"),
          QStringLiteral("gone title"), QString(), QStringLiteral("account title")}},
    };
    // Each case gets its own fresh environment, so one shape's files never leak into another's
    // scan.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreTestEnvironment env;
        // The store is opened and closed inside a block, so its migration runs and the file is
        // released before it is read directly.
        c.write(env.databasePath);
        { SQLitePersistence store(env.databasePath, env.blobsRoot); }

        QStringList opened;
        for (const auto& [id, title] : storedTitles(env.databasePath))
            if (title != QStringLiteral("<sealed elsewhere>")) opened << title;
        // "sealed already" is a value the legacy file holds sealed from the start, not a clear
        // title the migration sealed, so it is left out of the comparison.
        opened.removeAll(QStringLiteral("sealed already"));
        opened.sort();
        QStringList expected = c.titles;
        // Both lists are sorted, so the order rows come back in does not matter; the empty title
        // matches QString() in the expected list.
        expected.sort();
        EXPECT_EQ(opened, expected);
        for (const QString& title : c.titles) {
            // Every file trivially holds an empty byte string, so an empty title cannot be scanned
            // for.
            if (title.isEmpty()) continue;
            EXPECT_EQ(filesHolding(env.dir.path(), title.toUtf8()), QStringList())
                << title.toStdString();
        }
    }
}

TEST(SQLitePersistenceTitleSealingMigration, ClearTitlesAreSealedOnceInBatches) {
    test::StoreTestEnvironment env;
    LegacySchemas::writeBeforeTitleSealing(env.databasePath, 1201);
    {
        // An item deleted for good by the earlier version: its title stays in
        // the free space of its page where SQLite is built without zeroing
        // what it frees (this system's build zeroes by default).
        db::Connection c(env.databasePath, false);
        // Among untitled rows, on pages the title step has no reason to touch.
        c.queryValue(QStringLiteral("PRAGMA secure_delete = 0"));
        const QString insert = QStringLiteral(
            "INSERT INTO clipboard_items (id, user_id, content_type, group_id, source_file_name, "
            "created_at, last_modified_at, duplicate_key) VALUES (?, 'local', 'text', "
            "'937e8e03-8e2d-5986-9902-0c5e5803224a', ?, 1, 1, '')");
        // Two hundred untitled rows on each side place the purged row among rows whose NULL titles
        // give the sealing step no reason to rewrite their pages.
        for (int i = 0; i < 200; ++i)
            c.execute(insert, {QStringLiteral("untitled-%1").arg(i), db::SqlValue()});
        c.execute(insert, {QStringLiteral("purged"), QStringLiteral("purged-title-4417")});
        for (int i = 200; i < 400; ++i)
            c.execute(insert, {QStringLiteral("untitled-%1").arg(i), db::SqlValue()});
        c.execute(QStringLiteral("DELETE FROM clipboard_items WHERE id = 'purged'"));
    }
    // A precondition: without the leftover bytes, the scrub check at 663 would prove nothing.
    ASSERT_FALSE(filesHolding(env.dir.path(), "purged-title-4417").isEmpty());
    const std::map<QString, QString> before = rawTitles(env.databasePath);
    // Builds the fixed ids of the legacy file's rows from their last two characters, e.g. "e5"
    // gives 0190a000-0000-7000-8000-0000000000e5.
    const auto id = [](const char* last) {
        return QStringLiteral("0190a000-0000-7000-8000-0000000000") + QString::fromLatin1(last);
    };
    {
        SystemLog::Capture log;
        SQLitePersistence store(env.databasePath, env.blobsRoot);
        // The migration runs inside this constructor, so its log lines land in this capture.
        EXPECT_TRUE(log.contains(QStringLiteral("v21_seal_source_file_names: 加密 1207 条标题")));
        // The row whose value does not open under this key is reported by id and kept as it is.
        EXPECT_TRUE(log.contains(QStringLiteral("v21_seal_source_file_names: 标题无法解密 id=") +
                                 id("e5") + QStringLiteral("; 保留原值")));
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("hunter2")));
            // No log line may hold a clear title or the start of the unopened raw value.
            EXPECT_FALSE(line.contains(before.at(id("e5")).left(12)));
        }

        // The store reads them back as they were; the one sealed elsewhere
        // is no title.
        EXPECT_EQ(store.fetchItem(id("e1"), QStringLiteral("local"))->sourceFileName,
                  QStringLiteral("hunter2-one-line"));
        // An empty title comes back as an empty string, not as no title; empty and absent stay
        // distinct.
        EXPECT_EQ(store.fetchItem(id("e4"), QStringLiteral("local"))->sourceFileName, QString());
        // A value sealed under another key reads as no title instead of failing the read.
        EXPECT_EQ(store.fetchItem(id("e5"), QStringLiteral("local"))->sourceFileName, std::nullopt);
        EXPECT_EQ(store.fetchItem(id("e6"), QStringLiteral("local"))->sourceFileName,
                  QStringLiteral("sealed already"));
        const std::vector<ClipboardItem> found =
            store.searchItems(QStringLiteral("HUNTER2"), QStringLiteral("local"), 0, 10);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, id("e1"));
        EXPECT_EQ(store.searchItemsCount(QStringLiteral("title 1200"), QStringLiteral("local")), 1);
    }
    const std::map<QString, QString> after = rawTitles(env.databasePath);
    const std::map<QString, QString> opened = storedTitles(env.databasePath);
    // Sealing rewrites values in place; it neither adds nor drops any row.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [rowId, title] : before) {
        SCOPED_TRACE(rowId.toStdString());
        // e5 does not open and e6 is sealed already, so both must stay byte-identical.
        if (rowId == id("e5") || rowId == id("e6")) {
            EXPECT_EQ(after.at(rowId), title) << "a sealed value is left as it is";
        } else if (!title.isEmpty() || rowId == id("e4")) {
            EXPECT_EQ(opened.at(rowId), title);
        }
    }
    EXPECT_EQ(opened.at(QStringLiteral("0190a000-0000-7000-8000-000000001200")),
              QStringLiteral("title 1200"));
    // The step leaves the freed bytes of the purged row unreadable on disk, not only the live
    // titles.
    EXPECT_EQ(filesHolding(env.dir.path(), "purged-title-4417"), QStringList())
        << "the free space is scrubbed";
    EXPECT_EQ(filesHolding(env.dir.path(), "hunter2-one-line"), QStringList());
    {
        // Only the title changed: nothing waits to be pushed because of it.
        db::Connection c(env.databasePath, true);
        // Sealing the titles marks no row dirty; the single dirty row must be the only one.
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items "
                                              "WHERE dirty = 1"))
                      ->toInt64(),
                  1);
    }

    // Opening again changes nothing and logs nothing of the step.
    SystemLog::Capture again;
    { SQLitePersistence store(env.databasePath, env.blobsRoot); }
    // A second open must not seal again: the raw values stay exactly as the first open left them.
    EXPECT_EQ(rawTitles(env.databasePath), after);
    EXPECT_FALSE(again.contains(QStringLiteral("v21_seal_source_file_names")));
}

TEST(SQLitePersistenceTitleSealingMigration, AFailingKeyStoreLeavesTheTitlesForTheNextOpen) {
    test::StoreTestEnvironment env;
    LegacySchemas::writeBeforeTitleSealing(env.databasePath);
    // Resetting makes the shared key store fetch its key afresh, so the failing secret reads below
    // reach it during the migration.
    test::StoreTestEnvironment::resetKeyStore();
    env.secrets->setFailReads(true);
    EXPECT_THROW({ SQLitePersistence store(env.databasePath, env.blobsRoot); }, EncryptionError);
    {
        db::Connection c(env.databasePath, true);
        // The count of 20 shows that the title step is not recorded as done and will run again.
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM schema_migrations"))->toInt64(),
                  20);
        // The clear title is still in place, so nothing of the failed step was kept.
        EXPECT_EQ(c.queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE "
                                              "source_file_name = 'hunter2-one-line'"))
                      ->toInt64(),
                  1)
            << "the step rolled back whole";
    }
    // With reads working again, the next open runs the step, and no clear title is left in any
    // file.
    env.secrets->setFailReads(false);
    { SQLitePersistence store(env.databasePath, env.blobsRoot); }
    EXPECT_EQ(filesHolding(env.dir.path(), "hunter2-one-line"), QStringList());
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_title_sealing_test

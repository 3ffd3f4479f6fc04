/*
 * Checks how the SQLite store writes clipboard items. It covers where image bytes go (a sealed
 * file per item, or the column when the id cannot name a file) and what a failed insert leaves
 * behind. It also covers when the local clipboard change notification is posted, and how
 * updateItem merges a record into the stored row. Each test writes through the fixture's store,
 * then inspects raw rows, blob files, captured log lines and recorded notifications.
 */
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "support/FileContents.h"

namespace corvantile::sqlite_persistence_item_writes_test {
namespace {

using test::NotificationRecorder;

class SQLitePersistenceItemWritesTest : public test::PersistenceTest {
protected:
    // Counts every row, of any user, group or state, so it also sees anything a failed write left.
    qint64 itemRows() {
        return raw().queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items"))->toInt64();
    }
};

TEST_F(SQLitePersistenceItemWritesTest, ImageGoesToItsSealedFileAndLeavesTheRowWithoutImage) {
    store->insertItem(imageItem(QStringLiteral("img-1"), 1000));

    const db::Row row = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img-1"));
    // The picture lives only in its file; the column stays null and the row is marked as held
    // locally.
    EXPECT_TRUE(row.value(QStringLiteral("image_data")).isNull());
    EXPECT_EQ(row.text(QStringLiteral("blob_status")), QStringLiteral("local"));

    const QByteArray sealed = test::fileBytes(blobPath(QStringLiteral("img-1")));
    ASSERT_FALSE(sealed.isEmpty());
    // The file does not hold the raw PNG; it opens with BlobCipher to the original bytes.
    EXPECT_NE(sealed, test::LegacySchemas::samplePng()) << "the file is sealed";
    EXPECT_EQ(BlobCipher::decrypt(sealed), test::LegacySchemas::samplePng());
}

TEST_F(SQLitePersistenceItemWritesTest, IdThatCannotNameAFileKeepsTheImageInline) {
    // 129 characters and a slash are both ids the store will not turn into a file name.
    const QString tooLong(129, QLatin1Char('a'));
    const QString withSlash = QStringLiteral("a/b");
    for (const QString& id : {tooLong, withSlash}) {
        SCOPED_TRACE(id.toStdString());
        // A fresh capture per id, so the log count below is per insert.
        SystemLog::Capture log;
        store->insertItem(imageItem(id, 1000));

        const db::Row row = rowOf(QStringLiteral("clipboard_items"), id);
        // Falling back, the column holds the sealed picture instead of a file.
        const std::optional<QByteArray> inline_ = row.optionalBlob(QStringLiteral("image_data"));
        ASSERT_TRUE(inline_.has_value());
        EXPECT_EQ(BlobCipher::decrypt(inline_), test::LegacySchemas::samplePng());
        // The fallback message is logged exactly once per insert, and names the id.
        EXPECT_EQ(log.count(QStringLiteral("; 回落内联存储")), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("id=") + id));
        // Reading back takes the inline copy.
        EXPECT_EQ(store->fetchItem(id, user)->imageData, test::LegacySchemas::samplePng());
    }
}

TEST_F(SQLitePersistenceItemWritesTest, MissingUserWritesNothing) {
    NotificationRecorder changes(NotificationName::localClipboardDidChange);
    ClipboardItem lonely = imageItem(QStringLiteral("img-1"), 1000);
    // An empty user id is refused with the missingUserId kind.
    lonely.userId.clear();
    try {
        store->insertItem(lonely);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error.kind(), PersistenceSecurityError::Kind::missingUserId);
    }

    // The second item of a batch lacks its user: the first one's file is not written either.
    const std::vector<ClipboardItem> batch{imageItem(QStringLiteral("img-2"), 1000), lonely};
    // The whole batch is checked before anything is written, so img-2 gets neither a row nor a
    // file.
    EXPECT_THROW(store->insertItems(batch), PersistenceSecurityError);

    EXPECT_EQ(itemRows(), 0);
    EXPECT_FALSE(QFileInfo::exists(blobPath(QStringLiteral("img-2"))));
    // A refused write posts no change notification.
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(SQLitePersistenceItemWritesTest, OneNotificationPerCommittedBatchAndNoneOnFailure) {
    NotificationRecorder changes(NotificationName::localClipboardDidChange);
    store->insertItems({textItem(QStringLiteral("t-1"), QStringLiteral("one"), 1000),
                        textItem(QStringLiteral("t-2"), QStringLiteral("two"), 2000)});
    // Two items in one call post a single notification.
    EXPECT_EQ(changes.count(), 1);

    ClipboardItem clean = textItem(QStringLiteral("t-3"), QStringLiteral("clean"), 3000);
    // dirty = 0 marks a row with nothing to push, so its insert posts nothing.
    clean.dirty = 0;
    store->insertItem(clean);
    EXPECT_EQ(changes.count(), 1) << "a clean row waits for no push";

    // t-1 already exists, so this batch fails. It rolls back t-4 too, leaving t-1, t-2 and t-3,
    // and posts nothing.
    EXPECT_ANY_THROW(
        store->insertItems({textItem(QStringLiteral("t-4"), QStringLiteral("new"), 4000),
                            textItem(QStringLiteral("t-1"), QStringLiteral("again"), 5000)}));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(itemRows(), 3) << "the failed batch left nothing behind";
}

TEST_F(SQLitePersistenceItemWritesTest, InsertingAnExistingIdFailsAndKeepsThatItemsImageFile) {
    store->insertItem(imageItem(QStringLiteral("img-1"), 1000));
    const QByteArray before = test::fileBytes(blobPath(QStringLiteral("img-1")));
    ASSERT_FALSE(before.isEmpty());

    ClipboardItem again = imageItem(QStringLiteral("img-1"), 2000);
    // Same id, different picture: the failed insert must not overwrite the existing file.
    again.imageData = QByteArray("other image bytes");
    EXPECT_ANY_THROW(store->insertItem(again));

    EXPECT_EQ(test::fileBytes(blobPath(QStringLiteral("img-1"))), before);
    EXPECT_EQ(store->fetchItem(QStringLiteral("img-1"), user)->imageData,
              test::LegacySchemas::samplePng());
}

TEST_F(SQLitePersistenceItemWritesTest, UpdateKeepsStoredValuesWhereTheRecordHasNone) {
    ClipboardItem item = imageItem(QStringLiteral("img-1"), 1000);
    item.originalImageWidth = 4;
    item.originalImageHeight = 3;
    item.originalImageByteCount = 77;
    store->insertItem(item);

    ClipboardItem change = item;
    // Every optional field the record leaves empty keeps its stored value; only the name changes.
    change.imageData.reset();
    change.rtfData.reset();
    change.thumbnailData.reset();
    change.originalImageWidth.reset();
    change.originalImageHeight.reset();
    change.originalImageByteCount.reset();
    change.sourceFileName = QStringLiteral("renamed.png");
    store->updateItem(change, user);

    const std::optional<ClipboardItem> stored = store->fetchItem(QStringLiteral("img-1"), user);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->sourceFileName, QStringLiteral("renamed.png"));
    EXPECT_EQ(stored->imageData, item.imageData);
    EXPECT_EQ(stored->rtfData, item.rtfData);
    EXPECT_EQ(stored->thumbnailData, item.thumbnailData);
    EXPECT_EQ(stored->originalImageWidth, 4);
    EXPECT_EQ(stored->originalImageHeight, 3);
    EXPECT_EQ(stored->originalImageByteCount, 77);
}

TEST_F(SQLitePersistenceItemWritesTest, UpdateWithOtherContentAndNoRichTextDropsTheStoredOne) {
    ClipboardItem item = textItem(QStringLiteral("t-1"), QStringLiteral("old words"), 1000);
    item.rtfData = QByteArray("{\\rtf1 old words}");
    store->insertItem(item);

    // The same content (the same key) without rich text keeps the stored one.
    ClipboardItem retitled = item;
    // Rich text is left out while the duplicate key stays the same.
    retitled.rtfData.reset();
    retitled.sourceFileName = QStringLiteral("title");
    store->updateItem(retitled, user);
    EXPECT_EQ(store->fetchItem(QStringLiteral("t-1"), user)->rtfData, item.rtfData);

    // Other words (another key) without rich text: the old rich text goes.
    ClipboardItem rewritten = retitled;
    rewritten.textContent = QStringLiteral("new words");
    // A new duplicate key marks other content, so missing rich text now clears the stored one.
    rewritten.duplicateKey = QStringLiteral("text:new words");
    store->updateItem(rewritten, user);
    EXPECT_EQ(store->fetchItem(QStringLiteral("t-1"), user)->rtfData, std::nullopt);

    // Given rich text is always written.
    rewritten.rtfData = QByteArray("{\\rtf1 new words}");
    // Rich text that the record brings is written whatever the key.
    rewritten.duplicateKey = QStringLiteral("text:newer");
    store->updateItem(rewritten, user);
    EXPECT_EQ(store->fetchItem(QStringLiteral("t-1"), user)->rtfData, rewritten.rtfData);
}

// A picture's key follows its picture. A record written back by a rename or a
// reorder may have been read before the picture arrived here (no key) or
// before another picture took its id (the old key): while it brings no
// picture, the stored key stays. A text's key is written as the record has it.
TEST_F(SQLitePersistenceItemWritesTest, UpdateKeepsThePicturesKeyUnlessItBringsAPicture) {
    const QString stored = QStringLiteral("image:stored");
    const QString carried = QStringLiteral("image:carried");
    struct Case {
        const char* name;
        ContentType type;
        QString storedKey;
        QString recordKey;
        bool bringsPicture;
        QString expected;
    };
    // Cases 1 and 2: a picture record without image data keeps the stored key, whether stored or
    // empty, and ignores its own. Case 3: a record bringing its picture writes its key. Case 4: a
    // text writes the record's key.
    const std::vector<Case> cases{
        {"picture, record read before its download", ContentType::image, stored, QString(), false,
         stored},
        {"picture, record with the key of an earlier picture", ContentType::image, QString(),
         carried, false, QString()},
        {"picture, record bringing its picture", ContentType::image, stored, carried, true,
         carried},
        {"text", ContentType::text, stored, carried, false, carried},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("item-%1").arg(++n);
        ClipboardItem item = c.type == ContentType::image
                                 ? imageItem(id, 1000)
                                 : textItem(id, QStringLiteral("words"), 1000);
        // Set before the insert, so the row starts with the case's stored key.
        item.duplicateKey = c.storedKey;
        store->insertItem(item);

        ClipboardItem change = item;
        // Keeping imageData is what marks the record as bringing its picture.
        if (!c.bringsPicture) change.imageData.reset();
        change.duplicateKey = c.recordKey;
        change.sourceFileName = QStringLiteral("renamed");
        store->updateItem(change, user);

        const db::Row row = rowOf(QStringLiteral("clipboard_items"), id);
        EXPECT_EQ(row.text(QStringLiteral("duplicate_key")), c.expected);
        // The rename is applied in every case, whatever happens to the key.
        EXPECT_EQ(store->fetchItem(id, user)->sourceFileName, QStringLiteral("renamed"));
    }
}

TEST_F(SQLitePersistenceItemWritesTest, UpdateOfAnotherUsersRowIsRefusedAndChangesNothing) {
    store->insertItem(
        textItem(QStringLiteral("t-1"), QStringLiteral("theirs"), 1000, group, otherUser));
    const db::Row before =
        rowOf(QStringLiteral("clipboard_items"), QStringLiteral("t-1"), otherUser);

    ClipboardItem change =
        textItem(QStringLiteral("t-1"), QStringLiteral("mine now"), 2000, group, otherUser);
    try {
        store->updateItem(change, user);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error.kind(), PersistenceSecurityError::Kind::userIdMismatch);
        // The error carries both the row's user and the caller's.
        EXPECT_EQ(error.itemUserId(), otherUser);
        EXPECT_EQ(error.providedUserId(), user);
    }

    const db::Row after =
        rowOf(QStringLiteral("clipboard_items"), QStringLiteral("t-1"), otherUser);
    // Every column compares equal, so the refused update wrote nothing.
    for (int i = 0; i < before.size(); ++i) EXPECT_EQ(after.value(i), before.value(i)) << i;
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_item_writes_test

// A user's column changes to one item: the move to another group, the bring
// to the front and the edit of title and words write their own columns and
// the change stamp, on a real file, and leave the image file alone.
#include "Platform/NotificationNames.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/FileContents.h"

namespace corvantile::sqlite_persistence_item_changes_test {
namespace {

using test::NotificationRecorder;

// A fixed stamp whose values (9000, "Linux", "device-9") differ from the item's 1000, so every
// stamped column visibly changes and can be compared exactly.
const ItemChangeStamp stamp{9000, QStringLiteral("Linux"), QStringLiteral("device-9")};

class SQLitePersistenceItemChangesTest : public test::PersistenceTest {
protected:
    // An image item (its sealed file written) whose file is dated an hour
    // back, clean and old, so that any rewrite or stamp shows.
    ClipboardItem storedImage(const QString& id, qint64 sortOrder = 5) {
        // dirty = 0 so that the dirty flag set by a change shows. The title is set so that the
        // title edit has something to change.
        ClipboardItem item = imageItem(id, 1000);
        item.sortOrder = sortOrder;
        item.sourceFileName = QStringLiteral("photo.png");
        item.dirty = 0;
        store->insertItem(item);
        // setFileTime works only on an open file. Dating it an hour back means a rewrite during
        // the test would give a newer modification time, even with identical bytes.
        QFile file(blobPath(id));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        return item;
    }

    // Bytes and modification time compared together by the defaulted ==, so both content and touch
    // are caught.
    struct FileState {
        QByteArray bytes;
        QDateTime modified;
        bool operator==(const FileState&) const = default;
    };
    FileState fileOf(const QString& id) {
        const QString path = blobPath(id);
        return {test::fileBytes(path), QFileInfo(path).lastModified()};
    }

    // Every column of the row, by name.
    std::map<QString, db::SqlValue> columnsOf(const QString& id, const QString& userId = user) {
        // Keyed by column name, so the comparison does not depend on column order.
        const db::Row row = rowOf(QStringLiteral("clipboard_items"), id, userId);
        std::map<QString, db::SqlValue> columns;
        for (int i = 0; i < row.size(); ++i) columns[row.columnNames()[i]] = row.value(i);
        return columns;
    }

    // The columns whose stored values differ between two reads.
    static QStringList changedColumns(const std::map<QString, db::SqlValue>& before,
                                      const std::map<QString, db::SqlValue>& after) {
        // Walks the after read and looks each name up with at(), so both maps must come from the
        // same table. The names come back in the map's key order.
        QStringList changed;
        for (const auto& [name, value] : after) {
            if (!(before.at(name) == value)) changed.append(name);
        }
        return changed;
    }
};

// Each change runs on a fresh image item. Exactly its own columns plus the four stamp columns
// differ, the image file is unchanged, the full fetch still decodes the sample PNG, the stamp
// values are stored, createdAt stays at 1000, and one notification is sent.
TEST_F(SQLitePersistenceItemChangesTest, EachChangeWritesItsColumnsAndTheStampAndNoImage) {
    const QStringList stampColumns = {QStringLiteral("dirty"), QStringLiteral("last_modified_at"),
                                      QStringLiteral("last_modified_device_id"),
                                      QStringLiteral("last_modified_device_os")};
    struct Case {
        const char* name;
        std::function<void(const QString& id)> change;
        QStringList columns;  // besides the stamp's
    };
    const Case cases[] = {
        {"to another group",
         [&](const QString& id) {
             // The return value is the group the item was in before the move.
             EXPECT_EQ(store->moveItemToGroup(id, otherGroup, user, stamp), group);
         },
         {QStringLiteral("group_id")}},
        {"to the front",
         [&](const QString& id) {
             const std::optional<ItemFrontMove> moved = store->moveItemToFront(id, user, stamp);
             ASSERT_TRUE(moved.has_value());
             EXPECT_EQ(moved->groupId, group);
             // The front is one below the lowest live sortOrder in the group. The item is alone
             // there at 5, so 5 - 1 = 4.
             EXPECT_EQ(moved->sortOrder, 4);
         },
         {QStringLiteral("sort_order")}},
        {"a new title",
         [&](const QString& id) {
             // The list read leaves out image and rich-text data, so writing this edit back must
             // not clear the stored image.
             ClipboardItem edited = *store->fetchListItem(id, user);
             EXPECT_EQ(edited.imageData, std::nullopt) << "a list read opens no image";
             EXPECT_EQ(edited.rtfData, std::nullopt);
             edited.sourceFileName = QStringLiteral("新标题");
             edited.lastModifiedAt = stamp.lastModifiedAt;
             edited.lastModifiedDeviceOS = stamp.deviceOS;
             edited.lastModifiedDeviceId = stamp.deviceId;
             edited.dirty = 1;
             EXPECT_TRUE(store->updateItemText(edited, user));
         },
         // The title is sealed afresh; the text of an image has none.
         {QStringLiteral("source_file_name")}},
    };
    // Numbering gives each case its own id, img-1 to img-3. The third, the title case, is read
    // again after the loop.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("img-%1").arg(++n);
        storedImage(id);
        const FileState file = fileOf(id);
        ASSERT_FALSE(file.bytes.isEmpty());
        const auto before = columnsOf(id);
        NotificationRecorder changes(NotificationName::localClipboardDidChange);

        c.change(id);

        // Both lists are sorted, because the expected columns and the map's key order need not
        // match.
        QStringList expected = c.columns + stampColumns;
        expected.sort();
        QStringList changed = changedColumns(before, columnsOf(id));
        changed.sort();
        EXPECT_EQ(changed, expected);
        EXPECT_EQ(fileOf(id), file) << "the image file is neither rewritten nor touched";
        const ClipboardItem stored = *store->fetchItem(id, user);
        EXPECT_EQ(stored.imageData, test::LegacySchemas::samplePng());
        EXPECT_EQ(stored.dirty, 1);
        EXPECT_EQ(stored.lastModifiedAt, stamp.lastModifiedAt);
        EXPECT_EQ(stored.lastModifiedDeviceOS, stamp.deviceOS);
        EXPECT_EQ(stored.lastModifiedDeviceId, stamp.deviceId);
        EXPECT_EQ(stored.createdAt, 1000);
        EXPECT_EQ(changes.count(), 1) << "the push is asked for";
    }
    EXPECT_EQ(store->fetchItem(QStringLiteral("img-3"), user)->sourceFileName,
              QStringLiteral("新标题"));
}

// Only live items of the target's own group count: "gone" at -50 is deleted and "elsewhere" at -90
// is in another group. So the lowest is "low" at -7, and target moves to -8.
TEST_F(SQLitePersistenceItemChangesTest, TheFrontIsBelowTheGroupsLiveItemsOnly) {
    ClipboardItem low = textItem(QStringLiteral("low"), QStringLiteral("low"), 1000);
    low.sortOrder = -7;
    ClipboardItem gone = textItem(QStringLiteral("gone"), QStringLiteral("gone"), 1000);
    gone.sortOrder = -50;
    ClipboardItem elsewhere =
        textItem(QStringLiteral("elsewhere"), QStringLiteral("e"), 1000, otherGroup);
    elsewhere.sortOrder = -90;
    ClipboardItem target = textItem(QStringLiteral("target"), QStringLiteral("t"), 1000);
    target.sortOrder = 3;
    store->insertItems({low, gone, elsewhere, target});
    store->softDeleteItem(QStringLiteral("gone"), user);

    EXPECT_EQ(store->moveItemToFront(QStringLiteral("target"), user, stamp)->sortOrder, -8);
    // Already the first: one lower still, as a second bring-to-front asks.
    EXPECT_EQ(store->moveItemToFront(QStringLiteral("target"), user, stamp)->sortOrder, -9);
    EXPECT_EQ(store->fetchItems(group, user, 0, 10).front().id, QStringLiteral("target"));
}

// A title-only edit keeps the rich text. Changing the words drops it, since it would no longer
// match them. The new duplicateKey is stored as given.
TEST_F(SQLitePersistenceItemChangesTest, TheRichTextStaysOnlyWhileTheWordsStay) {
    ClipboardItem item = textItem(QStringLiteral("t"), QStringLiteral("old words"), 1000);
    item.rtfData = QByteArray("{\\rtf1 old words}");
    store->insertItem(item);

    ClipboardItem titled = *store->fetchListItem(item.id, user);
    titled.sourceFileName = QStringLiteral("title");
    ASSERT_TRUE(store->updateItemText(titled, user));
    EXPECT_EQ(store->fetchFullImageData(item.id, user).rtfData, item.rtfData);

    ClipboardItem reworded = titled;
    reworded.textContent = QStringLiteral("new words");
    reworded.duplicateKey = QStringLiteral("text:new words");
    ASSERT_TRUE(store->updateItemText(reworded, user));
    EXPECT_EQ(store->fetchFullImageData(item.id, user).rtfData, std::nullopt);
    const ClipboardItem stored = *store->fetchItem(item.id, user);
    EXPECT_EQ(stored.textContent, QStringLiteral("new words"));
    EXPECT_EQ(stored.duplicateKey, QStringLiteral("text:new words"));
}

// Another user's row and a soft-deleted row count as no row: the moves return nullopt, the text
// update returns false, no notification is sent and no column changes.
TEST_F(SQLitePersistenceItemChangesTest, OnlyTheUsersLiveRowIsChanged) {
    store->insertItems(
        {textItem(QStringLiteral("mine"), QStringLiteral("m"), 1000),
         textItem(QStringLiteral("theirs"), QStringLiteral("t"), 1000, group, otherUser),
         textItem(QStringLiteral("deleted"), QStringLiteral("d"), 1000)});
    store->softDeleteItem(QStringLiteral("deleted"), user);
    const auto theirs = columnsOf(QStringLiteral("theirs"), otherUser);
    const auto deleted = columnsOf(QStringLiteral("deleted"));

    for (const QString& id : {QStringLiteral("theirs"), QStringLiteral("deleted")}) {
        SCOPED_TRACE(id.toStdString());
        NotificationRecorder changes(NotificationName::localClipboardDidChange);
        EXPECT_EQ(store->moveItemToGroup(id, otherGroup, user, stamp), std::nullopt);
        EXPECT_EQ(store->moveItemToFront(id, user, stamp), std::nullopt);
        ClipboardItem edited = textItem(id, QStringLiteral("changed"), 1000);
        EXPECT_FALSE(store->updateItemText(edited, user));
        EXPECT_EQ(changes.count(), 0);
    }
    EXPECT_EQ(changedColumns(theirs, columnsOf(QStringLiteral("theirs"), otherUser)),
              QStringList());
    EXPECT_EQ(changedColumns(deleted, columnsOf(QStringLiteral("deleted"))), QStringList());

    // No user, or an item of another user than the caller's: refused.
    const auto refused = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const PersistenceSecurityError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "not refused";
        return PersistenceSecurityError::Kind::missingUserId;
    };
    const QString mine = QStringLiteral("mine");
    const auto before = columnsOf(mine);
    EXPECT_EQ(refused([&] { store->moveItemToGroup(mine, otherGroup, QString(), stamp); }),
              PersistenceSecurityError::Kind::missingUserId);
    EXPECT_EQ(refused([&] { store->moveItemToFront(mine, QString(), stamp); }),
              PersistenceSecurityError::Kind::missingUserId);
    ClipboardItem edited = *store->fetchListItem(mine, user);
    // The item belongs to user, so passing otherUser as the caller is a userIdMismatch rather than
    // a missing row.
    EXPECT_EQ(refused([&] { store->updateItemText(edited, otherUser); }),
              PersistenceSecurityError::Kind::userIdMismatch);
    EXPECT_EQ(refused([&] { store->updateItemText(edited, QString()); }),
              PersistenceSecurityError::Kind::missingUserId);
    EXPECT_EQ(changedColumns(before, columnsOf(mine)), QStringList());
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_item_changes_test

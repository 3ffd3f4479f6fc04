// A thumbnail, image, rich text or image file that does not open (one byte
// flipped on disk, or sealed under another key): that item reads as
// unreadable, never as a picture of garbage, while every other row lists,
// searches and goes out with the push; through the real store over a real
// file.
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/FileContents.h"

#include <QFile>

#include <functional>

using namespace corvantile;
using namespace corvantile::test;

namespace {

enum class Field { thumbnail, inlineImage, imageFile, richText };

struct Case {
    const char* id;
    Field field;
    bool otherKey;  // else one byte flipped
};

// Thumbnails are read by every list; the full image and the rich text only
// by the reads of a whole item.
const Case kCases[] = {
    {"thumbnail-flipped", Field::thumbnail, false}, {"thumbnail-other-key", Field::thumbnail, true},
    {"image-flipped", Field::inlineImage, false},   {"image-other-key", Field::inlineImage, true},
    {"file-flipped", Field::imageFile, false},      {"file-other-key", Field::imageFile, true},
    {"rich-flipped", Field::richText, false},       {"rich-other-key", Field::richText, true},
};

const char* columnOf(Field field) {
    switch (field) {
        case Field::thumbnail:
            return "thumbnail_data";
        case Field::inlineImage:
            return "image_data";
        case Field::richText:
            return "rtf_data";
        case Field::imageFile:
            break;
    }
    return nullptr;
}

class SQLitePersistenceUnreadableValuesTest : public PersistenceTest {
protected:
    void SetUp() override {
        PersistenceTest::SetUp();
        std::vector<ClipboardItem> items{textItem("plain-old", "plain words, older", 1000)};
        qint64 at = 2000;
        for (const Case& c : kCases) {
            const QString id = QString::fromLatin1(c.id);
            ClipboardItem item;
            if (c.field == Field::richText) {
                item = textItem(id, QStringLiteral("rich words of ") + id, at);
                item.rtfData = QByteArray("{\\rtf1 rich}");
            } else {
                item = imageItem(id, at);
                item.rtfData.reset();
            }
            items.push_back(item);
            at += 1000;
        }
        items.push_back(textItem("plain-new", "plain words, newer", at));
        store->insertItems(items);
        for (const Case& c : kCases) damage(c);
    }

    // The stored form of the case's field, as the store keeps it.
    QByteArray storedValue(const Case& c) {
        const QString id = QString::fromLatin1(c.id);
        if (c.field == Field::imageFile) return fileBytes(blobPath(id));
        return rowOf(QStringLiteral("clipboard_items"), id)
            .value(QString::fromLatin1(columnOf(c.field)))
            .toBlob();
    }

    void damage(const Case& c) {
        const QString id = QString::fromLatin1(c.id);
        QByteArray value =
            c.otherKey ? BlobCipher::seal("sealed elsewhere", DataKey::random()) : QByteArray();
        if (c.field == Field::inlineImage) {
            // The image kept in its row, as when its file could not be written.
            if (!c.otherKey) value = *BlobCipher::encrypt(LegacySchemas::samplePng());
            ASSERT_TRUE(QFile::remove(blobPath(id)));
        } else if (!c.otherKey) {
            value = storedValue(c);
        }
        if (!c.otherKey) {
            ASSERT_GT(value.size(), BlobCipher::overhead);
            value[BlobCipher::nonceSize + 1] = char(value[BlobCipher::nonceSize + 1] ^ 0x01);
        }
        if (c.field == Field::imageFile) {
            QFile file(blobPath(id));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(value), value.size());
            return;
        }
        raw().execute(QStringLiteral("UPDATE clipboard_items SET %1 = ? WHERE id = ?")
                          .arg(QString::fromLatin1(columnOf(c.field))),
                      {value, id});
    }

    static const ClipboardItem* find(const std::vector<ClipboardItem>& items, const char* id) {
        for (const ClipboardItem& item : items)
            if (item.id == QString::fromLatin1(id)) return &item;
        return nullptr;
    }

    // What a read that does not look into the case's field shows, and what
    // one that does: the item as unreadable, nothing of the field, no text.
    static void expectRead(const ClipboardItem& item, const Case& c, bool looksIntoField) {
        SCOPED_TRACE(c.id);
        if (!looksIntoField) {
            EXPECT_FALSE(item.contentUnreadable);
            return;
        }
        EXPECT_TRUE(item.contentUnreadable);
        EXPECT_EQ(item.textContent, std::nullopt);
        switch (c.field) {
            case Field::thumbnail:
                EXPECT_EQ(item.thumbnailData, std::nullopt);
                break;
            case Field::inlineImage:
            case Field::imageFile:
                EXPECT_EQ(item.imageData, std::nullopt);
                break;
            case Field::richText:
                EXPECT_EQ(item.rtfData, std::nullopt);
                break;
        }
        EXPECT_EQ(item.title(), ClipboardItem::unreadableContentText());
    }
};

// The page lists every row; a damaged thumbnail makes its card unreadable
// there, the other fields are not part of a page. The read of a whole item
// shows each damaged one as unreadable, and the rows beside them as they are.
TEST_F(SQLitePersistenceUnreadableValuesTest, EachReadsAsUnreadableAndTheRestAsItIs) {
    const std::vector<ClipboardItem> page = store->fetchItems(group, user, 0, 100);
    ASSERT_EQ(page.size(), std::size(kCases) + 2);
    EXPECT_EQ(page.front().textContent, QStringLiteral("plain words, newer"));
    EXPECT_EQ(page.back().textContent, QStringLiteral("plain words, older"));
    const std::vector<ClipboardItem> whole = store->fetchAllItems(group, user);
    ASSERT_EQ(whole.size(), page.size());
    for (const Case& c : kCases) {
        const ClipboardItem* listed = find(page, c.id);
        ASSERT_NE(listed, nullptr) << c.id;
        expectRead(*listed, c, c.field == Field::thumbnail);
        // The item file is looked into only by the read of one item.
        expectRead(*find(whole, c.id), c, c.field != Field::imageFile);
        expectRead(*store->fetchItem(QString::fromLatin1(c.id), user), c, true);
    }
    for (const char* id : {"plain-old", "plain-new"}) {
        EXPECT_FALSE(find(whole, id)->contentUnreadable);
        EXPECT_TRUE(store->fetchItem(QString::fromLatin1(id), user)->textContent);
    }
    // The other images still open in full.
    EXPECT_EQ(store->fetchItem(QStringLiteral("thumbnail-flipped"), user)->imageData,
              LegacySchemas::samplePng());
}

// A search opens every row it shows: the damaged ones never fail it, and it
// finds the others.
TEST_F(SQLitePersistenceUnreadableValuesTest, ASearchFindsTheOthers) {
    EXPECT_EQ(idsOf(store->searchItems(QStringLiteral("plain words"), user, 0, 100)),
              (QStringList{"plain-new", "plain-old"}));
    EXPECT_EQ(store->searchItemsCount(QStringLiteral("plain words"), user), 2);
    // Every row, the damaged ones among them.
    const std::vector<ClipboardItem> all = store->searchItems(QString(), user, 0, 100);
    ASSERT_EQ(all.size(), std::size(kCases) + 2);
    for (const Case& c : kCases) expectRead(*find(all, c.id), c, c.field == Field::thumbnail);
}

// The push takes every other row and leaves each live one whose row holds a
// value that does not open behind, dirty, as a text that does not open:
// pushed without its thumbnail it would take the server's away. A page at a
// time, it still reaches the rows after them. An image file is no part of the
// row the push sends (the upload of the full image reads it, and sets it
// aside as unreadable), so those rows go.
TEST_F(SQLitePersistenceUnreadableValuesTest, ThePushTakesTheOthersAndLeavesThemBehind) {
    const QStringList pushed{"plain-old", "file-flipped", "file-other-key", "plain-new"};
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 100)), pushed);
    std::optional<DirtyRowPosition> after;
    QStringList paged;
    for (int page = 0; page < 10; ++page) {
        const std::vector<ClipboardItem> one = store->fetchDirtyItems(user, 1, after);
        if (one.empty()) break;
        ASSERT_EQ(one.size(), 1u);
        paged << one[0].id;
        after = DirtyRowPosition{one[0].lastModifiedAt, one[0].id};
    }
    EXPECT_EQ(paged, pushed);
    for (const Case& c : kCases) {
        EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QString::fromLatin1(c.id))
                      .value(QStringLiteral("dirty"))
                      .toInt64(),
                  1)
            << c.id;
    }

    // A deletion carries no content and goes.
    store->softDeleteItem(QStringLiteral("thumbnail-flipped"), user);
    EXPECT_TRUE(idsOf(store->fetchDirtyItems(user, 100)).contains("thumbnail-flipped"));
}

// The upload queue takes the same rows as the push: the picture of a row
// left behind would go up at every push for an item the server does not
// know. Never tried, those rows stay at the head of the queue; a short queue
// still reaches the rows after them.
TEST_F(SQLitePersistenceUnreadableValuesTest, TheUploadQueueLeavesOutTheRowsThePushLeavesOut) {
    EXPECT_EQ(idsOf(store->fetchDirtyImageItems(user, 100)),
              (QStringList{"file-flipped", "file-other-key"}));
    EXPECT_EQ(idsOf(store->fetchDirtyImageItems(user, 1)), QStringList{"file-flipped"});
    EXPECT_TRUE(store->fetchDirtyImageItems(user, 0).empty());
}

// A change that takes the record read as unreadable (the visibility, the
// order) is written and keeps the stored value that did not open exactly as
// it is: under the right key it opens again.
TEST_F(SQLitePersistenceUnreadableValuesTest, AChangeKeepsTheValueThatDidNotOpen) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        const QByteArray before = storedValue(c);
        ClipboardItem changed = *store->fetchItem(QString::fromLatin1(c.id), user);
        changed.visibilityType = VisibilityType::semiPrivate;
        changed.sortOrder = 7;
        changed.lastModifiedAt = 90'000;
        store->updateItem(changed, user);
        EXPECT_EQ(storedValue(c), before);
        const ClipboardItem read = *store->fetchItem(QString::fromLatin1(c.id), user);
        EXPECT_EQ(read.visibilityType, VisibilityType::semiPrivate);
        EXPECT_TRUE(read.contentUnreadable);
        if (c.field == Field::richText) {
            EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QString::fromLatin1(c.id))
                          .value(QStringLiteral("text_content"))
                          .isNull(),
                      false);
        }
    }
}

// A pulled image that carries no thumbnail of its own, over a local row whose
// thumbnail does not open: the pull applies, and the stored thumbnail stays.
TEST_F(SQLitePersistenceUnreadableValuesTest, APullOverItKeepsTheValueThatDidNotOpen) {
    const Case& c = kCases[1];  // a thumbnail sealed under another key
    const QByteArray before = storedValue(c);
    raw().execute(QStringLiteral("UPDATE clipboard_items SET dirty = 0 WHERE id = ?"),
                  {QString::fromLatin1(c.id)});
    ClipboardItem pulled = imageItem(QString::fromLatin1(c.id), 2000);
    pulled.imageData.reset();
    pulled.thumbnailData.reset();
    pulled.rtfData.reset();
    pulled.lastModifiedAt = 95'000;
    pulled.remoteVersion = 4;
    pulled.dirty = 0;
    store->upsertRemoteItems({pulled});
    EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QString::fromLatin1(c.id))
                  .value(QStringLiteral("last_modified_at"))
                  .toInt64(),
              95'000);
    EXPECT_EQ(storedValue(c), before);
}

}  // namespace

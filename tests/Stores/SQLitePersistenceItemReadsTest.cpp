/*
 * Checks how the SQLite store reads clipboard items back: paged group listings, single-item
 * fetches, full image data, search with its count, and the async forms. Each test builds rows
 * through the fixture's store, then bends them with raw SQL or by deleting blob files to reach
 * states the store's own writes would not leave. It then asserts on what each read returns. Pages
 * and search results carry the opened text and thumbnail but no full image or rich text. fetchItem
 * and fetchFullImageData open the full picture, taking its file first and the column after.
 */
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace corvantile::sqlite_persistence_item_reads_test {
namespace {

using test::idsOf;

class SQLitePersistenceItemReadsTest : public test::PersistenceTest {
protected:
    // Marks the row deleted directly in the table rather than through the store, so reads meet a
    // tombstone that still holds its content.
    void tombstone(const QString& id) {
        raw().execute(QStringLiteral(
                          "UPDATE clipboard_items SET is_deleted = 1, deleted_at = 1 WHERE id = ?"),
                      {id});
    }

    // Three live items of the group (sort orders 0, 0, -1), an image among
    // them, a tombstone, and rows of another group and another user.
    void insertPageFixture() {
        ClipboardItem older = textItem(QStringLiteral("older"), QStringLiteral("older text"), 1000);
        ClipboardItem front =
            textItem(QStringLiteral("front"), QStringLiteral("moved to front"), 500);
        // A sort order below the default 0 lifts this item ahead of newer ones in group pages.
        front.sortOrder = -1;
        ClipboardItem image = imageItem(QStringLiteral("image"), 3000);
        image.sourceFileName = QStringLiteral("Holiday PHOTO.png");
        store->insertItems(
            {older, front, image, textItem(QStringLiteral("gone"), QStringLiteral("deleted"), 4000),
             textItem(QStringLiteral("elsewhere"), QStringLiteral("other group"), 5000, otherGroup),
             textItem(QStringLiteral("theirs"), QStringLiteral("other user"), 6000, group,
                      otherUser)});
        // Applied after the insert, so "gone" exists as a row but only as a tombstone.
        tombstone(QStringLiteral("gone"));
    }
};

TEST_F(SQLitePersistenceItemReadsTest, PageOrderAndContent) {
    insertPageFixture();

    const std::vector<ClipboardItem> page = store->fetchItems(group, user, 0, 10);
    // Worked order: front (sort order -1) comes first; image (3000) and older (1000) share order 0
    // and fall newest first. "gone" is a tombstone, "elsewhere" is another group and "theirs"
    // another user, so none of them appear.
    EXPECT_EQ(idsOf(page), (QStringList{"front", "image", "older"}));
    // Page rows stay light: neither the full picture nor rich text is loaded.
    for (const ClipboardItem& item : page) {
        EXPECT_FALSE(item.imageData.has_value()) << item.id.toStdString();
        EXPECT_FALSE(item.rtfData.has_value()) << item.id.toStdString();
    }
    EXPECT_EQ(page[0].textContent, QStringLiteral("moved to front")) << "the text is opened";
    EXPECT_EQ(page[1].thumbnailData, QByteArray("thumbnail of image")) << "the thumbnail is opened";

    // Offset 1 with limit 1 takes the second row of the same order.
    EXPECT_EQ(idsOf(store->fetchItems(group, user, 1, 1)), QStringList{"image"});
    // An offset equal to the three live items yields an empty page, not an error.
    EXPECT_TRUE(store->fetchItems(group, user, 3, 10).empty());

    // The whole group in the same order, full rows.
    const std::vector<ClipboardItem> all = store->fetchAllItems(group, user);
    EXPECT_EQ(idsOf(all), (QStringList{"front", "image", "older"}));
    // Unlike a page, fetchAllItems returns full rows, so rich text is present.
    EXPECT_EQ(all[1].rtfData, QByteArray("{\\rtf1 image}"));
}

TEST_F(SQLitePersistenceItemReadsTest, InlineImageStaysOutOfPages) {
    // An older row that still holds its full image in the column.
    const ClipboardItem image = imageItem(QStringLiteral("inline"), 1000);
    // Sealed with the shared key, so the column holds what the store itself could have written
    // there.
    const ClipboardItem sealed = SQLitePersistence::encrypted(image, EncryptionKeyStore::shared());
    store->insertItem(image);
    raw().execute(QStringLiteral("UPDATE clipboard_items SET image_data = ? WHERE id = ?"),
                  {*sealed.imageData, QStringLiteral("inline")});
    // With the file gone, the column is the picture's only copy.
    QFile::remove(blobPath(QStringLiteral("inline")));

    const std::vector<ClipboardItem> page = store->fetchItems(group, user, 0, 10);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_FALSE(page[0].imageData.has_value());
    EXPECT_EQ(page[0].thumbnailData, image.thumbnailData);
    // The single fetch falls back to the column copy that the page left out.
    EXPECT_EQ(store->fetchItem(QStringLiteral("inline"), user)->imageData, image.imageData);
}

TEST_F(SQLitePersistenceItemReadsTest, FetchItemSeesTombstonesButNotOtherUsers) {
    insertPageFixture();

    const std::optional<ClipboardItem> gone = store->fetchItem(QStringLiteral("gone"), user);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->isDeleted, 1);
    EXPECT_EQ(gone->textContent, QStringLiteral("deleted"));

    // Another user's id reads as absent, while an empty user id throws instead.
    EXPECT_FALSE(store->fetchItem(QStringLiteral("theirs"), user).has_value());
    EXPECT_THROW(store->fetchItem(QStringLiteral("older"), QString()), PersistenceSecurityError);

    const std::optional<ClipboardItem> image = store->fetchItem(QStringLiteral("image"), user);
    EXPECT_EQ(image->imageData, test::LegacySchemas::samplePng()) << "read from its file";
    // Nothing else holds this picture, so the row still reads but without image data.
    ASSERT_TRUE(QFile::remove(blobPath(QStringLiteral("image"))));
    const std::optional<ClipboardItem> withoutFile =
        store->fetchItem(QStringLiteral("image"), user);
    ASSERT_TRUE(withoutFile.has_value());
    EXPECT_FALSE(withoutFile->imageData.has_value());
}

TEST_F(SQLitePersistenceItemReadsTest, FullImageDataPrefersTheFileOverTheColumn) {
    store->insertItem(imageItem(QStringLiteral("img"), 1000));
    const QByteArray columnImage("an older copy kept in the column");
    // The column holds a different picture from the file, sealed with BlobCipher.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET image_data = ? WHERE id = ?"),
                  {*BlobCipher::encrypt(columnImage), QStringLiteral("img")});

    FullImageData data = store->fetchFullImageData(QStringLiteral("img"), user);
    EXPECT_EQ(data.imageData, test::LegacySchemas::samplePng());
    EXPECT_EQ(data.rtfData, QByteArray("{\\rtf1 img}"));

    ASSERT_TRUE(QFile::remove(blobPath(QStringLiteral("img"))));
    // Only once the file is gone is the column copy returned.
    EXPECT_EQ(store->fetchFullImageData(QStringLiteral("img"), user).imageData, columnImage);

    // Another user gets both fields empty rather than an error.
    const FullImageData none = store->fetchFullImageData(QStringLiteral("img"), otherUser);
    EXPECT_FALSE(none.imageData.has_value());
    EXPECT_FALSE(none.rtfData.has_value());

    // 64 bytes of 'x' do not open as a sealed value. Unlike a missing file, this makes the read
    // throw.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET image_data = ? WHERE id = ?"),
                  {QByteArray(64, 'x'), QStringLiteral("img")});
    EXPECT_ANY_THROW(store->fetchFullImageData(QStringLiteral("img"), user));
}

TEST_F(SQLitePersistenceItemReadsTest, SearchMatchesOpenedTextAndTitles) {
    insertPageFixture();
    // Lives in another group, yet search spans every group of the user.
    store->insertItem(
        textItem(QStringLiteral("photos"), QStringLiteral("my photos album"), 7000, otherGroup));

    struct Case {
        QString query;
        QStringList ids;
    };
    // The empty query lists every live row of the user, newest first: photos 7000, elsewhere 5000,
    // image 3000, older 1000, front 500. Front's sort order does not apply here. "PHOTO" matches
    // case-insensitively, in text and in image's file name. The query is not trimmed: " photos"
    // matches inside "my photos album", but " older" finds no space before "older text". The
    // tombstone and the other user's row never match.
    const std::vector<Case> cases{
        {QStringLiteral(""), {"photos", "elsewhere", "image", "older", "front"}},
        {QStringLiteral("PHOTO"), {"photos", "image"}},
        {QStringLiteral("Older"), {"older"}},
        {QStringLiteral(" photos"), {"photos"}},
        {QStringLiteral(" older"), {}},
        {QStringLiteral("deleted"), {}},
        {QStringLiteral("other user"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(idsOf(store->searchItems(c.query, user, 0, 100)), c.ids);
        // The count agrees with the unpaged result for every query.
        EXPECT_EQ(store->searchItemsCount(c.query, user), c.ids.size());
    }

    // Offset 1, limit 2 of the empty-query order above.
    EXPECT_EQ(idsOf(store->searchItems(QString(), user, 1, 2)),
              (QStringList{"elsewhere", "image"}));
    // Only two rows match "PHOTO", so offset 2 is past the end; a limit of 0 also gives nothing.
    EXPECT_TRUE(store->searchItems(QStringLiteral("PHOTO"), user, 2, 10).empty());
    EXPECT_TRUE(store->searchItems(QStringLiteral("PHOTO"), user, 0, 0).empty());

    const std::vector<ClipboardItem> slice =
        store->searchItems(QStringLiteral("photo"), user, 1, 1);
    ASSERT_EQ(slice.size(), 1u);
    EXPECT_EQ(slice[0].thumbnailData, QByteArray("thumbnail of image"));
    EXPECT_FALSE(slice[0].imageData.has_value());
    EXPECT_FALSE(slice[0].rtfData.has_value());
}

TEST_F(SQLitePersistenceItemReadsTest, TextStoredInTheClearIsReturnedAndSearchedAsStored) {
    store->insertItem(textItem(QStringLiteral("plain"), QStringLiteral("sealed"), 1000));
    // Plain text replaces the sealed value in the column.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET text_content = ? WHERE id = ?"),
                  {QStringLiteral("Written before sealing"), QStringLiteral("plain")});

    // A value that is not sealed is returned, and searched, exactly as stored.
    EXPECT_EQ(store->fetchItems(group, user, 0, 10)[0].textContent,
              QStringLiteral("Written before sealing"));
    EXPECT_EQ(store->searchItemsCount(QStringLiteral("before"), user), 1);
}

// A thumbnail that does not open makes its own card unreadable, not the page.
TEST_F(SQLitePersistenceItemReadsTest, ThumbnailThatDoesNotOpenSpoilsOnlyItsCard) {
    insertPageFixture();
    const std::vector<ClipboardItem> before = store->fetchItems(group, user, 0, 10);
    // 40 bytes that do not open as a sealed thumbnail.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET thumbnail_data = ? WHERE id = ?"),
                  {QByteArray(40, 'x'), QStringLiteral("image")});
    const std::vector<ClipboardItem> page = store->fetchItems(group, user, 0, 10);
    // The page keeps the same rows in the same order; the damage does not throw.
    ASSERT_EQ(idsOf(page), idsOf(before));
    for (size_t i = 0; i < page.size(); ++i) {
        const bool broken = page[i].id == QStringLiteral("image");
        EXPECT_EQ(page[i].contentUnreadable, broken) << page[i].id.toStdString();
        if (broken) {
            EXPECT_EQ(page[i].thumbnailData, std::nullopt);
        } else {
            // Every other card reads exactly as before the damage.
            EXPECT_EQ(page[i], before[i]);
        }
    }
}

TEST_F(SQLitePersistenceItemReadsTest, AsyncFormsReturnTheSameData) {
    insertPageFixture();

    // awaitTask blocks until the task finishes and hands back its value.
    EXPECT_EQ(test::awaitTask(store->fetchItemsAsync(group, user, 0, 10)),
              store->fetchItems(group, user, 0, 10));
    EXPECT_EQ(test::awaitTask(store->searchItemsAsync(QStringLiteral("o"), user, 1, 2)),
              store->searchItems(QStringLiteral("o"), user, 1, 2));
    EXPECT_EQ(test::awaitTask(store->searchItemsCountAsync(QStringLiteral("o"), user)),
              store->searchItemsCount(QStringLiteral("o"), user));

    // An error on the worker reaches the awaiting caller as thrown: here a
    // row that makes no record.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET content_type = ? WHERE id = ?"),
                  {QStringLiteral("bogus"), QStringLiteral("image")});
    // An unknown content type makes the row unreadable as a record, and the whole page read throws
    // through the task.
    EXPECT_ANY_THROW(test::awaitTask(store->fetchItemsAsync(group, user, 0, 10)));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_item_reads_test

// Keeping a downloaded full-size image and a first thumbnail: only those
// columns (or the image file) and the duplicate key of the picture change,
// only while the row is still live and as it was read, and never with a
// change stamp.
#include "Models/PictureFacts.h"
#include "Models/ThumbnailBounds.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>

#include "support/FileContents.h"

namespace corvantile::sqlite_persistence_downloaded_image_test {
namespace {

using test::NotificationRecorder;

// Tests drive storeDownloadedImage and storeMissingThumbnail against rows seeded by remoteImage,
// then compare raw rows from rowOf with snapshots taken before the call. columnsExcept snapshots
// every stored column except the ones a call may write, so one equality check covers the whole row
// without listing columns. Each test also reads back through the store (fetchFullImageData,
// fetchItem, findDuplicate), so both the sealed stored form and the opened form are checked.
// NotificationRecorder and SystemLog::Capture record side effects: whether a local change was
// announced, and whether the inline fallback was logged.
const QString itemsTable = QStringLiteral("clipboard_items");

// Encodes a real 64x48 picture in the given Qt format; the one white pixel keeps it from being a
// single flat colour.
QByteArray encodedPicture(const char* format) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    image.setPixelColor(3, 5, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class SQLitePersistenceDownloadedImageTest : public test::PersistenceTest {
protected:
    // An image that arrived by sync: size and checksum known, no image here
    // and so no key, clean, stamped by the other device.
    ClipboardItem remoteImage(const QString& id, const QString& userId = user) {
        // Starts from the fixture's image item and strips what a pull does not carry: image bytes,
        // thumbnail and key.
        ClipboardItem item = imageItem(id, 1000, group, userId);
        item.imageData.reset();
        item.thumbnailData.reset();
        item.duplicateKey.clear();
        item.dirty = 0;
        item.blobStatus = QStringLiteral("uploaded");
        item.blobSize = 1234;
        // 64 characters, the length of a hex SHA-256 digest; it only has to differ from the run of
        // 'b' used by the swapped-picture case.
        item.blobSha256 = QString(64, QLatin1Char('a'));
        item.lastModifiedDeviceId = QStringLiteral("other-device");
        item.lastModifiedDeviceOS = QStringLiteral("macOS");
        item.remoteVersion = 7;
        // Inserted before returning, so the returned value is exactly the row as a later caller
        // read it.
        store->insertItem(item);
        return item;
    }

    // Every column of the stored row except the named ones.
    std::vector<std::pair<QString, db::SqlValue>> columnsExcept(const QString& id,
                                                                const QStringList& skipped) {
        // rowOf reads the raw stored row, so values compare as stored (sealed), not as the store
        // opens them.
        const db::Row row = rowOf(itemsTable, id);
        std::vector<std::pair<QString, db::SqlValue>> values;
        for (const QString& name : row.columnNames()) {
            // Order follows row.columnNames(), so two snapshots of the same row compare element by
            // element.
            if (!skipped.contains(name)) values.emplace_back(name, row.value(name));
        }
        return values;
    }

    // Plain text, not a decodable image; it also serves as the "no picture" case for key
    // derivation.
    const QByteArray downloaded = QByteArray("downloaded image bytes");
};

TEST_F(SQLitePersistenceDownloadedImageTest, KeepsTheImageSealedInItsFileAndChangesNothingElse) {
    const ClipboardItem asRead = remoteImage(QStringLiteral("img-1"));
    // Only these two columns are left out of the snapshot; image_data is then checked separately
    // to still be null.
    const QStringList changing{QStringLiteral("image_data"), QStringLiteral("duplicate_key")};
    const auto before = columnsExcept(asRead.id, changing);
    NotificationRecorder changes(NotificationName::localClipboardDidChange);

    EXPECT_TRUE(store->storeDownloadedImage(asRead, downloaded));

    // The file must exist, differ from the plaintext, and still open back to exactly the
    // downloaded bytes.
    const QByteArray sealed = test::fileBytes(blobPath(asRead.id));
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_NE(sealed, downloaded) << "the file is sealed";
    EXPECT_EQ(BlobCipher::decrypt(sealed), downloaded);
    EXPECT_TRUE(rowOf(itemsTable, asRead.id).value(QStringLiteral("image_data")).isNull());
    EXPECT_EQ(columnsExcept(asRead.id, changing), before)
        << "no stamp, no dirty flag, no blob status or byte count";
    // fetchFullImageData has to find the file from the row and open it to return the original
    // bytes.
    EXPECT_EQ(store->fetchFullImageData(asRead.id, user).imageData, downloaded);
    // Counts localClipboardDidChange posts since the recorder was created; zero means the store
    // announced no local change.
    EXPECT_EQ(changes.count(), 0) << "nothing waits to be pushed";
}

// The pull cannot give a picture of another device its key (the key rests on
// the picture); the download does, and it is the key capturing the same bytes
// gives, so a later copy of that picture here finds the card.
TEST_F(SQLitePersistenceDownloadedImageTest, DownloadedPictureGetsTheKeyItsCaptureGives) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // PNG and JPEG exercise two decoders; the third case shows the key is still set, and must
    // equal PictureFacts' key, when the bytes decode as no picture.
    const std::vector<Case> cases{
        {"PNG", encodedPicture("PNG")},
        {"JPEG", encodedPicture("JPEG")},
        {"bytes that are no picture", downloaded},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per case (img-1, img-2, img-3) keeps the rows from colliding.
        ClipboardItem asRead = remoteImage(QStringLiteral("img-%1").arg(++n));
        // The expected key is computed as capture computes it, with ThumbnailBounds::maxEdge as
        // the bound.
        const QString captured = PictureFacts::of(c.bytes, ThumbnailBounds::maxEdge).duplicateKey();
        ASSERT_EQ(asRead.duplicateKey, QString()) << "as the pull leaves it";

        EXPECT_TRUE(store->storeDownloadedImage(asRead, c.bytes));

        EXPECT_EQ(rowOf(itemsTable, asRead.id).text(QStringLiteral("duplicate_key")), captured);
        // value_or(ClipboardItem()) turns a miss into an empty id, so a missing row fails the
        // comparison instead of dereferencing an empty optional.
        EXPECT_EQ(store->findDuplicate(captured, group, user).value_or(ClipboardItem()).id,
                  asRead.id);
    }
}

TEST_F(SQLitePersistenceDownloadedImageTest, IdThatCannotNameAFileKeepsTheImageInline) {
    // The slash makes the id unusable as a file name, which forces the inline path.
    const QString id = QStringLiteral("a/b");
    const ClipboardItem asRead = remoteImage(id);
    SystemLog::Capture log;

    EXPECT_TRUE(store->storeDownloadedImage(asRead, downloaded));

    // optionalBlob tells a null column apart from a stored value; here the sealed bytes must be in
    // the row itself.
    const std::optional<QByteArray> inline_ =
        rowOf(itemsTable, id).optionalBlob(QStringLiteral("image_data"));
    ASSERT_TRUE(inline_.has_value());
    EXPECT_EQ(BlobCipher::decrypt(inline_), downloaded);
    // Exactly one log entry with this message, so the fallback is logged once per call.
    EXPECT_EQ(log.count(QStringLiteral("; 回落内联存储")), 1);
    EXPECT_EQ(store->fetchFullImageData(id, user).imageData, downloaded);
}

// The download took seconds: whatever happened to the row meanwhile wins, and
// no image file is left behind for it.
TEST_F(SQLitePersistenceDownloadedImageTest, RowThatChangedMeanwhileIsLeftAsItIs) {
    using Change = std::function<void(SQLitePersistence&, db::Connection&, const ClipboardItem&)>;
    // meanwhile alters the row after it was read; readAs lets one case claim the row for a
    // different user.
    struct Case {
        const char* name;
        Change meanwhile;
        QString readAs = user;
    };
    const std::vector<Case> cases{
        {"deleted", [](SQLitePersistence& s, db::Connection&,
                       const ClipboardItem& item) { s.softDeleteItem(item.id, item.userId); }},
        {"edited",
         [](SQLitePersistence& s, db::Connection&, const ClipboardItem& item) {
             ClipboardItem edited = item;
             edited.sourceFileName = QStringLiteral("new title");
             edited.lastModifiedAt = item.lastModifiedAt + 5;
             edited.dirty = 1;
             s.updateItem(edited, item.userId);
         }},
        {"tombstoned without a new stamp",
         [](SQLitePersistence&, db::Connection& c, const ClipboardItem& item) {
             // Written through the raw connection, so the row is deleted without the store setting
             // a new stamp; the check cannot rely on the modification time alone.
             c.execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE id = ?"),
                       {item.id});
         }},
        {"of another user", [](SQLitePersistence&, db::Connection&, const ClipboardItem&) {},
         otherUser},
        // The server swaps a row's picture without a new modification time:
        // the bytes fetched for the old one are neither its image nor its key.
        {"given another picture without a new stamp",
         [](SQLitePersistence&, db::Connection& c, const ClipboardItem& item) {
             // Only the checksum changes; the store must notice that the row no longer matches the
             // item it was given.
             c.execute(QStringLiteral("UPDATE clipboard_items SET blob_sha256 = ? WHERE id = ?"),
                       {QString(64, QLatin1Char('b')), item.id});
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipboardItem asRead = remoteImage(QStringLiteral("img-%1").arg(++n));
        c.meanwhile(*store, raw(), asRead);
        ClipboardItem claimed = asRead;
        // claimed differs from asRead only in userId, and only in the other-user case.
        claimed.userId = c.readAs;
        // Taken after the change, with nothing skipped, so every column must stay exactly as the
        // change left it.
        const auto before = columnsExcept(asRead.id, {});

        EXPECT_FALSE(store->storeDownloadedImage(claimed, downloaded));

        EXPECT_EQ(columnsExcept(asRead.id, {}), before);
        // Neither user's path may hold a file, whether none was written or the written one was
        // removed.
        EXPECT_FALSE(QFileInfo::exists(blobPath(asRead.id, user)));
        EXPECT_FALSE(QFileInfo::exists(blobPath(asRead.id, otherUser)));
    }
}

TEST_F(SQLitePersistenceDownloadedImageTest, FailedWriteRemovesTheFileItWrote) {
    const ClipboardItem asRead = remoteImage(QStringLiteral("img-1"));
    // The trigger aborts any UPDATE of image_data, so the row write fails with an SQLite error and
    // the call throws.
    raw().executeScript(
        QStringLiteral("CREATE TRIGGER refuse_image BEFORE UPDATE OF image_data ON clipboard_items "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    EXPECT_ANY_THROW(store->storeDownloadedImage(asRead, downloaded));

    EXPECT_FALSE(QFileInfo::exists(blobPath(asRead.id)));
    // The row still has no image, so no half-stored state is visible through the store.
    EXPECT_EQ(store->fetchFullImageData(asRead.id, user).imageData, std::nullopt);
}

TEST_F(SQLitePersistenceDownloadedImageTest, TextItemAndMissingUserAreRefused) {
    // A text item is refused with false, and no file is written for it.
    ClipboardItem text = textItem(QStringLiteral("t-1"), QStringLiteral("hello"), 1000);
    store->insertItem(text);
    EXPECT_FALSE(store->storeDownloadedImage(text, downloaded));
    EXPECT_FALSE(QFileInfo::exists(blobPath(text.id)));

    ClipboardItem anonymous = remoteImage(QStringLiteral("img-1"));
    // An empty user id throws PersistenceSecurityError instead of returning false, for both calls;
    // storeMissingThumbnail is given an empty user directly.
    anonymous.userId.clear();
    EXPECT_THROW(store->storeDownloadedImage(anonymous, downloaded), PersistenceSecurityError);
    EXPECT_THROW(store->storeMissingThumbnail(anonymous.id, QString(), QByteArray("thumb")),
                 PersistenceSecurityError);
}

TEST_F(SQLitePersistenceDownloadedImageTest, ThumbnailIsAddedSealedOnlyWhereTheLiveRowHasNone) {
    const ClipboardItem bare = remoteImage(QStringLiteral("bare"));
    // Only thumbnail_data may change, so the snapshot skips just that column.
    const auto before = columnsExcept(bare.id, {QStringLiteral("thumbnail_data")});
    NotificationRecorder changes(NotificationName::localClipboardDidChange);

    EXPECT_TRUE(store->storeMissingThumbnail(bare.id, user, QByteArray("thumb")));

    const std::optional<QByteArray> stored =
        rowOf(itemsTable, bare.id).optionalBlob(QStringLiteral("thumbnail_data"));
    ASSERT_TRUE(stored.has_value());
    // The raw column differs from the plaintext, while fetchItem returns it opened.
    EXPECT_NE(*stored, QByteArray("thumb")) << "kept sealed";
    EXPECT_EQ(store->fetchItem(bare.id, user)->thumbnailData, QByteArray("thumb"));
    EXPECT_EQ(columnsExcept(bare.id, {QStringLiteral("thumbnail_data")}), before);
    EXPECT_EQ(changes.count(), 0);

    // A thumbnail that is already there stays; tombstones and other users'
    // rows get none.
    EXPECT_FALSE(store->storeMissingThumbnail(bare.id, user, QByteArray("second")));
    EXPECT_EQ(store->fetchItem(bare.id, user)->thumbnailData, QByteArray("thumb"));

    const ClipboardItem deleted = remoteImage(QStringLiteral("deleted"));
    store->softDeleteItem(deleted.id, user);
    EXPECT_FALSE(store->storeMissingThumbnail(deleted.id, user, QByteArray("thumb")));
    EXPECT_TRUE(rowOf(itemsTable, deleted.id).value(QStringLiteral("thumbnail_data")).isNull());

    // This row belongs to otherUser, but the call names user, so it finds no matching row.
    const ClipboardItem foreign = remoteImage(QStringLiteral("foreign"), otherUser);
    EXPECT_FALSE(store->storeMissingThumbnail(foreign.id, user, QByteArray("thumb")));
    EXPECT_TRUE(
        rowOf(itemsTable, foreign.id, otherUser).value(QStringLiteral("thumbnail_data")).isNull());
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_downloaded_image_test

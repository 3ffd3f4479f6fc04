/*
 * Tests how a pulled item record, as a sync page carries it, becomes a local ClipboardItem through
 * ItemRecordDTO::fromJson followed by toLocalItem with the local user id. record() builds a full
 * image record belonging to another user; each test edits a copy and checks the mapped item. The
 * tests pin the mapping field by field, the cases that choose a content type or visibility or fall
 * back to other values, and the rule that a thumbnail which is not valid Base64, not a picture, or
 * outside ThumbnailBounds is dropped while every other field is kept. Some rules hold for every
 * record: the owner becomes the local user, the item is not dirty, and creation time equals
 * modification time.
 */
#include "Models/Sync/ItemRecordDTO.h"

#include "Models/DeclaredPictures.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Models/ThumbnailBounds.h"
#include "support/QtPrinting.h"

#include <QBuffer>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

using declared_pictures::encodedPicture;
using declared_pictures::pngDeclaring;

// A thumbnail as another device makes it.
const QByteArray& smallThumbnail() {
    // Encoded once and kept, so the comparison with the mapped thumbnail is against the very same
    // bytes.
    static const QByteArray png = encodedPicture(4, 3, "PNG");
    return png;
}

// A full image record of another user, as a pull page carries it.
QJsonObject record() {
    // The record carries source_app_bundle_id both at top level and inside the metadata, has no
    // created_at, and gives last_modified_at and deleted_at distinct values, so the test can tell
    // which place each field is taken from.
    return QJsonObject{{"item_id", "item-1"},
                       {"user_id", "someone-else"},
                       {"group_id", "group-9"},
                       {"content_type", "image"},
                       {"text_content", "caption"},
                       {"thumbnail_b64", encodeBase64(smallThumbnail())},
                       {"image_blob_meta", QJsonObject{{"size", 4096},
                                                       {"sha256", "abcd"},
                                                       {"etag", "e1"},
                                                       {"source_app_bundle_id", "meta.app"},
                                                       {"original_image_width", 640},
                                                       {"original_image_height", 480},
                                                       {"original_image_byte_count", 9000}}},
                       {"blob_url", "sync/blob/item-1"},
                       {"source_file_name", "a.png"},
                       {"source_app_bundle_id", "record.app"},
                       {"visibility_type", 1},
                       {"sort_order", 1700000000999LL},
                       {"created_device_os", "Linux"},
                       {"created_device_id", "DEV-A"},
                       {"last_modified_device_os", "macOS"},
                       {"last_modified_device_id", "DEV-B"},
                       {"last_modified_at", 1700000000500LL},
                       {"is_deleted", true},
                       {"deleted_at", 1700000000600LL},
                       {"version", 77}};
}

// The record's user_id is replaced by the local user "me" passed here.
ClipboardItem mapped(const QJsonObject& json) {
    return ItemRecordDTO::fromJson(json).toLocalItem(QStringLiteral("me"));
}

TEST(PulledItemMappingTest, EveryFieldComesFromItsPlaceInTheRecord) {
    const ClipboardItem item = mapped(record());
    EXPECT_EQ(item.id, QStringLiteral("item-1"));
    EXPECT_EQ(item.userId, QStringLiteral("me"));
    EXPECT_EQ(item.contentType, ContentType::image);
    EXPECT_EQ(item.textContent, QStringLiteral("caption"));
    EXPECT_FALSE(item.imageData.has_value());
    EXPECT_FALSE(item.rtfData.has_value());
    EXPECT_EQ(item.thumbnailData, smallThumbnail());
    // visibility_type 1 maps to semiPrivate.
    EXPECT_EQ(item.visibilityType, VisibilityType::semiPrivate);
    EXPECT_EQ(item.groupId, QStringLiteral("group-9"));
    EXPECT_EQ(item.sortOrder, 1700000000999LL);
    EXPECT_EQ(item.sourceFileName, QStringLiteral("a.png"));
    // The record's own bundle id wins over the one in image_blob_meta ("meta.app").
    EXPECT_EQ(item.sourceAppBundleId, QStringLiteral("record.app"));
    EXPECT_EQ(item.originalImageWidth, 640);
    EXPECT_EQ(item.originalImageHeight, 480);
    EXPECT_EQ(item.originalImageByteCount, 9000);
    EXPECT_EQ(item.createdDeviceOS, QStringLiteral("Linux"));
    EXPECT_EQ(item.createdDeviceId, QStringLiteral("DEV-A"));
    EXPECT_EQ(item.lastModifiedDeviceOS, QStringLiteral("macOS"));
    EXPECT_EQ(item.lastModifiedDeviceId, QStringLiteral("DEV-B"));
    // With no creation time in the record, createdAt takes last_modified_at, 1700000000500, not
    // sort_order or deleted_at.
    EXPECT_EQ(item.createdAt, 1700000000500LL);
    EXPECT_EQ(item.lastModifiedAt, 1700000000500LL);
    // A pulled item starts with dirty set to 0.
    EXPECT_EQ(item.dirty, 0);
    EXPECT_EQ(item.isDeleted, 1);
    EXPECT_EQ(item.deletedAt, 1700000000600LL);
    EXPECT_EQ(item.remoteVersion, 77);
    // The blob status is "none" while size, hash and URL are filled from the record and its
    // metadata.
    EXPECT_EQ(item.blobStatus, QStringLiteral("none"));
    EXPECT_EQ(item.blobSize, 4096);
    EXPECT_EQ(item.blobSha256, QStringLiteral("abcd"));
    EXPECT_EQ(item.blobUrl, QStringLiteral("sync/blob/item-1"));
    EXPECT_FALSE(item.blobFailReason.has_value());
    // An image's key needs its bytes, which the record does not carry.
    EXPECT_TRUE(item.duplicateKey.isEmpty());
}

// Each row edits one field of the full record; the mapping picks visibility 0 as public, 1 as
// semiPrivate and any other value (7 here) as private, takes content_type only for the exact
// "image" (case matters) and reads everything else as text, falls back from a missing byte count
// to the blob size, and drops only the thumbnail when its Base64 is bad.
TEST(PulledItemMappingTest, TheTableOfEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        std::function<void(const ClipboardItem&)> check;
    };
    const Case cases[] = {
        {"visibility 0 is public", [](QJsonObject& j) { j["visibility_type"] = 0; },
         [](const ClipboardItem& i) { EXPECT_EQ(i.visibilityType, VisibilityType::public_); }},
        {"visibility 2 is private", [](QJsonObject& j) { j["visibility_type"] = 2; },
         [](const ClipboardItem& i) { EXPECT_EQ(i.visibilityType, VisibilityType::private_); }},
        {"visibility 7 is private", [](QJsonObject& j) { j["visibility_type"] = 7; },
         [](const ClipboardItem& i) { EXPECT_EQ(i.visibilityType, VisibilityType::private_); }},
        {"\"Image\" is text", [](QJsonObject& j) { j["content_type"] = "Image"; },
         [](const ClipboardItem& i) { EXPECT_EQ(i.contentType, ContentType::text); }},
        {"another type is text", [](QJsonObject& j) { j["content_type"] = "file"; },
         [](const ClipboardItem& i) { EXPECT_EQ(i.contentType, ContentType::text); }},
        {"no metadata", [](QJsonObject& j) { j.remove("image_blob_meta"); },
         [](const ClipboardItem& i) {
             EXPECT_EQ(i.contentType, ContentType::image);
             // Without metadata, none of the dimensions, byte count, size or hash is set, yet the
             // item stays an image.
             EXPECT_FALSE(i.originalImageWidth || i.originalImageHeight ||
                          i.originalImageByteCount || i.blobSize || i.blobSha256);
             EXPECT_EQ(i.blobStatus, QStringLiteral("none"));
         }},
        {"byte count from size",
         [](QJsonObject& j) {
             // toObject returns a copy, so the edited metadata must be written back into the
             // record.
             QJsonObject meta = j["image_blob_meta"].toObject();
             meta.remove("original_image_byte_count");
             j["image_blob_meta"] = meta;
         },
         [](const ClipboardItem& i) { EXPECT_EQ(i.originalImageByteCount, 4096); }},
        {"bad Base64", [](QJsonObject& j) { j["thumbnail_b64"] = "a%b="; },
         [](const ClipboardItem& i) {
             EXPECT_FALSE(i.thumbnailData.has_value());
             EXPECT_EQ(i.id, QStringLiteral("item-1"));
             EXPECT_EQ(i.blobSize, 4096);
         }},
        {"no thumbnail", [](QJsonObject& j) { j.remove("thumbnail_b64"); },
         [](const ClipboardItem& i) { EXPECT_FALSE(i.thumbnailData.has_value()); }},
        {"not deleted",
         [](QJsonObject& j) {
             j["is_deleted"] = false;
             j.remove("deleted_at");
         },
         [](const ClipboardItem& i) {
             EXPECT_EQ(i.isDeleted, 0);
             EXPECT_FALSE(i.deletedAt.has_value());
         }},
        {"a text without text has no key",
         [](QJsonObject& j) {
             j["content_type"] = "text";
             j.remove("text_content");
         },
         [](const ClipboardItem& i) {
             EXPECT_FALSE(i.textContent.has_value());
             EXPECT_TRUE(i.duplicateKey.isEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject json = record();
        c.change(json);
        const ClipboardItem item = mapped(json);
        c.check(item);
        // The rules that hold for every record.
        EXPECT_EQ(item.userId, QStringLiteral("me"));
        EXPECT_EQ(item.dirty, 0);
        EXPECT_EQ(item.createdAt, item.lastModifiedAt);
    }
}

// Another device's thumbnail is decoded for every card that shows it, and a
// few kilobytes of PNG can declare thousands of pixels a side: one over the
// thumbnail bounds, in pixels or in bytes, is dropped like one that is no
// picture, and the card shows what it shows for an item without one. The
// rest of the item stays.
TEST(PulledItemMappingTest, AThumbnailOutsideTheBoundsIsDropped) {
    QImage noise(300, 300, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.generate());
    QByteArray noisy;
    {
        QBuffer buffer(&noisy);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
    }
    // Both picture inputs are checked first so that a case that passes is not passing for the
    // wrong reason.
    ASSERT_GT(noisy.size(), ThumbnailBounds::maxBytes);
    const QByteArray declaring = pngDeclaring(5600, 5600);
    // Under 100 bytes of header and chunks declare 5600 x 5600 pixels.
    ASSERT_LT(declaring.size(), 100);

    struct Case {
        const char* what;
        QByteArray bytes;
        bool kept;
    };
    // The rows place the pixel bound at 300 a side: 300 x 300 and 120 x 300 are kept, one pixel
    // wider or taller is dropped, as are the forged header, the oversized noise, bytes that are no
    // picture, and empty input.
    const Case cases[] = {
        {"the largest thumbnail", encodedPicture(300, 300, "PNG"), true},
        {"a usual one", encodedPicture(300, 169, "JPEG"), true},
        {"a tall one", encodedPicture(120, 300, "PNG"), true},
        {"one pixel wider", encodedPicture(301, 10, "PNG"), false},
        {"one pixel taller", encodedPicture(10, 301, "PNG"), false},
        {"a tiny PNG declaring 5600 x 5600", declaring, false},
        {"more bytes than a push sends", noisy, false},
        {"no picture", QByteArray("hello"), false},
        {"nothing", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject json = record();
        json["thumbnail_b64"] = encodeBase64(c.bytes);
        const ClipboardItem item = mapped(json);
        EXPECT_EQ(item.thumbnailData.has_value(), c.kept);
        if (c.kept) {
            // A kept thumbnail is the sent bytes unchanged, not a re-encoding.
            EXPECT_EQ(*item.thumbnailData, c.bytes);
        }
        // Dropping the thumbnail leaves the rest of the item as mapped.
        EXPECT_EQ(item.id, QStringLiteral("item-1"));
        EXPECT_EQ(item.blobSize, 4096);
        EXPECT_EQ(item.originalImageWidth, 640);
    }
}

}  // namespace

/*
 * Exercises the wire records of item and group sync: pulled pages, item records, push acks,
 * outgoing change payloads, blob upload answers, the visibility mapping and strict Base64. Reading
 * goes through each record's fromJson. It throws JsonDecodingError for a missing or mistyped
 * required field, so one bad row fails the whole page, and the error path names that row's array
 * index. An optional field that is absent or null reads as none. Writing goes through toJson and
 * JsonObjectWriter::compact, which leave out unset optional fields and keep 64-bit integers exact.
 * The helpers json, withItem and pageWith build answers from raw text, so a case can vary one
 * field.
 */
#include "Models/DeclaredPictures.h"
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Models/Sync/BlobUploadResponseDTO.h"
#include "Models/Sync/GroupPayloadDTO.h"
#include "Models/Sync/ItemPayloadDTO.h"
#include "Models/Sync/ItemRecordDTO.h"
#include "Models/Sync/PullGroupsResponse.h"
#include "Models/Sync/PullItemsResponse.h"
#include "Models/Sync/PushItemsRequest.h"
#include "Models/Sync/PushItemsResponse.h"
#include "Models/Sync/SyncWireFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace corvantile::sync_wire_records_test {
namespace {

// A parse error is reported as a test failure rather than an exception. On invalid text the
// document is null and doc.object() returns an empty object, which then fails in the decoder under
// test.
QJsonObject json(const char* text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// user_id differs from the "me" passed to toLocalItem later, which shows the local user replaces
// it. "false" occurs only once, as is_deleted, so replace("false", ...) changes just that field.
const char* const itemJson =
    R"({"item_id":"i1","user_id":"someone-else","group_id":"g1","content_type":"text",)"
    R"("text_content":"hello","visibility_type":0,"sort_order":5,"last_modified_at":1000,)"
    R"("is_deleted":false,"version":3})";

// %1 is appended after version, so itemFields must begin with a comma to add keys. An empty string
// leaves the base image item unchanged.
QString withItem(const char* itemFields) {
    return QStringLiteral(R"({"item_id":"i1","user_id":"u","group_id":"g1","content_type":"image",)"
                          R"("visibility_type":0,"sort_order":5,"last_modified_at":1000,)"
                          R"("is_deleted":false,"version":3%1})")
        .arg(QString::fromUtf8(itemFields));
}

// Wraps one item object into a page with next_cursor 1 and has_more false.
QJsonObject pageWith(const QString& itemObject) {
    return json(
        QStringLiteral(R"({"resource":"items","next_cursor":1,"has_more":false,"items":[%1]})")
            .arg(itemObject)
            .toUtf8()
            .constData());
}

TEST(SyncWireRecords, PullPagesWithoutRowsReadAsEmptyPagesWhoseCursorApplies) {
    for (const char* text :
         {R"({"resource":"items","next_cursor":42,"has_more":false})",
          R"({"resource":"items","items":null,"next_cursor":42,"has_more":false})"}) {
        // With items absent or null, the page still decodes: the list is empty, but the cursor and
        // has_more are kept so the caller can move on.
        const PullItemsResponse page = PullItemsResponse::fromJson(json(text));
        EXPECT_TRUE(page.items.isEmpty()) << text;
        EXPECT_EQ(page.nextCursor, 42);
        EXPECT_FALSE(page.hasMore);
    }
    // Group pages follow the same rule for their groups key.
    const PullGroupsResponse groups = PullGroupsResponse::fromJson(
        json(R"({"resource":"groups","groups":null,"next_cursor":7,"has_more":true})"));
    EXPECT_TRUE(groups.groups.isEmpty());
    EXPECT_EQ(groups.nextCursor, 7);
    EXPECT_TRUE(groups.hasMore);
}

TEST(SyncWireRecords, AnswersThatBreakARuleFailAsAWhole) {
    // Each case breaks exactly one rule: a required cursor or has_more is missing, blob meta lacks
    // etag, is_deleted is 1 instead of a bool, the cursor is fractional, acks are missing, or
    // server_item has a group's fields instead of an item's. isPush selects PushItemsResponse
    // instead of PullItemsResponse as the decoder.
    const struct {
        const char* name;
        QJsonObject answer;
        bool isPush;
    } cases[] = {
        {"no next_cursor", json(R"({"resource":"items","has_more":false})"), false},
        {"no has_more", json(R"({"resource":"items","next_cursor":1})"), false},
        {"blob meta without etag",
         pageWith(withItem(R"(,"image_blob_meta":{"size":1,"sha256":"x"})")), false},
        {"is_deleted as a number", pageWith(QString::fromUtf8(itemJson).replace("false", "1")),
         false},
        {"fractional cursor", json(R"({"resource":"items","next_cursor":1.5,"has_more":false})"),
         false},
        {"push without acks", json(R"({})"), true},
        {"server_item that is a group",
         json(R"({"acks":[{"client_op_id":"o","pk":"i1","status":"conflict","version":2,)"
              R"("server_item":{"group_id":"g","name":"n","sort_order":1,"is_system":false,)"
              R"("last_modified_at":1,"is_deleted":false,"version":1}}]})"),
         true},
    };
    for (const auto& c : cases) {
        if (c.isPush)
            EXPECT_THROW(PushItemsResponse::fromJson(c.answer), JsonDecodingError) << c.name;
        else
            EXPECT_THROW(PullItemsResponse::fromJson(c.answer), JsonDecodingError) << c.name;
    }
}

TEST(SyncWireRecords, AFullPageKeepsItsOrderAndOneBadRecordFailsIt) {
    // Each record carries a 3000-byte thumbnail; its 4000 Base64 characters make the 500-record
    // page about 2 MB of text. version equals i, so the decoded order can be checked by value.
    const auto record = [](int i) {
        return QJsonObject{{"item_id", QStringLiteral("item-%1").arg(i)},
                           {"user_id", "u"},
                           {"group_id", "g"},
                           {"content_type", "image"},
                           {"thumbnail_b64", encodeBase64(QByteArray(3000, char('a' + i % 26)))},
                           {"visibility_type", 0},
                           {"sort_order", i},
                           {"last_modified_at", 1000 + i},
                           {"is_deleted", false},
                           {"version", i}};
    };
    QJsonArray items;
    for (int i = 0; i < 500; ++i) items.append(record(i));
    const QJsonObject page{
        {"resource", "items"}, {"items", items}, {"next_cursor", 9}, {"has_more", true}};

    const PullItemsResponse read = PullItemsResponse::fromJson(page);
    ASSERT_EQ(read.items.size(), 500);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(read.items[i].itemId, QStringLiteral("item-%1").arg(i));
        EXPECT_EQ(read.items[i].version, i);
    }
    EXPECT_EQ(read.nextCursor, 9);

    // The first, a middle and the last record are broken in turn. "seven" is a string where an
    // integer version is required.
    for (const int bad : {0, 377, 499}) {
        QJsonArray broken = items;
        QJsonObject wrong = record(bad);
        wrong.insert("version", "seven");
        broken[bad] = wrong;
        QJsonObject brokenPage = page;
        brokenPage.insert("items", broken);
        // try/catch is used instead of EXPECT_THROW so the error's path can be checked for the
        // index, for example "[377]".
        try {
            PullItemsResponse::fromJson(brokenPage);
            ADD_FAILURE() << "record " << bad << " was taken";
        } catch (const JsonDecodingError& error) {
            EXPECT_TRUE(error.path().contains(QStringLiteral("[%1]").arg(bad))) << error.what();
        }
    }
}

TEST(SyncWireRecords, ItemRecordsReadOptionalBlobMetaAndTombstones) {
    // An absent image_blob_meta and a null one both read as no meta.
    for (const char* extra : {"", R"(,"image_blob_meta":null)"}) {
        const PullItemsResponse page = PullItemsResponse::fromJson(pageWith(withItem(extra)));
        ASSERT_EQ(page.items.size(), 1);
        EXPECT_FALSE(page.items[0].imageBlobMeta.has_value()) << extra;
    }
    // The meta gives original_image_width but not original_image_height, which shows that each
    // dimension is optional on its own.
    const ItemRecordDTO withMeta = ItemRecordDTO::fromJson(json(
        withItem(
            R"(,"image_blob_meta":{"size":10,"sha256":"ab","etag":"e","original_image_width":4})")
            .toUtf8()
            .constData()));
    ASSERT_TRUE(withMeta.imageBlobMeta.has_value());
    EXPECT_EQ(withMeta.imageBlobMeta->size, 10);
    EXPECT_EQ(withMeta.imageBlobMeta->originalImageWidth, 4);
    EXPECT_FALSE(withMeta.imageBlobMeta->originalImageHeight.has_value());

    // Swapping the single false for true turns the record into a tombstone.
    const ItemRecordDTO tombstone = ItemRecordDTO::fromJson(
        json(QString::fromUtf8(itemJson).replace("false", "true").toUtf8().constData()));
    EXPECT_TRUE(tombstone.isDeleted);
}

TEST(SyncWireRecords, AcksReadWithAbsentFieldsAndAnEmptyListIsNoAcks) {
    // An empty acks array is valid. That differs from a missing acks key, which fails in the cases
    // above.
    EXPECT_TRUE(PushItemsResponse::fromJson(json(R"({"acks":[]})")).acks.isEmpty());
    // The first ack omits code, message and server_item, and the second sets server_item to null;
    // both forms read as none.
    const PushItemsResponse answer = PushItemsResponse::fromJson(json(
        R"({"acks":[{"client_op_id":"o","pk":"i1","status":"accepted","version":7},)"
        R"({"client_op_id":"o2","pk":"i2","status":"conflict","version":8,"server_item":null}]})"));
    ASSERT_EQ(answer.acks.size(), 2);
    EXPECT_EQ(answer.acks[0].version, 7);
    EXPECT_FALSE(answer.acks[0].code.has_value());
    EXPECT_FALSE(answer.acks[0].message.has_value());
    EXPECT_FALSE(answer.acks[0].serverItem.has_value());
    EXPECT_FALSE(answer.acks[1].serverItem.has_value());
}

TEST(SyncWireRecords, AMinimalItemChangeIsWrittenWithNineKeysAndNoNulls) {
    ItemPayloadDTO change;
    change.clientOpId = QStringLiteral("u:items:i1:1000");
    change.itemId = QStringLiteral("i1");
    change.groupId = QStringLiteral("g1");
    change.contentType = QStringLiteral("text");
    change.visibilityType = wireVisibility(VisibilityType::private_);
    // 9007199254740993 is 2^53 + 1. The compact text must keep it digit for digit, and reading it
    // back must return the same integer.
    change.sortOrder = 9007199254740993;  // beyond a double's exact range
    change.lastModifiedDeviceId = QStringLiteral("dev");
    change.lastModifiedAt = 1000;
    const QJsonObject written = change.toJson();
    // Sorting the keys makes the comparison independent of object order. Only the set fields
    // appear, plus is_deleted, which is written although the test never sets it.
    QStringList keys = written.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"client_op_id", "content_type", "group_id", "is_deleted",
                                 "item_id", "last_modified_at", "last_modified_device_id",
                                 "sort_order", "visibility_type"}));
    // private_ goes out on the wire as 2.
    EXPECT_EQ(written.value("visibility_type").toInteger(), 2);
    EXPECT_TRUE(written.value("is_deleted").isBool());
    const QByteArray text = JsonObjectWriter::compact(written);
    // The compact form has no null values and no whitespace.
    EXPECT_FALSE(text.contains("null"));
    EXPECT_FALSE(text.contains(' '));
    EXPECT_TRUE(text.contains("9007199254740993")) << text.constData();
    EXPECT_EQ(ItemPayloadDTO::fromJson(written).sortOrder, 9007199254740993);

    // The request wrapper writes an empty change list as [].
    PushItemsRequest empty;
    // Only resource is set and no changes are added, yet changes must come out as an array rather
    // than be left out.
    empty.resource = QStringLiteral("items");
    const QJsonValue changes = empty.toJson().value("changes");
    EXPECT_TRUE(changes.isArray());
    EXPECT_EQ(changes.toArray().size(), 0);
}

TEST(SyncWireRecords, GroupChangesAndUploadAnswersRoundTrip) {
    // colorHex and lastModifiedDeviceId are nullopt, so toJson must omit their keys. The non-ASCII
    // name checks that text survives the round trip.
    GroupPayloadDTO group{.clientOpId = "u:groups:g:5",
                          .groupId = "g",
                          .name = "工作",
                          .colorHex = std::nullopt,
                          .sortOrder = 2,
                          .isSystem = false,
                          .lastModifiedDeviceId = std::nullopt,
                          .lastModifiedAt = 5,
                          .isDeleted = false,
                          .deletedAt = std::nullopt};
    const QJsonObject written = group.toJson();
    EXPECT_FALSE(written.contains("color_hex"));
    EXPECT_FALSE(written.contains("last_modified_device_id"));
    EXPECT_EQ(GroupPayloadDTO::fromJson(written).name, QStringLiteral("工作"));

    const BlobUploadResponseDTO upload = BlobUploadResponseDTO::fromJson(
        json(R"({"item_id":"i","size":12,"etag":"e","version":2,"stored_at":3})"));
    EXPECT_EQ(upload.size, 12);
    // Without stored_at the upload answer fails, so that field is required.
    EXPECT_THROW(BlobUploadResponseDTO::fromJson(
                     json(R"({"item_id":"i","size":12,"etag":"e","version":2})")),
                 JsonDecodingError);
}

// The wire numbers are public 0, semiPrivate 1 and private 2. Any other pulled number, including
// 5, 7 and -1, reads as private_.
TEST(SyncWireRecords, VisibilityTranslatesBetweenStoredAndWireNumbers) {
    EXPECT_EQ(wireVisibility(VisibilityType::public_), 0);
    EXPECT_EQ(wireVisibility(VisibilityType::semiPrivate), 1);
    EXPECT_EQ(wireVisibility(VisibilityType::private_), 2);
    const struct {
        qint64 wire;
        VisibilityType stored;
    } pulled[] = {{0, VisibilityType::public_},  {1, VisibilityType::semiPrivate},
                  {2, VisibilityType::private_}, {5, VisibilityType::private_},
                  {7, VisibilityType::private_}, {-1, VisibilityType::private_}};
    for (const auto& c : pulled) EXPECT_EQ(visibilityFromWire(c.wire), c.stored) << c.wire;
}

TEST(SyncWireRecords, Base64IsStrictAndPadded) {
    // Two bytes encode to three characters plus one "=".
    EXPECT_EQ(encodeBase64(QByteArray("ab")), QStringLiteral("YWI="));
    EXPECT_EQ(decodeBase64Strict(QStringLiteral("YWI=")), QByteArray("ab"));
    // An empty string decodes to an empty byte array, which is a value and not nullopt.
    EXPECT_EQ(decodeBase64Strict(QString()), QByteArray());
    // Every byte value, with none, one and two padding characters.
    for (const int size : {1, 2, 3, 4, 5, 256, 60001}) {
        QByteArray bytes(size, Qt::Uninitialized);
        // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256. Adding i /
        // 256 shifts the pattern so later blocks differ from the first.
        for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 256);
        EXPECT_EQ(decodeBase64Strict(encodeBase64(bytes)), bytes) << size;
    }
    // The strings rejected are: missing padding, a space, a trailing newline, padding in the
    // middle, the URL-safe alphabet, data after padding, excess padding, leading padding, a
    // Latin-1 byte outside ASCII, and punctuation outside the alphabet.
    for (const char* bad : {"YWI", "YW I=", "YWI=\n", "Y=I=", "YW-_", "YQ==YQ==", "Y===", "=YWI",
                            "YW=I", "YWI\xe9", "YWI?"})
        EXPECT_FALSE(decodeBase64Strict(QString::fromLatin1(bad)).has_value()) << bad;
    // Characters beyond Latin-1 are no Base64 either.
    EXPECT_FALSE(decodeBase64Strict(QStringLiteral("YWI\u4e2d")).has_value());
    // U+0100 is the first character past Latin-1, so the rejection is checked right at that
    // boundary.
    EXPECT_FALSE(decodeBase64Strict(QStringLiteral("YW\u0100=")).has_value());
}

// A decoded page keeps its thumbnails as parsed values until each item is
// made; they must outlive the bytes and the document they were read from.
TEST(SyncWireRecords, ThumbnailsOfAPageAreReadWhenTheItemsAreMade) {
    // Each thumbnail has its own width and colour, so swapped thumbnails would fail the
    // comparison.
    const auto thumbnail = [](int i) {
        return declared_pictures::encodedPicture(10 + i, 10, "PNG", QColor(i * 40, 0, 0));
    };
    // read is declared outside the inner block; the array, the bytes and the parsed document all
    // end at its closing brace.
    std::optional<PullItemsResponse> read;
    {
        QJsonArray items;
        for (int i = 0; i < 3; ++i) {
            QJsonObject record = json(itemJson);
            record.insert("item_id", QStringLiteral("item-%1").arg(i));
            record.insert("thumbnail_b64", encodeBase64(thumbnail(i)));
            items.append(record);
        }
        const QByteArray bytes = QJsonDocument(QJsonObject{{"resource", "items"},
                                                           {"items", items},
                                                           {"next_cursor", 3},
                                                           {"has_more", false}})
                                     .toJson(QJsonDocument::Compact);
        read = PullItemsResponse::fromJson(JsonObjectReader::parse(bytes).json());
    }
    ASSERT_EQ(read->items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ItemRecordDTO& record = read->items[i];
        // toLocalItem decodes the kept Base64 into thumbnailData, and toJson writes back the same
        // text.
        EXPECT_EQ(record.toLocalItem("me").thumbnailData, thumbnail(i)) << i;
        EXPECT_EQ(record.toJson().value("thumbnail_b64").toString(), encodeBase64(thumbnail(i)));
    }

    // The text rule still holds when the record is read: a thumbnail that is
    // not a string fails it, null is none.
    for (const QJsonValue& wrong : {QJsonValue(7), QJsonValue(QJsonArray{}), QJsonValue(true)}) {
        QJsonObject record = json(itemJson);
        record.insert("thumbnail_b64", wrong);
        try {
            ItemRecordDTO::fromJson(record);
            ADD_FAILURE() << "a thumbnail of type " << int(wrong.type()) << " was taken";
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.path(), QStringLiteral("thumbnail_b64"));
        }
    }
    QJsonObject none = json(itemJson);
    none.insert("thumbnail_b64", QJsonValue::Null);
    EXPECT_FALSE(ItemRecordDTO::fromJson(none).thumbnailB64.has_value());
}

TEST(SyncWireRecords, APulledRecordMapsToACleanLocalItemOfTheSignedInUser) {
    ItemRecordDTO record = ItemRecordDTO::fromJson(json(itemJson));
    // An invalid Base64 thumbnail is dropped when the local item is made: thumbnailData stays
    // unset and nothing fails.
    record.thumbnailB64 = QStringLiteral("not base64!");
    const ClipboardItem text = record.toLocalItem(QStringLiteral("me"));
    // userId comes from the argument, not from the record's user_id. createdAt and lastModifiedAt
    // both take last_modified_at 1000, and remoteVersion takes version 3. With no meta, blobStatus
    // is "none".
    EXPECT_EQ(text.userId, QStringLiteral("me"));
    EXPECT_EQ(text.contentType, ContentType::text);
    EXPECT_FALSE(text.thumbnailData.has_value());
    EXPECT_EQ(text.textContent, QStringLiteral("hello"));
    EXPECT_EQ(text.dirty, 0);
    EXPECT_EQ(text.createdAt, 1000);
    EXPECT_EQ(text.lastModifiedAt, 1000);
    EXPECT_EQ(text.remoteVersion, 3);
    EXPECT_EQ(text.blobStatus, QStringLiteral("none"));
    EXPECT_FALSE(text.blobSize.has_value());

    // Only the exact "image" maps to an image; "Image", "video" and "text" all give text.
    for (const char* type : {"text", "Image", "video"}) {
        record.contentType = QString::fromLatin1(type);
        EXPECT_EQ(record.toLocalItem("me").contentType, ContentType::text) << type;
    }
    record.contentType = QStringLiteral("image");
    const QByteArray thumbnail = declared_pictures::encodedPicture(6, 4, "PNG");
    record.thumbnailB64 = encodeBase64(thumbnail);
    // The meta's size 77 fills both originalImageByteCount and blobSize. originalImageWidth stays
    // unset because the meta gives none.
    BlobMetaDTO meta;
    meta.size = 77;
    meta.sha256 = QStringLiteral("ab");
    meta.etag = QStringLiteral("e");
    record.imageBlobMeta = meta;
    const ClipboardItem image = record.toLocalItem(QStringLiteral("me"));
    EXPECT_EQ(image.contentType, ContentType::image);
    EXPECT_EQ(image.thumbnailData, thumbnail);
    EXPECT_EQ(image.originalImageByteCount, 77);
    EXPECT_EQ(image.blobSize, 77);
    EXPECT_EQ(image.blobSha256, QStringLiteral("ab"));
    EXPECT_FALSE(image.originalImageWidth.has_value());
    // isDeleted true becomes the local flag 1.
    record.isDeleted = true;
    EXPECT_EQ(record.toLocalItem("me").isDeleted, 1);
}

}  // namespace
}  // namespace corvantile::sync_wire_records_test

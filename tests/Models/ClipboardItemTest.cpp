/*
 * Checks the database mapping of ClipboardItem: columnNames and columnValues give 31 parallel
 * columns, and fromRow rebuilds an equal item from them. Required columns must be present and
 * non-null, or decoding throws RecordDecodingError. Optional columns may be missing or NULL and
 * then read as absent. Values of the wrong storage kind also throw. Further tests cover the
 * visibility integer mapping, field-by-field equality, and the full constructor, which computes a
 * duplicate key only when given an empty one.
 */
#include "Models/ClipboardItem.h"
#include "Models/RecordDecodingError.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvantile;
using db::Row;
using db::SqlValue;

namespace {

// Every field gets a non-default value, so a column dropped or swapped in the round trip changes
// the decoded item.
ClipboardItem fullItem() {
    ClipboardItem item;
    item.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    item.userId = QStringLiteral("u-1");
    item.contentType = ContentType::image;
    item.textContent = QStringLiteral("caption");
    item.imageData = QByteArray("\x89PNG", 4);
    item.rtfData = QByteArray("{\\rtf1}");
    item.thumbnailData = QByteArray("thumb");
    item.visibilityType = VisibilityType::semiPrivate;
    item.groupId = QStringLiteral("g-1");
    item.sortOrder = -3;
    item.sourceFileName = QStringLiteral("shot.png");
    item.sourceAppBundleId = QStringLiteral("firefox");
    item.originalImageWidth = 800;
    item.originalImageHeight = 600;
    item.originalImageByteCount = 123456;
    item.createdDeviceOS = QStringLiteral("Linux");
    item.createdDeviceId = QStringLiteral("DEV-A");
    item.lastModifiedDeviceOS = QStringLiteral("Linux");
    item.lastModifiedDeviceId = QStringLiteral("DEV-B");
    item.createdAt = 1'700'000'000'123;
    item.lastModifiedAt = 1'700'000'000'456;
    item.duplicateKey = QStringLiteral("image:abc");
    item.dirty = 1;
    item.isDeleted = 1;
    item.deletedAt = 1'700'000'000'789;
    item.remoteVersion = 42;
    item.blobStatus = QStringLiteral("uploaded");
    item.blobSize = 99;
    item.blobSha256 = QStringLiteral("ff");
    item.blobUrl = QStringLiteral("https://example.invalid/b");
    item.blobFailReason = QStringLiteral("timeout");
    return item;
}

// The column list is shared through a pointer to a const list; values must be given in the same
// order as the columns.
Row rowOf(const QStringList& columns, std::vector<SqlValue> values) {
    return Row(std::make_shared<const QStringList>(columns), std::move(values));
}

Row rowOf(const ClipboardItem& item) {
    return rowOf(ClipboardItem::columnNames(), item.columnValues());
}

// The row of `item` with one column replaced, or removed when `value` is empty.
Row rowWith(const ClipboardItem& item, const QString& column, std::optional<SqlValue> value) {
    QStringList columns = ClipboardItem::columnNames();
    std::vector<SqlValue> values = item.columnValues();
    // The column must be one of columnNames(), since a -1 index would be out of range for both
    // containers.
    const qsizetype index = columns.indexOf(column);
    if (value) {
        values[size_t(index)] = *value;
    } else {
        columns.removeAt(index);
        values.erase(values.begin() + index);
    }
    return rowOf(columns, values);
}

// The 13 columns that must be present and non-null; every other column is optional.
const QStringList kRequired{
    "id",         "user_id",        "content_type",     "visibility_type", "group_id",
    "sort_order", "created_at",     "last_modified_at", "duplicate_key",   "dirty",
    "is_deleted", "remote_version", "blob_status"};

}  // namespace

TEST(ClipboardItemTest, RowRoundTripKeepsEveryField) {
    const ClipboardItem item = fullItem();
    ASSERT_EQ(ClipboardItem::columnNames().size(), 31);
    ASSERT_EQ(item.columnValues().size(), 31u);
    EXPECT_EQ(ClipboardItem::fromRow(rowOf(item)), item);
}

TEST(ClipboardItemTest, EncodingWritesNullForEveryAbsentOptional) {
    // Every optional is left absent, so each non-required column must encode as NULL and each
    // required one as a value, even the empty duplicate key.
    ClipboardItem bare;
    bare.id = QStringLiteral("x");
    bare.duplicateKey = QString();
    const std::vector<SqlValue> values = bare.columnValues();
    const QStringList& columns = ClipboardItem::columnNames();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const bool required = kRequired.contains(columns[i]);
        EXPECT_EQ(values[size_t(i)].isNull(), !required) << columns[i].toStdString();
    }
    // These fixed positions check two defaults: the default content type encodes as the string
    // "text", and position 7 holds the integer 1.
    EXPECT_EQ(values[2], SqlValue("text"));
    EXPECT_EQ(values[7], SqlValue(1));
    const ClipboardItem decoded = ClipboardItem::fromRow(rowOf(bare));
    EXPECT_EQ(decoded, bare);
    // Decoding keeps a stored empty key; it does not recompute one.
    EXPECT_TRUE(decoded.duplicateKey.isEmpty());  // a stored empty key stays empty
}

TEST(ClipboardItemTest, MissingOrNullRequiredColumnFailsToDecode) {
    const ClipboardItem item = fullItem();
    // Each required column is tried twice: removed from the row, then kept with a NULL value.
    for (const QString& column : kRequired) {
        EXPECT_THROW(ClipboardItem::fromRow(rowWith(item, column, std::nullopt)),
                     RecordDecodingError)
            << "missing " << column.toStdString();
        EXPECT_THROW(ClipboardItem::fromRow(rowWith(item, column, SqlValue())), RecordDecodingError)
            << "NULL " << column.toStdString();
    }
}

TEST(ClipboardItemTest, MissingOptionalColumnsReadAsAbsent) {
    QStringList columns;
    std::vector<SqlValue> values;
    const ClipboardItem item = fullItem();
    const std::vector<SqlValue> all = item.columnValues();
    // Keeps only the required columns, in columnNames order, so every optional column is missing
    // from the row.
    for (qsizetype i = 0; i < ClipboardItem::columnNames().size(); ++i) {
        if (!kRequired.contains(ClipboardItem::columnNames()[i])) continue;
        columns << ClipboardItem::columnNames()[i];
        values.push_back(all[size_t(i)]);
    }
    const ClipboardItem decoded = ClipboardItem::fromRow(rowOf(columns, values));
    EXPECT_FALSE(decoded.textContent || decoded.imageData || decoded.blobFailReason ||
                 decoded.deletedAt);
    EXPECT_EQ(decoded.remoteVersion, 42);
}

TEST(ClipboardItemTest, ValuesOfTheWrongKindFailToDecode) {
    const ClipboardItem item = fullItem();
    struct Case {
        const char* column;
        SqlValue value;
    };
    // Unknown or miscased content types, a visibility stored as text or as a real, a text sort
    // order, a blob timestamp and a numeric string for width must all throw, so text is never read
    // as a number.
    const Case cases[] = {
        {"content_type", SqlValue("file")},        {"content_type", SqlValue("Text")},
        {"visibility_type", SqlValue("1")},        {"visibility_type", SqlValue(1.5)},
        {"sort_order", SqlValue("first")},         {"created_at", SqlValue(QByteArray("1"))},
        {"original_image_width", SqlValue("800")},
    };
    for (const Case& c : cases)
        EXPECT_THROW(ClipboardItem::fromRow(rowWith(item, QString::fromLatin1(c.column), c.value)),
                     RecordDecodingError)
            << c.column;
}

TEST(ClipboardItemTest, UnknownVisibilityIntegersReadAsPublic) {
    const ClipboardItem item = fullItem();
    // 3 and 1000 fall outside the known values just like 7 and -1, and all read as public_; 0
    // reads as private_.
    for (int stored : {7, -1, 3, 1000}) {
        const ClipboardItem decoded = ClipboardItem::fromRow(
            rowWith(item, QStringLiteral("visibility_type"), SqlValue(stored)));
        EXPECT_EQ(decoded.visibilityType, VisibilityType::public_) << stored;
    }
    EXPECT_EQ(ClipboardItem::fromRow(rowWith(item, QStringLiteral("visibility_type"), SqlValue(0)))
                  .visibilityType,
              VisibilityType::private_);
}

// Equality must tell present from absent, differing bytes apart, and an empty string from both
// absence and other text.
TEST(ClipboardItemTest, EqualityCoversEveryField) {
    const ClipboardItem item = fullItem();
    ClipboardItem other = item;
    other.blobFailReason = std::nullopt;
    EXPECT_NE(item, other);
    other = item;
    other.imageData = QByteArray("\x89PNH", 4);
    EXPECT_NE(item, other);
    other = item;
    other.textContent = QString();  // present but empty differs from absent and from "caption"
    EXPECT_NE(item, other);
}

TEST(ClipboardItemTest, ConstructorComputesOnlyAnEmptyDuplicateKey) {
    // 32 bytes of key material; the same hasher builds the item and the expected key, so both
    // digests match.
    const QByteArray material(32, '\x5a');
    const DuplicateKeyHasher hasher(reinterpret_cast<const unsigned char*>(material.constData()),
                                    size_t(material.size()));
    // Varies only the duplicate-key argument; every other constructor argument stays fixed.
    const auto make = [&](const QString& key) {
        return ClipboardItem(
            QStringLiteral("id"), QStringLiteral("local"), ContentType::text, QStringLiteral("abc"),
            std::nullopt, std::nullopt, std::nullopt, VisibilityType::public_, QStringLiteral("g"),
            0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, 1, 1, key, 1, 0, std::nullopt, 0,
            QStringLiteral("none"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, hasher);
    };
    const ClipboardItem computed = make(QString());
    EXPECT_EQ(computed.duplicateKey,
              ClipboardItem::computeDuplicateKey(ContentType::text, QStringLiteral("abc"),
                                                 std::nullopt, hasher));
    // The computed key starts with the content type name and a colon.
    EXPECT_TRUE(computed.duplicateKey.startsWith(QStringLiteral("text:")));
    // A non-empty key passed to the constructor is kept unchanged.
    EXPECT_EQ(make(QStringLiteral("custom")).duplicateKey, QStringLiteral("custom"));
}

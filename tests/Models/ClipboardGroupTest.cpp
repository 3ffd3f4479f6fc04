/*
 * Checks that ClipboardGroup, UserRecord, SyncStateRecord and SettingRow decode from database
 * rows. Each record is turned into a row through its own columnNames() and columnValues() and read
 * back with fromRow. Optional columns decode to nullopt when they are NULL or absent, while a
 * required one throws RecordDecodingError. rowOf gives the unchanged row; rowWith changes or drops
 * exactly one column, so each check varies one field. The group's fixed id and colours, and the
 * whitelist of syncable setting keys, are pinned as exact values.
 */
#include "Models/ClipboardGroup.h"
#include "Models/RecordDecodingError.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/Sync/SyncableSettingKeys.h"
#include "Models/UserRecord.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvantile;
using db::Row;
using db::SqlValue;

namespace {

// The names and the values are paired by position, so the round trip depends on columnValues()
// listing its values in columnNames() order.
template <typename Record>
Row rowOf(const Record& record) {
    return Row(std::make_shared<const QStringList>(Record::columnNames()), record.columnValues());
}

// A given value replaces the column's value, and SqlValue() makes it NULL. nullopt removes the
// name and its value together, which keeps the two lists aligned so the row lacks the column
// entirely. The column must be one of the record's own.
template <typename Record>
Row rowWith(const Record& record, const QString& column, std::optional<SqlValue> value) {
    QStringList columns = Record::columnNames();
    std::vector<SqlValue> values = record.columnValues();
    const qsizetype index = columns.indexOf(column);
    EXPECT_GE(index, 0) << column.toStdString();
    if (value) {
        values[size_t(index)] = *value;
    } else {
        columns.removeAt(index);
        values.erase(values.begin() + index);
    }
    return Row(std::make_shared<const QStringList>(columns), values);
}

// Every field but deletedAt holds a non-default value, and the name is non-ASCII text, so a field
// lost or mangled on the way through a row breaks the equality.
ClipboardGroup sampleGroup() {
    ClipboardGroup g;
    g.id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    g.userId = QStringLiteral("u-1");
    g.name = QStringLiteral("工作");
    g.isSystem = false;
    g.sortOrder = 3;
    g.createdAt = 1000;
    g.color = QStringLiteral("#FF9500");
    g.lastModifiedAt = 2000;
    g.lastModifiedDeviceId = QStringLiteral("DEV");
    g.dirty = 1;
    g.deletedAt = std::nullopt;
    g.remoteVersion = 7;
    return g;
}

}  // namespace

// A NULL colour and a missing color column both decode to no colour.
TEST(ClipboardGroupTest, RowRoundTripAndNullColour) {
    const ClipboardGroup g = sampleGroup();
    EXPECT_EQ(ClipboardGroup::fromRow(rowOf(g)), g);
    const ClipboardGroup colourless =
        ClipboardGroup::fromRow(rowWith(g, QStringLiteral("color"), SqlValue()));
    EXPECT_EQ(colourless.color, std::nullopt);
    EXPECT_EQ(ClipboardGroup::fromRow(rowWith(g, QStringLiteral("color"), std::nullopt)).color,
              std::nullopt);
}

// These are column names as the row carries them, not field names. Each one is tried both as NULL
// and as absent, and each must throw.
TEST(ClipboardGroupTest, MissingOrNullRequiredColumnFails) {
    const ClipboardGroup g = sampleGroup();
    for (const char* column : {"id", "user_id", "name", "is_system", "sort_order", "created_at",
                               "dirty", "is_deleted", "remote_version"}) {
        EXPECT_THROW(ClipboardGroup::fromRow(rowWith(g, column, SqlValue())), RecordDecodingError)
            << column;
        EXPECT_THROW(ClipboardGroup::fromRow(rowWith(g, column, std::nullopt)), RecordDecodingError)
            << column;
    }
}

// Equality must see both fields, or two groups that differ only in colour or remote version would
// compare equal.
TEST(ClipboardGroupTest, EqualityCoversColourAndVersion) {
    const ClipboardGroup g = sampleGroup();
    ClipboardGroup other = g;
    other.color = std::nullopt;
    EXPECT_NE(g, other);
    other = g;
    other.remoteVersion = 8;
    EXPECT_NE(g, other);
}

TEST(ClipboardGroupTest, FixedValues) {
    EXPECT_EQ(ClipboardGroup::systemTemporaryId(),
              QStringLiteral("937e8e03-8e2d-5986-9902-0c5e5803224a"));
    EXPECT_EQ(ClipboardGroup::availableColors(),
              (QStringList{"#FF3B30", "#FF9500", "#FFCC00", "#34C759", "#007AFF", "#5856D6",
                           "#AF52DE", "#FF2D55", "#A2845E"}));
}

// contains() matches whole keys exactly: case, a trailing space and the empty string all miss.
// device_id and appearance_mode are outside the 12 keys.
TEST(ClipboardGroupTest, WhitelistMatchesWholeKeysExactly) {
    EXPECT_EQ(SyncableSettingKeys::whitelist().size(), 12);
    EXPECT_TRUE(SyncableSettingKeys::contains(QStringLiteral("hotkey_global")));
    EXPECT_TRUE(SyncableSettingKeys::contains(QStringLiteral("temporary_retention_level")));
    for (const char* key : {"Hotkey_global", "hotkey_global ", "device_id", "appearance_mode", ""})
        EXPECT_FALSE(SyncableSettingKeys::contains(QString::fromLatin1(key))) << key;
}

// The other records follow the same rule: a required column that is NULL or absent throws.
TEST(ClipboardGroupTest, OtherRecordsRoundTripAndDecodeStrictly) {
    const UserRecord user{QStringLiteral("u-1"), QStringLiteral("a@example.com"), 1234};
    EXPECT_EQ(UserRecord::fromRow(rowOf(user)), user);
    EXPECT_THROW(UserRecord::fromRow(rowWith(user, QStringLiteral("email"), SqlValue())),
                 RecordDecodingError);

    const SyncStateRecord cursor{QStringLiteral("u-1"), QStringLiteral("items"), 55, 66};
    EXPECT_EQ(SyncStateRecord::fromRow(rowOf(cursor)), cursor);
    EXPECT_THROW(
        SyncStateRecord::fromRow(rowWith(cursor, QStringLiteral("last_cursor"), std::nullopt)),
        RecordDecodingError);

    // Fields left unset keep their defaults. lastModifiedAt decodes back as nullopt, value may be
    // NULL, and dirty may not.
    SettingRow setting;
    setting.userId = QStringLiteral("local");
    setting.key = QStringLiteral("max_temp_items");
    setting.value = QStringLiteral("50");
    setting.remoteVersion = 3;
    const SettingRow decoded = SettingRow::fromRow(rowOf(setting));
    EXPECT_EQ(decoded.value, setting.value);
    EXPECT_EQ(decoded.lastModifiedAt, std::nullopt);
    EXPECT_EQ(decoded.remoteVersion, 3);
    EXPECT_EQ(SettingRow::fromRow(rowWith(setting, QStringLiteral("value"), SqlValue())).value,
              std::nullopt);
    EXPECT_THROW(SettingRow::fromRow(rowWith(setting, QStringLiteral("dirty"), SqlValue())),
                 RecordDecodingError);
}

/*
 * Tests the settings sync wire records: a pull page (PullSettingsResponse holding
 * SettingPayloadDTO rows), a push request of PushSettingChangeDTO changes, and the push answer
 * with its acks. pageWithSetting builds a valid page from one setting's text after a single
 * textual replacement, so each case alters just one field and everything else stays valid. Reading
 * is strict: a missing or wrongly typed required field, in a row or on the page, fails the whole
 * page, while unknown keys are ignored and the device id and ack version may be null or absent.
 * Writing is checked for exact key sets, no nulls, and 64-bit integers that survive unrounded.
 */
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"
#include "Models/Sync/PullSettingsResponse.h"
#include "Models/Sync/PushSettingChangeDTO.h"
#include "Models/Sync/PushSettingsRequest.h"
#include "Models/Sync/PushSettingsResponse.h"
#include "Models/Sync/SettingPayloadDTO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace corvantile::settings_wire_records_test {
namespace {

// A parse error is reported as a non-fatal failure naming the text; the test then goes on with
// whatever doc.object() gives.
QJsonObject json(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.object();
}

const QString settingJson =
    QStringLiteral(R"({"key":"max_temp_items","value":"200","last_modified_device_id":"DEV-B",)"
                   R"("last_modified_at":1700000000123,"is_deleted":false,"version":9})");

// A page of one setting whose fields are the ones above with `replace`
// applied to the setting's text.
QJsonObject pageWithSetting(const QString& from = {}, const QString& to = {}) {
    QString setting = settingJson;
    if (!from.isEmpty()) setting.replace(from, to);
    // The page's "unknown" key is there to show that keys the reader does not know are ignored.
    return json(QStringLiteral(R"({"resource":"settings","settings":[%1],"next_cursor":9,)"
                               R"("has_more":true,"unknown":{"x":1}})")
                    .arg(setting));
}

TEST(SettingsWireRecords, APageReadsEveryFieldAndIgnoresUnknownKeys) {
    const PullSettingsResponse page = PullSettingsResponse::fromJson(
        pageWithSetting(QStringLiteral(R"("version":9)"), QStringLiteral(R"("version":9,"x":[])")));
    EXPECT_EQ(page.resource, QStringLiteral("settings"));
    EXPECT_EQ(page.nextCursor, 9);
    EXPECT_TRUE(page.hasMore);
    ASSERT_EQ(page.settings.size(), 1);
    const SettingPayloadDTO& setting = page.settings[0];
    EXPECT_EQ(setting.key, QStringLiteral("max_temp_items"));
    EXPECT_EQ(setting.value, QStringLiteral("200"));
    EXPECT_EQ(setting.lastModifiedDeviceId, QStringLiteral("DEV-B"));
    EXPECT_EQ(setting.lastModifiedAt, 1700000000123);
    EXPECT_FALSE(setting.isDeleted);
    EXPECT_EQ(setting.version, 9);

    const PullSettingsResponse empty = PullSettingsResponse::fromJson(
        json(R"({"resource":"settings","settings":[],"next_cursor":0,"has_more":false})"));
    EXPECT_TRUE(empty.settings.isEmpty());
    EXPECT_FALSE(empty.hasMore);
}

TEST(SettingsWireRecords, ASettingWithoutDeviceIdReadsAsNoneAndIsWrittenWithoutTheKey) {
    for (const QString& absent :
         {QStringLiteral(R"("last_modified_device_id":null)"), QStringLiteral(R"("x":"DEV-B")")}) {
        const PullSettingsResponse page = PullSettingsResponse::fromJson(
            pageWithSetting(QStringLiteral(R"("last_modified_device_id":"DEV-B")"), absent));
        ASSERT_EQ(page.settings.size(), 1);
        const SettingPayloadDTO& setting = page.settings[0];
        EXPECT_FALSE(setting.lastModifiedDeviceId.has_value()) << absent.toStdString();
        const QJsonObject written = setting.toJson();
        EXPECT_FALSE(written.contains("last_modified_device_id"));
        // Only the five other fields remain; the device id key is omitted rather than written as
        // null.
        EXPECT_EQ(written.size(), 5);
        EXPECT_FALSE(JsonObjectWriter::compact(written).contains("null"));
        EXPECT_EQ(SettingPayloadDTO::fromJson(written).value, QStringLiteral("200"));
    }
}

// Each row breaks exactly one thing, in a setting or on the page, and must fail the whole page.
TEST(SettingsWireRecords, OneBadSettingOrAMissingPageKeyFailsThePage) {
    const struct {
        const char* name;
        QJsonObject page;
    } cases[] = {
        {"value null", pageWithSetting(R"("value":"200")", R"("value":null)")},
        {"value missing", pageWithSetting(R"("value":"200",)", "")},
        {"value a number", pageWithSetting(R"("value":"200")", R"("value":200)")},
        {"key missing", pageWithSetting(R"("key":"max_temp_items",)", "")},
        {"no last_modified_at", pageWithSetting(R"("last_modified_at":1700000000123,)", "")},
        {"is_deleted as 0", pageWithSetting(R"("is_deleted":false)", R"("is_deleted":0)")},
        {"fractional version", pageWithSetting(R"("version":9)", R"("version":9.5)")},
        {"version null", pageWithSetting(R"("version":9)", R"("version":null)")},
        {"settings missing", json(R"({"resource":"settings","next_cursor":1,"has_more":false})")},
        {"settings null",
         json(R"({"resource":"settings","settings":null,"next_cursor":1,"has_more":false})")},
        {"no next_cursor", json(R"({"resource":"settings","settings":[],"has_more":false})")},
        {"no has_more", json(R"({"resource":"settings","settings":[],"next_cursor":1})")},
        {"no resource", json(R"({"settings":[],"next_cursor":1,"has_more":false})")},
    };
    for (const auto& c : cases)
        EXPECT_THROW(PullSettingsResponse::fromJson(c.page), JsonDecodingError) << c.name;

    // The failure names the bad row.
    QJsonObject page = pageWithSetting();
    QJsonArray settings = page.value("settings").toArray();
    settings.append(settings[0]);
    QJsonObject broken = settings[0].toObject();
    broken.insert("value", QJsonValue::Null);
    settings.append(broken);
    page.insert("settings", settings);
    try {
        PullSettingsResponse::fromJson(page);
        ADD_FAILURE() << "the null value was taken";
    } catch (const JsonDecodingError& error) {
        EXPECT_TRUE(error.path().contains(QStringLiteral("[2]"))) << error.what();
    }
}

// Each change is written with all six keys even when its value or device id is an empty string;
// unlike the pull record, an empty device id is written as "" rather than left out.
TEST(SettingsWireRecords, APushBodyCarriesSixKeysPerChangeAlsoWhenEmpty) {
    PushSettingsRequest request{.resource = QStringLiteral("settings"), .changes = {}};
    for (int i = 0; i < 3; ++i)
        request.changes.append(PushSettingChangeDTO{
            .clientOpId = QStringLiteral("u:settings:k%1:0").arg(i),
            .key = QStringLiteral("k%1").arg(i),
            .value = QString(),
            .lastModifiedDeviceId = i == 0 ? QString() : QStringLiteral("DEV"),
            .lastModifiedAt = 9007199254740993,  // beyond a double's exact range
            .isDeleted = i == 2,
        });
    const QJsonObject body = request.toJson();
    // QJsonObject keeps its keys sorted, so the expected key lists are alphabetical.
    EXPECT_EQ(body.keys(), (QStringList{"changes", "resource"}));
    EXPECT_EQ(body.value("resource").toString(), QStringLiteral("settings"));
    const QJsonArray changes = body.value("changes").toArray();
    ASSERT_EQ(changes.size(), 3);
    for (const QJsonValue& change : changes) {
        QStringList keys = change.toObject().keys();
        EXPECT_EQ(keys, (QStringList{"client_op_id", "is_deleted", "key", "last_modified_at",
                                     "last_modified_device_id", "value"}));
        EXPECT_TRUE(change.toObject().value("value").isString());
        EXPECT_TRUE(change.toObject().value("is_deleted").isBool());
    }
    EXPECT_EQ(changes[0].toObject().value("last_modified_device_id").toString(), QString());
    EXPECT_TRUE(changes[2].toObject().value("is_deleted").toBool());
    const QByteArray text = JsonObjectWriter::compact(body);
    // 9007199254740993 appears exactly in the text, so it was not rounded through a double.
    EXPECT_TRUE(text.contains("9007199254740993")) << text.constData();
    EXPECT_FALSE(text.contains("null"));

    // The written body reads back with its changes in order and the large timestamp intact.
    const PushSettingsRequest read = PushSettingsRequest::fromJson(body);
    ASSERT_EQ(read.changes.size(), 3);
    EXPECT_EQ(read.changes[1].clientOpId, QStringLiteral("u:settings:k1:0"));
    EXPECT_EQ(read.changes[2].lastModifiedAt, 9007199254740993);
}

// An ack's version may be null or absent, and an error ack carries a code and a message; an ack
// without pk, a fractional code, a null acks list or no acks key fails.
TEST(SettingsWireRecords, PushAnswersReadTheirAcksAndAnEmptyListIsNoAcks) {
    EXPECT_TRUE(PushSettingsResponse::fromJson(json(R"({"acks":[]})")).acks.isEmpty());
    const PushSettingsResponse answer = PushSettingsResponse::fromJson(
        json(R"({"acks":[{"client_op_id":"o1","pk":"k1","status":"accepted","version":4},)"
             R"({"client_op_id":"o2","pk":"k2","status":"error","code":10016,"message":"m"},)"
             R"({"client_op_id":"o3","pk":"k3","status":"conflict","version":null}],"x":1})"));
    ASSERT_EQ(answer.acks.size(), 3);
    EXPECT_EQ(answer.acks[0].pk, QStringLiteral("k1"));
    EXPECT_EQ(answer.acks[0].version, 4);
    EXPECT_EQ(answer.acks[1].code, 10016);
    EXPECT_FALSE(answer.acks[1].version.has_value());
    EXPECT_FALSE(answer.acks[2].version.has_value());
    for (const char* bad :
         {R"({})", R"({"acks":null})", R"({"acks":[{"client_op_id":"o","status":"accepted"}]})",
          R"({"acks":[{"client_op_id":"o","pk":"k","status":"error","code":1.5}]})"})
        EXPECT_THROW(PushSettingsResponse::fromJson(json(bad)), JsonDecodingError) << bad;
}

}  // namespace
}  // namespace corvantile::settings_wire_records_test

/*
 * Checks the realtime wire format without a socket: how server frames decode into
 * RealtimeEnvelope, the text of a ping, and how a refused WebSocket upgrade's error text maps to a
 * RealtimeError. Decoding is all-or-nothing: a key of the wrong type anywhere throws
 * JsonDecodingError, while unknown keys and unknown event types pass. The type string is kept as
 * sent, and only eventType() narrows it to the known set.
 */
#include "Account/Realtime/RealtimeEnvelope.h"
#include "Account/Realtime/RealtimeError.h"
#include "Account/Realtime/RealtimePingMessage.h"
#include "Account/Realtime/RealtimeSocket.h"
#include "Models/Json/JsonDecodingError.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

using namespace corvantile;

namespace {

// ---------------------------------------------------------------- envelope

TEST(RealtimeEnvelopeTest, DecodesWhatTheServerSendsAndIgnoresUnknownKeys) {
    // A frame without event_id and data leaves both empty rather than defaulted.
    const RealtimeEnvelope pong = RealtimeEnvelope::decode(R"({"type":"pong","server_time":1})");
    EXPECT_EQ(pong.type, QString("pong"));
    EXPECT_EQ(pong.serverTime, 1);
    EXPECT_EQ(pong.eventId, std::nullopt);
    EXPECT_EQ(pong.data, std::nullopt);

    // Exact 64-bit values, beyond what a double holds; unknown keys at both levels.
    const RealtimeEnvelope notice = RealtimeEnvelope::decode(
        R"({"type":"notification","event_id":"e-1","server_time":9007199254740993,"extra":[1],)"
        R"("data":{"type":"update","title":"新版本","body":"b","link":"https://x","version":"2.0",)"
        R"("heartbeat_interval_seconds":9223372036854775807,"client_time":-5,"user_id":"u",)"
        R"("device_id":"d","reason":"r","message":"m","unknown":{"a":1}}})");
    EXPECT_EQ(notice.eventId, QString("e-1"));
    // 9007199254740993 is 2^53 + 1, so this holds only if server_time is read as an exact integer
    // and not through a double.
    EXPECT_EQ(notice.serverTime, 9007199254740993LL);
    ASSERT_TRUE(notice.data);
    // The inner "type" key lands in notificationType, and each other known data key maps to the
    // field of the matching name; "unknown" and the outer "extra" are dropped.
    const RealtimeEventData expected{.userId = "u",
                                     .deviceId = "d",
                                     .heartbeatIntervalSeconds = 9223372036854775807LL,
                                     .clientTime = -5,
                                     .reason = "r",
                                     .message = "m",
                                     .notificationType = "update",
                                     .title = "新版本",
                                     .body = "b",
                                     .link = "https://x",
                                     .version = "2.0"};
    EXPECT_EQ(*notice.data, expected);
    EXPECT_EQ(notice.eventType(), RealtimeEventType::notification);
}

// A null data or event_id counts the same as an absent one. An empty data object, or one whose
// keys are all null, still gives a present RealtimeEventData holding defaults.
TEST(RealtimeEnvelopeTest, NullAndEmptyDataAndNullKeysGiveNothing) {
    struct Case {
        const char* frame;
        std::optional<RealtimeEventData> data;
    };
    const Case cases[] = {
        {R"({"type":"hello","server_time":1,"data":null,"event_id":null})", std::nullopt},
        {R"({"type":"hello","server_time":1,"data":{}})", RealtimeEventData{}},
        {R"({"type":"hello","server_time":1,"data":{"title":null,"heartbeat_interval_seconds":null}})",
         RealtimeEventData{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const RealtimeEnvelope envelope = RealtimeEnvelope::decode(c.frame);
        EXPECT_EQ(envelope.data, c.data);
        EXPECT_EQ(envelope.eventId, std::nullopt);
    }
}

// Every frame must throw: unparsable text, a non-object root, a missing or null type or
// server_time, numbers sent as strings, fractional or out-of-range integers, and data or its
// fields of the wrong JSON type.
TEST(RealtimeEnvelopeTest, AWrongTypeAnywhereFailsTheWholeFrame) {
    const char* const frames[] = {
        "not json",
        "",
        "[]",
        R"("hello")",
        R"({"type":"hello","server_time":1)",
        R"({"server_time":1})",
        R"({"type":null,"server_time":1})",
        R"({"type":7,"server_time":1})",
        R"({"type":"hello"})",
        R"({"type":"hello","server_time":"1"})",
        R"({"type":"hello","server_time":1.5})",
        R"({"type":"hello","server_time":1e30})",
        R"({"type":"hello","server_time":null})",
        R"({"type":"hello","server_time":1,"event_id":5})",
        R"({"type":"hello","server_time":1,"data":"x"})",
        R"({"type":"hello","server_time":1,"data":[]})",
        R"({"type":"hello","server_time":1,"data":{"heartbeat_interval_seconds":"30"}})",
        R"({"type":"hello","server_time":1,"data":{"heartbeat_interval_seconds":2.5}})",
        R"({"type":"notification","server_time":1,"data":{"title":5}})",
        R"({"type":"notification","server_time":1,"data":{"type":true}})",
        R"({"type":"notification","server_time":1,"data":{"user_id":{}}})",
        R"({"type":"pong","server_time":1,"data":{"client_time":"1"}})",
    };
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        EXPECT_THROW(RealtimeEnvelope::decode(frame), JsonDecodingError);
    }
}

// Known types match only their exact lowercase snake_case spelling. A change of case, a trailing
// space or another spelling gives no eventType, but decode still succeeds and keeps the raw
// string.
TEST(RealtimeEnvelopeTest, TypesMatchExactlyAndAnUnknownTypeStillDecodes) {
    const std::pair<const char*, std::optional<RealtimeEventType>> cases[] = {
        {"hello", RealtimeEventType::hello},
        {"pong", RealtimeEventType::pong},
        {"error", RealtimeEventType::error},
        {"account_banned", RealtimeEventType::accountBanned},
        {"account_cancelled", RealtimeEventType::accountCancelled},
        {"device_kicked", RealtimeEventType::deviceKicked},
        {"force_logout", RealtimeEventType::forceLogout},
        {"notification", RealtimeEventType::notification},
        {"Hello", std::nullopt},
        {"FORCE_LOGOUT", std::nullopt},
        {"hello ", std::nullopt},
        {"accountBanned", std::nullopt},
        {"", std::nullopt},
        {"maintenance", std::nullopt},
    };
    for (const auto& [raw, type] : cases) {
        SCOPED_TRACE(raw);
        // Building the frame through QJsonObject gives valid JSON for every raw string, the empty
        // one included.
        const QJsonObject frame{{"type", raw}, {"server_time", 1}};
        const RealtimeEnvelope envelope =
            RealtimeEnvelope::decode(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        EXPECT_EQ(envelope.type, QString(raw));
        EXPECT_EQ(envelope.eventType(), type);
    }
}

// ---------------------------------------------------------------- ping

TEST(RealtimePingMessageTest, IsCompactJsonWithTheClientTimeInMilliseconds) {
    // at() takes milliseconds, and encoded() gives exactly two keys, type and client_time, with no
    // spaces or newlines.
    const RealtimePingMessage ping = RealtimePingMessage::at(1'700'000'000'123);
    const QJsonObject object = QJsonDocument::fromJson(ping.encoded().toUtf8()).object();
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object.value("type").toString(), QString("ping"));
    EXPECT_EQ(object.value("client_time").toInteger(), 1'700'000'000'123);
    EXPECT_FALSE(ping.encoded().contains(' '));
    EXPECT_FALSE(ping.encoded().contains('\n'));
    EXPECT_EQ(RealtimePingMessage::at(1).clientTime, 1);
}

// ---------------------------------------------------------------- refused upgrades

TEST(RealtimeUpgradeStatusTest, TheStatusOfARefusalDecidesHowTheConnectionEnded) {
    struct Case {
        QString errorString;
        std::optional<int> status;
        RealtimeError error;
    };
    // The status is the number after the first "status code:" in the text, so the 500 case ignores
    // the later 401 in parentheses. 401 asks for a token refresh and 403 means the account is
    // forbidden. Any other status is an upgrade-status transport error, and text without a status,
    // empty text included, is a receive transport error.
    const Case cases[] = {
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized).",
         401, RealtimeError::needsRefresh()},
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 403 (Forbidden).", 403,
         RealtimeError::accountForbidden()},
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 500 (status code: 401).",
         500, RealtimeError::transport("upgrade-status")},
        {"QWebSocketPrivate::processHandshake: Unhandled http status code: 302 (Found).", 302,
         RealtimeError::transport("upgrade-status")},
        {"The remote host closed the connection", std::nullopt,
         RealtimeError::transport("receive")},
        {"Connection refused", std::nullopt, RealtimeError::transport("receive")},
        {"", std::nullopt, RealtimeError::transport("receive")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorString.toStdString());
        const std::optional<int> status = RealtimeSocket::refusedUpgradeStatus(c.errorString);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(RealtimeError::forUpgradeStatus(status), c.error);
    }
    // An upgraded connection that later broke reports 101.
    EXPECT_EQ(RealtimeError::forUpgradeStatus(101), RealtimeError::transport("upgrade-status"));
}

}  // namespace

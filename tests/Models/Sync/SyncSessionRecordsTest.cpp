/*
 * Checks how the two sync-session answers are read from JSON. A start answer needs device_id,
 * status, sync_start_at and retry_after_ms, and its status must be one of the exact spellings
 * started, syncing or cooldown. An end answer needs device_id and sync_end_at. Extra keys are
 * ignored. A missing or null key, an unknown or differently cased status, or a fractional
 * retry_after_ms makes fromJson throw JsonDecodingError. startAnswer builds one valid baseline;
 * each case copies it and changes a single key, so a failure points at that change.
 */
#include "Models/Json/JsonDecodingError.h"
#include "Models/Sync/SyncSessionEndResponse.h"
#include "Models/Sync/SyncSessionStartResponse.h"

#include "support/QtPrinting.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

QJsonObject startAnswer() {
    return QJsonObject{{"device_id", "DEVICE-1"},
                       {"status", "started"},
                       {"sync_start_at", 1700000000123LL},
                       {"retry_after_ms", 0}};
}

TEST(SyncSessionRecordsTest, StartAnswerReadsEveryStatusAndIgnoresExtraKeys) {
    using Status = SyncSessionStartResponse::Status;
    const std::pair<const char*, Status> statuses[] = {
        {"started", Status::started}, {"syncing", Status::syncing}, {"cooldown", Status::cooldown}};
    for (const auto& [text, status] : statuses) {
        QJsonObject json = startAnswer();
        // QJsonObject keys are unique, so insert replaces the baseline status instead of adding a
        // second one.
        json.insert("status", text);
        json.insert("server_hint", "ignored");
        const SyncSessionStartResponse answer = SyncSessionStartResponse::fromJson(json);
        EXPECT_EQ(answer.status, status) << text;
        EXPECT_EQ(answer.deviceId, QStringLiteral("DEVICE-1"));
        EXPECT_EQ(answer.syncStartAt, 1700000000123LL);
        EXPECT_EQ(answer.retryAfterMs, 0);
        // Reading back the toJson output checks that the writer spells each status the way the
        // reader expects.
        EXPECT_EQ(SyncSessionStartResponse::fromJson(answer.toJson()).status, status);
    }
}

TEST(SyncSessionRecordsTest, StartAnswerWithoutAKeyOrWithAnUnknownStatusFails) {
    for (const char* key : {"device_id", "status", "sync_start_at", "retry_after_ms"}) {
        QJsonObject json = startAnswer();
        json.remove(key);
        EXPECT_THROW(SyncSessionStartResponse::fromJson(json), JsonDecodingError) << key;
        // A key that is present but null fails just as an absent one does, so null is never taken
        // as a default.
        json.insert(key, QJsonValue::Null);
        EXPECT_THROW(SyncSessionStartResponse::fromJson(json), JsonDecodingError) << key;
    }
    // Status matching is case-sensitive, and the empty string is not a status.
    for (const char* status : {"paused", "Started", "", "STARTED"}) {
        QJsonObject json = startAnswer();
        json.insert("status", status);
        EXPECT_THROW(SyncSessionStartResponse::fromJson(json), JsonDecodingError) << status;
    }
    QJsonObject fraction = startAnswer();
    // 1.5 is a JSON number but not an integer, so a millisecond count must be whole.
    fraction.insert("retry_after_ms", 1.5);
    EXPECT_THROW(SyncSessionStartResponse::fromJson(fraction), JsonDecodingError);
}

TEST(SyncSessionRecordsTest, EndAnswerNeedsBothKeys) {
    // The "extra" key shows that the end answer tolerates unknown keys too.
    const QJsonObject json{{"device_id", "D"}, {"sync_end_at", 42}, {"extra", true}};
    const SyncSessionEndResponse answer = SyncSessionEndResponse::fromJson(json);
    EXPECT_EQ(answer.deviceId, QStringLiteral("D"));
    EXPECT_EQ(answer.syncEndAt, 42);
    for (const char* key : {"device_id", "sync_end_at"}) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(SyncSessionEndResponse::fromJson(missing), JsonDecodingError) << key;
    }
}

}  // namespace

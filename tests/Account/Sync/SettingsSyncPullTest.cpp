/*
 * Tests the settings pull against the fake server. Each test seeds the stored cursor or queues
 * pages, runs executeSettingsPull for the fixture's user, and then checks the `since` of each
 * request, the stored settings rows, the saved cursor and the syncDidApplyRemoteChanges
 * notifications. The cases cover paging, failures in mid-pull, a cursor that stalls or goes back,
 * the privacy hash, a token refresh and cancellation.
 */
#include "Account/Network/CancellationError.h"
#include "Account/Sync/SyncError.h"
#include "Platform/NotificationNames.h"

#include "Account/Sync/SettingsSyncTestFixture.h"
#include "Stores/PersistenceTestFixture.h"

namespace corvantile::settings_sync_pull_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

class SettingsSyncPullTest : public test::SettingsSyncTest {
protected:
    // Reads a recorded pull's `since` query value as a number; QString::toLongLong gives 0 when it
    // is missing or not numeric.
    qint64 sinceOf(const FakeServer::RecordedRequest& request) const {
        return request.query.queryItemValue("since").toLongLong();
    }
    // Empty while no settings cursor row exists, which is how a user who has never pulled looks.
    std::optional<qint64> cursor() {
        const auto record = cursorRow();
        if (!record) return std::nullopt;
        return record->lastCursor;
    }
    // Seeds a cursor without a pull, so the next pull's first `since` equals `value`.
    void setCursor(qint64 value) { store.updateSyncCursor({userId, "settings", 1, value}); }
};

TEST_F(SettingsSyncPullTest, AFirstPullAsksFromZeroAndAnEmptyPageWritesTheCursorOnly) {
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    EXPECT_FALSE(cursorRow().has_value());
    // No page is queued, so the fake server answers on its own; the checks below expect that
    // answer to carry no settings and a cursor of 0.
    run(coordinator.executeSettingsPull(userId));
    const auto requests = server.requests("sync/pull");
    ASSERT_EQ(requests.size(), 1);
    // A user with no cursor asks from 0, with a page limit of 500.
    EXPECT_EQ(requests[0].query.toString(), QStringLiteral("resource=settings&since=0&limit=500"));
    const auto written = cursorRow();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->lastCursor, 0);
    // Even an empty pull writes a cursor row stamped with the clock's time. No notification is
    // sent, because nothing was applied.
    EXPECT_EQ(written->lastPulledAt, clock.nowMs());
    EXPECT_EQ(applied.count(), 0);

    // The server's empty page with a cursor of its own.
    server.enqueue("sync/pull", page({}, 42, false));
    // The cursor moves to the server's 42 although the page is empty, and still nothing is
    // announced.
    run(coordinator.executeSettingsPull(userId));
    EXPECT_EQ(cursor(), 42);
    EXPECT_EQ(applied.count(), 0);
}

TEST_F(SettingsSyncPullTest, TwoPagesAreStoredWithTheirCursorsAndAnnouncedOnce) {
    // From 2 the pull asks with since=2, then with the first page's cursor 5. The second page's
    // cursor 9 ends the pull, because its has_more is false.
    setCursor(2);
    server.enqueue("sync/pull", page({settingRecord("max_temp_items", "300", 5)}, 5, true));
    // A tombstone without a device id, so the deletion must be stored even without that field.
    QJsonObject deleted = settingRecord("confirm_delete", "0", 9);
    deleted.insert("is_deleted", true);
    deleted.remove("last_modified_device_id");
    server.enqueue("sync/pull", page({deleted}, 9, false));
    // A local dirty edit of the same key; the check below expects the pulled deletion to land on
    // that row anyway.
    putDirtySetting("confirm_delete", "1", 100, "DEV-A");
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    run(coordinator.executeSettingsPull(userId));

    const auto requests = server.requests("sync/pull");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(sinceOf(requests[0]), 2);
    EXPECT_EQ(sinceOf(requests[1]), 5);
    const auto pulled = settingRow("max_temp_items");
    ASSERT_TRUE(pulled.has_value());
    EXPECT_EQ(pulled->value, QStringLiteral("300"));
    // Pulled rows arrive clean, carrying the server's version, change time and device.
    EXPECT_EQ(pulled->dirty, 0);
    EXPECT_EQ(pulled->remoteVersion, 5);
    EXPECT_EQ(pulled->lastModifiedAt, 5000);
    EXPECT_EQ(pulled->lastModifiedDeviceId, QStringLiteral("DEV-B"));
    EXPECT_EQ(settingRow("confirm_delete")->isDeleted, 1);
    EXPECT_EQ(cursor(), 9);
    // Two pages bring one notification, sent after the whole pull, naming the resource and the
    // user.
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.received()[0].userInfo.value("resource").toString(), "settings");
    EXPECT_EQ(applied.received()[0].userInfo.value("userId").toString(), userId);
}

TEST_F(SettingsSyncPullTest, AFailedSecondPageKeepsTheFirstAndAnnouncesNothing) {
    // A record whose value is JSON null. The case below expects the whole page it sits in to be
    // refused, together with the valid record beside it.
    QJsonObject nullValue = settingRecord("panel_height", "", 9);
    nullValue.insert("value", QJsonValue::Null);
    const struct {
        const char* name;
        Answer answer;
    } failures[] = {
        {"500", Answer::envelope(50000, "boom", {}, 500)},
        {"malformed json", Answer::malformedJson()},
        {"a null value", page({settingRecord("hotkey_global", "x", 8), nullValue}, 9, false)},
        {"no settings list",
         Answer::envelope(
             0, "ok",
             QJsonObject{{"resource", "settings"}, {"next_cursor", 9}, {"has_more", false}})},
        {"time-out", Answer::neverAnswer()},
        {"dropped connection", Answer::cutMidAnswer()},
    };
    // Each case gets a good first page (cursor 5, more to come) and then its failure on the second
    // request.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Reset per case, so every case starts from since=0 and should end at its own cursor 5.
        setCursor(0);
        server.clearAnswers();
        // The row's value is the case name, so a row left by an earlier case cannot pass this
        // case's check.
        server.enqueue("sync/pull", page({settingRecord("max_temp_items", c.name, 5)}, 5, true));
        // Once the queued page is used up, this answer serves the second request.
        server.setAnswer("sync/pull", c.answer);
        test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
        EXPECT_ANY_THROW(run(coordinator.executeSettingsPull(userId)));
        // The first page stays stored, but nothing from the failing page is kept. In the
        // null-value case, the valid hotkey_global record is dropped with its neighbour.
        EXPECT_EQ(settingRow("max_temp_items")->value, QString::fromUtf8(c.name));
        EXPECT_FALSE(settingRow("hotkey_global").has_value());
        EXPECT_EQ(cursor(), 5);
        EXPECT_EQ(applied.count(), 0);
    }
}

TEST_F(SettingsSyncPullTest, ACursorThatDoesNotAdvanceIsWrittenThenEndsThePullWithAnError) {
    // Only 7 is tried: a next cursor equal to the stored 7, with has_more still true.
    for (const qint64 next : {7}) {
        SCOPED_TRACE(next);
        setCursor(7);
        server.clearRequests();
        server.setAnswer("sync/pull", page({settingRecord("max_temp_items", "1", 5)}, next, true));
        test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
        // The pull stores the page and its cursor, then throws SyncError instead of asking again
        // with the same `since`, so only one request goes out.
        EXPECT_THROW(run(coordinator.executeSettingsPull(userId)), SyncError);
        EXPECT_EQ(server.requests("sync/pull").size(), 1);
        EXPECT_EQ(cursor(), next);
        EXPECT_EQ(cursorRow()->lastPulledAt, clock.nowMs());
        EXPECT_EQ(settingRow("max_temp_items")->value, QStringLiteral("1"));
        // The row changed, yet no notification is sent, because the pull ended in an error.
        EXPECT_EQ(applied.count(), 0);
    }
}

// With more to come, the pull goes on from the cursor the server gave, also
// one below the last: only a cursor that stays where it was ends it, as in
// the item pull.
TEST_F(SettingsSyncPullTest, ACursorThatGoesBackIsFollowedToTheLastPage) {
    setCursor(7);
    // The cursors run 7, 10, 6, 12. The third request asks from 6 although that is below 10, and
    // only has_more false stops the loop.
    server.enqueue("sync/pull", page({settingRecord("max_temp_items", "100", 10)}, 10, true));
    server.enqueue("sync/pull", page({settingRecord("confirm_delete", "0", 6)}, 6, true));
    server.enqueue("sync/pull", page({settingRecord("panel_height", "400", 12)}, 12, false));
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    run(coordinator.executeSettingsPull(userId));

    QList<qint64> sinces;
    for (const auto& request : server.requests("sync/pull")) sinces << sinceOf(request);
    EXPECT_EQ(sinces, (QList<qint64>{7, 10, 6}));
    EXPECT_EQ(settingRow("max_temp_items")->value, QStringLiteral("100"));
    EXPECT_EQ(settingRow("confirm_delete")->value, QStringLiteral("0"));
    EXPECT_EQ(settingRow("panel_height")->value, QStringLiteral("400"));
    EXPECT_EQ(cursor(), 12);
    EXPECT_EQ(applied.count(), 1);
}

TEST_F(SettingsSyncPullTest, APulledHashLeavesTheLocalOneAloneAndRowsLandUnderTheCycleUser) {
    // The fixture user's local hash, plus a row of owner "local" that the pull must not touch.
    store.setSetting(hashKey, QStringLiteral("local-hash"), userId);
    store.setSetting("max_temp_items", QStringLiteral("50"), "local");
    server.enqueue("sync/pull", page({settingRecord(hashKey, "server-hash", 3),
                                      settingRecord("max_temp_items", "200", 4)},
                                     4, false));
    run(coordinator.executeSettingsPull(userId));
    // The pulled hash record is skipped, while the other record on the same page is applied. The
    // "local" owner's copy stays at 50.
    EXPECT_EQ(store.getSetting(hashKey, userId), QStringLiteral("local-hash"));
    EXPECT_EQ(store.getSetting("max_temp_items", userId), QStringLiteral("200"));
    EXPECT_EQ(store.getSetting("max_temp_items", "local"), QStringLiteral("50"));
    EXPECT_EQ(cursor(), 4);
}

TEST_F(SettingsSyncPullTest, WhatAnotherDeviceKeptOnTheServerArrives) {
    // Puts a row straight into the fake server's store, as another device's push would, with no
    // version given. The checks below expect it to arrive as version 1, with cursor 1.
    server.contract().store().putRow(userId, "settings",
                                     QJsonObject{{"key", "panel_height"},
                                                 {"value", "480"},
                                                 {"last_modified_device_id", "DEV-B"},
                                                 {"last_modified_at", 4000},
                                                 {"is_deleted", false}});
    // With the access token expired, the test expects exactly one refresh call and the row still
    // arriving.
    server.contract().expireAccessTokens(userId);
    run(coordinator.executeSettingsPull(userId));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(store.getSetting("panel_height", userId), QStringLiteral("480"));
    EXPECT_EQ(cursor(), 1);
    EXPECT_EQ(settingRow("panel_height")->remoteVersion, 1);
}

TEST_F(SettingsSyncPullTest, AStopBeforeOrDuringARequestEndsThePullWithNothingApplied) {
    // A token that is already stopped ends the pull before any request is sent.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(run(coordinator.executeSettingsPull(userId, stopped.get_token())),
                 CancellationError);
    EXPECT_TRUE(server.requests("sync/pull").isEmpty());

    // held() keeps the answer back until releaseHeld, so the stop below arrives while the request
    // is in flight.
    server.enqueue("sync/pull", page({settingRecord("max_temp_items", "300", 5)}, 5, false).held());
    std::stop_source stop;
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    QCoro::Task<> pull = coordinator.executeSettingsPull(userId, stop.get_token());
    ASSERT_TRUE(server.waitForRequests("sync/pull", 1));
    stop.request_stop();
    EXPECT_THROW(run(std::move(pull)), CancellationError);
    // Releasing the held page after the cancel writes nothing late: no row, no cursor and no
    // notification.
    server.releaseHeld();
    EXPECT_FALSE(settingRow("max_temp_items").has_value());
    EXPECT_FALSE(cursorRow().has_value());
    EXPECT_EQ(applied.count(), 0);
}

}  // namespace
}  // namespace corvantile::settings_sync_pull_test

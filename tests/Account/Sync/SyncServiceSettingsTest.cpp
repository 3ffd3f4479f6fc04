/*
 * Runs SyncService's whole cycle with settings synced alongside items and groups, on the
 * SyncServiceTest fixture's fake server and real store. runCycle enqueues a manual refresh and
 * waits until the cycle ends or enters back-off. The tests check the order in which the resources
 * go out and come in. They also check that the privacy password hash never appears in any request
 * or server row. Finally, they check that a failed settings push or pull leaves the engine backing
 * off after the earlier stages ran, and that the next cycle then succeeds.
 */
#include "Account/Sync/SyncServiceTestFixture.h"

namespace corvantile::sync_service_settings_test {
namespace {

using Answer = test::FakeServer::Answer;

// The engine's cycle with the settings coordinator: its place in the cycle,
// its failures, and what never leaves the device.
class SyncServiceSettingsTest : public test::SyncServiceTest {
protected:
    void runCycle() {
        // An ASSERT in a void helper returns only from the helper, so a refused trigger skips
        // settle but the calling test carries on.
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        // settle also returns on back-off, so runCycle serves the failure cases too.
        settle();
    }
};

TEST_F(SyncServiceSettingsTest, SettingsGoOutAfterGroupsAndComeInAfterGroups) {
    store.insertItem(textItem("i1", "text"));
    ClipboardGroup work;
    work.id = QStringLiteral("work");
    work.userId = userId;
    work.name = QStringLiteral("工作");
    work.createdAt = 500;
    work.lastModifiedAt = 500;
    // Marked dirty so the group is pushed, putting groups between items and settings in the route
    // order.
    work.dirty = 1;
    store.insertGroup(work);
    putDirtySetting("max_temp_items", "300", 1000);
    // A row of another key from another device, so the pull brings it in without meeting the local
    // dirty setting.
    server.contract().store().putRow(userId, "settings",
                                     QJsonObject{{"key", "panel_height"},
                                                 {"value", "480"},
                                                 {"last_modified_device_id", "DEV-B"},
                                                 {"last_modified_at", 900},
                                                 {"is_deleted", false}});
    runCycle();
    EXPECT_EQ(engine->state(), SyncServiceState::idle());
    EXPECT_TRUE(posted.contains("syncCycleDidSucceed"));
    // wholeCycleRoutes puts settings after groups both in the push phase and in the pull phase,
    // with the session end last.
    EXPECT_EQ(distinctSyncRoutes(), wholeCycleRoutes);
    EXPECT_EQ(store.getSetting("panel_height", userId), QStringLiteral("480"));
    EXPECT_EQ(serverSetting("max_temp_items"), QStringLiteral("300"));
    EXPECT_TRUE(store.fetchDirtySettings(userId, 100).empty());
    // Only the items stages reach the state handler; the groups and settings stages add no states.
    EXPECT_EQ(stateTexts(), (QStringList{"pushing(resource: \"items\")",
                                         "pulling(resource: \"items\")", "idle"}));
}

TEST_F(SyncServiceSettingsTest, ThePrivacyHashForcedDirtyIsInNoRequestOfACycle) {
    // Dirty like any other setting, so only the engine's own exclusion keeps it out of the push.
    putDirtySetting("privacy_password_hash", "pbkdf2-sha256$secret", 1000);
    putDirtySetting("confirm_delete", "0", 1100);
    runCycle();
    EXPECT_TRUE(posted.contains("syncCycleDidSucceed"));
    // The other dirty setting still makes exactly one settings push, so the exclusion is tested on
    // a real request.
    EXPECT_EQ(server.requests("sync/push?resource=settings").size(), 1);
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request.body.contains("privacy_password_hash")) << request.route.toStdString();
        // The hash's value is searched for too, in case it went out under another key.
        EXPECT_FALSE(request.body.contains("secret"));
    }
    EXPECT_FALSE(
        server.contract().store().rows(userId, "settings").contains("privacy_password_hash"));
}

TEST_F(SyncServiceSettingsTest, ASettingsFailureBacksOffAfterItemsAndGroupsWereDone) {
    const struct {
        const char* name;
        QString route;
        Answer answer;
        QString message;
    } cases[] = {
        {"push refused", "sync/push?resource=settings", Answer::envelope(50000, "设置忙", {}, 500),
         "设置忙"},
        {"pull refused", "sync/pull?resource=settings", Answer::envelope(50001, "拉取忙", {}, 500),
         "拉取忙"},
        {"stuck cursor", "sync/pull?resource=settings",
         Answer::envelope(0, "ok",
                          QJsonObject{{"resource", "settings"},
                                      {"settings", QJsonArray{}},
                                      {"next_cursor", 0},
                                      {"has_more", true}}),
         ""},
    };
    // Each case writes the setting 10 later (1010, 1020, 1030), so it is dirty again and newer
    // than what the last case pushed.
    qint64 changedAt = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putDirtySetting("max_temp_items", "300", changedAt += 10);
        server.clearAnswers();
        server.clearRequests();
        Answer answer = c.answer;
        if (QByteArray(c.name) == "stuck cursor") {
            // A cursor that stays where the pull asked from: one that goes
            // back is followed.
            const auto stored = store.fetchSyncCursor(userId, "settings");
            // Built here because earlier cases' successful cycles moved the stored cursor;
            // answering with that same cursor and has_more true is what the engine must treat as
            // stuck. With no stored cursor it uses 0.
            answer = Answer::envelope(0, "ok",
                                      QJsonObject{{"resource", "settings"},
                                                  {"settings", QJsonArray{}},
                                                  {"next_cursor", stored ? stored->lastCursor : 0},
                                                  {"has_more", true}});
        }
        server.enqueue(c.route, answer);
        runCycle();
        ASSERT_TRUE(engine->state().isBackingOff());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(engine->lastErrorMessage(), c.message);
        }
        // Items are pulled only when the failure is in the pull phase; a settings push failure
        // ends the cycle before any pull.
        EXPECT_EQ(server.requests("sync/pull?resource=items").size(),
                  c.route.startsWith("sync/pull") ? 1 : 0);
        // The session is still closed after the failure.
        EXPECT_TRUE(server.waitForRequests("sync/session/end", 1));
        // The next cycle, past the wait, goes through.
        server.clearAnswers();
        // Moving the clock exactly to nextRetryAtMs lets the back-off's own retry run, with no
        // further answers queued.
        clock.advance(engine->state().nextRetryAtMs() - clock.nowMs());
        waitUntil([this] { return !engine->isCycleRunning(); });
        // Cleared so the check below sees only this cycle's success.
        posted.clear();
        runCycle();
        EXPECT_TRUE(posted.contains("syncCycleDidSucceed"));
        EXPECT_TRUE(store.fetchDirtySettings(userId, 100).empty());
    }
}

}  // namespace
}  // namespace corvantile::sync_service_settings_test

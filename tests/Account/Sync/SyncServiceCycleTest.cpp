#include "Account/Auth/AuthService.h"
#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncServiceTestFixture.h"
#include "Platform/Database/Connection.h"
#include "Platform/UserDefaults.h"

#include <QTcpServer>

namespace corvantile::sync_service_cycle_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

class SyncServiceCycleTest : public test::SyncServiceTest {
protected:
    // Runs one cycle that fails; returns the back-off state it ended in.
    SyncServiceState failOnce(SyncTrigger trigger = SyncTrigger::manualUserRefresh) {
        EXPECT_TRUE(engine->enqueue(trigger));
        settle();
        EXPECT_TRUE(engine->state().isBackingOff()) << engine->state().description().toStdString();
        return engine->state();
    }
    // A client of a server that is not there: a port just closed.
    std::unique_ptr<APIClient> clientOfClosedPort() {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        return std::make_unique<APIClient>(
            nullptr, QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1/").arg(port)), keychain,
            false, server.caCertificates(), clientClock);
    }
};

TEST_F(SyncServiceCycleTest, ACooldownAnswerNoticesAndEndsIdleWithoutSessionEndOrPendingCycle) {
    server.contract().options().syncSessionStatus = QStringLiteral("cooldown");
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    ASSERT_TRUE(server.waitForRequests("sync/session/start", 1));
    ASSERT_TRUE(engine->enqueue(SyncTrigger::clipboardDidChange));  // pending
    server.releaseHeld();
    waitUntil([this] { return !engine->isCycleRunning(); });

    EXPECT_EQ(notices, (QList<SyncSessionNotice>{SyncSessionNotice::cooldown}));
    EXPECT_EQ(stateTexts(), (QStringList{"idle"}));
    EXPECT_EQ(engine->backoffAttempt(), 0);
    EXPECT_FALSE(engine->hasPending());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(requestCount("sync/session/start"), 1);
    EXPECT_EQ(requestCount("sync/session/end"), 0);
    EXPECT_TRUE(log.contains("SyncService.runSyncCycle: skipped status=cooldown"));

    server.contract().options().syncSessionStatus = QStringLiteral("syncing");
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(notices.last(), SyncSessionNotice::syncing);
    EXPECT_TRUE(log.contains("SyncService.runSyncCycle: skipped status=syncing"));
}

TEST_F(SyncServiceCycleTest, APullFailureBacksOffWithTheMessageAndEndsTheSessionInTheBackground) {
    server.enqueue("sync/pull", Answer::envelope(50001, "服务器忙", {}, 500));
    const qint64 before = clock.nowMs();
    const SyncServiceState backoff = failOnce();
    EXPECT_EQ(backoff, SyncServiceState::backingOff(1, before + 30'000));
    ASSERT_EQ(states.size(), 3);
    EXPECT_EQ(states[0].state, SyncServiceState::pushing("items"));
    EXPECT_EQ(states[1].state, SyncServiceState::pulling("items"));
    EXPECT_EQ(states[2].message, QStringLiteral("服务器忙"));
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("服务器忙"));
    EXPECT_EQ(posted, (QStringList{"syncNetworkReachable"}));
    EXPECT_TRUE(log.contains("SyncService cycle failed code=auth-50001"));
    EXPECT_TRUE(log.contains("SyncService applying backoff"));
    EXPECT_TRUE(server.waitForRequests("sync/session/end", 1));

    clock.advance(29'999);
    EXPECT_TRUE(engine->state().isBackingOff());
    clock.advance(1);
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(states.last().state, SyncServiceState::idle());
}

TEST_F(SyncServiceCycleTest, ASessionStartFailureSendsNoSessionEnd) {
    server.enqueue("sync/session/start", Answer::envelope(50001, "服务器忙", {}, 500));
    failOnce();
    EXPECT_EQ(stateTexts().first(), QStringLiteral("backingOff(retryCount: 1, nextRetryAtMs: %1)")
                                        .arg(engine->state().nextRetryAtMs()));
    // A session end would run as a task of its own beside the cycle, which
    // waits in its back-off.
    waitUntil([this] { return engine->runningTasks() == 1; });
    EXPECT_EQ(requestCount("sync/session/end"), 0);
}

// A server that keeps failing: the engine tries again as each back-off ends,
// and the waits between the tries grow by the ladder, 30, 120, then 300 s.
TEST_F(SyncServiceCycleTest, FourFailuresInARowWait30_120_300_300Seconds) {
    server.setAnswer("sync/session/start", Answer::envelope(50001, "忙", {}, 500));
    const qint64 waits[] = {30, 120, 300, 300};
    const int counts[] = {1, 2, 3, 3};
    qint64 failedAt = clock.nowMs();
    SyncServiceState state = failOnce(SyncTrigger::periodic);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.retryCount(), counts[i]);
        EXPECT_EQ(state.nextRetryAtMs(), failedAt + waits[i] * 1000);
        const int tries = requestCount("sync/session/start");
        clock.advance(waits[i] * 1000 - 1);
        EXPECT_TRUE(engine->state().isBackingOff());
        EXPECT_EQ(requestCount("sync/session/start"), tries);
        clock.advance(1);
        // The next try fails and backs off again.
        failedAt = clock.nowMs();
        waitUntil([&] {
            return engine->state().isBackingOff() && engine->state().nextRetryAtMs() > failedAt;
        });
        EXPECT_EQ(requestCount("sync/session/start"), tries + 1);
        state = engine->state();
    }
    EXPECT_EQ(log.count("SyncService: backoff ended, trying again"), 4);
}

// Whatever failed, the engine tries again once its back-off has run its
// course: rows copied before the failure do not wait for the next copy or
// for the hourly timer. A store write that fails (here: the file held by
// another writer) is as much a failure as the server's.
TEST_F(SyncServiceCycleTest, WhenTheBackoffEndsTheEngineTriesAgain) {
    std::optional<db::Connection> otherWriter;
    const struct {
        const char* name;
        std::function<void()> fail;
        std::function<void()> mend;
    } cases[] = {
        {"the server fails",
         [&] {
             server.setAnswer("sync/session/start", Answer::envelope(50000, "维护中", {}, 500));
         },
         [&] { server.clearAnswers(); }},
        {"a store write fails",
         [&] {
             otherWriter.emplace(env.databasePath, false);
             otherWriter->execute(QStringLiteral("BEGIN IMMEDIATE"));
         },
         [&] {
             otherWriter->execute(QStringLiteral("ROLLBACK"));
             otherWriter.reset();
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        insertTexts(4, QStringLiteral("round-%1-").arg(round), 1000 * round);
        c.fail();
        posted.clear();
        const SyncServiceState backoff = failOnce(SyncTrigger::clipboardDidChange);
        EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), 4u);
        c.mend();
        const int starts = requestCount("sync/session/start");
        clock.advance(backoff.nextRetryAtMs() - clock.nowMs() - 1);
        EXPECT_EQ(requestCount("sync/session/start"), starts);
        clock.advance(1);
        waitUntil([this] { return posted.contains("syncCycleDidSucceed"); }, 5000);
        waitUntil([this] { return !engine->isCycleRunning(); });
        EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
        EXPECT_EQ(engine->state(), SyncServiceState::idle());
        EXPECT_EQ(engine->backoffAttempt(), 0);
    }
    EXPECT_EQ(log.count("SyncService: backoff ended, trying again"), 2);
}

TEST_F(SyncServiceCycleTest, EachFaultGivesItsMessageAndNotice) {
    struct Case {
        const char* name;
        QString route;
        Answer answer;
        QString message;
        QStringList posted;
        bool sessionEnd;
    };
    const Case cases[] = {
        {"500 with a message",
         "sync/push",
         Answer::envelope(50000, "维护中", {}, 500),
         "维护中",
         {"syncNetworkReachable"},
         true},
        {"500 without a message",
         "sync/push",
         Answer::envelope(50000, "", {}, 500),
         "请求失败,请稍后再试",
         {"syncNetworkReachable"},
         true},
        {"403 account disabled",
         "sync/pull",
         Answer::envelope(10021, "账号已被封禁", {}, 403),
         "账号已被封禁",
         {"accountDisabled"},
         true},
        {"403 other", "sync/pull", Answer::envelope(40300, "禁止", {}, 403), "禁止", {}, true},
        {"stall",
         "sync/session/start",
         Answer::neverAnswer(),
         "连接超时，稍后会自动重试",
         {"syncNetworkReachable"},
         false},
        {"start without retry_after_ms",
         "sync/session/start",
         Answer::envelope(
             0, "ok",
             QJsonObject{{"device_id", "DEVICE-1"}, {"status", "started"}, {"sync_start_at", 1}}),
         "服务器响应异常，请稍后重试",
         {"syncNetworkReachable"},
         false},
        {"start paused",
         "sync/session/start",
         Answer::envelope(0, "ok",
                          QJsonObject{{"device_id", "DEVICE-1"},
                                      {"status", "paused"},
                                      {"sync_start_at", 1},
                                      {"retry_after_ms", 0}}),
         "服务器响应异常，请稍后重试",
         {"syncNetworkReachable"},
         false},
        {"undecodable session end",
         "sync/session/end",
         Answer::envelope(0, "ok", QJsonObject{{"device_id", "DEVICE-1"}}),
         "服务器响应异常，请稍后重试",
         {"syncNetworkReachable"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearAnswers();
        server.clearRequests();
        posted.clear();
        states.clear();
        // Something to push, so that the push is asked for too.
        store.insertItem(textItem(QString::fromLatin1(c.name), QStringLiteral("text")));
        // Every try of the client meets the fault.
        server.setAnswer(c.route, c.answer);
        failOnce();
        EXPECT_EQ(engine->lastErrorMessage(), c.message);
        EXPECT_EQ(states.last().message, c.message);
        EXPECT_EQ(posted, c.posted);
        server.clearAnswers();
        if (c.sessionEnd) {
            // The failed end itself, then the one sent in the background.
            const int ends = c.route == "sync/session/end" ? 2 : 1;
            EXPECT_TRUE(server.waitForRequests("sync/session/end", ends));
        } else {
            // A session end would run as a task of its own beside the
            // cycle, which waits in its back-off: once the cycle is the
            // engine's only task, nothing of it is on its way.
            waitUntil([this] { return engine->runningTasks() == 1; });
            EXPECT_EQ(requestCount("sync/session/end"), 0);
        }
        // The next cycle, asked for by the person, succeeds.
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
        waitUntil([this] { return !engine->isCycleRunning(); });
    }
}

// A copied text larger than the server takes in one request was the oldest
// dirty row at every cycle: its refusal ended the push, the pull never ran
// and the newer rows never left. Set aside, it stays on this device and
// the cycle goes on: the newer row goes up, the other device's item comes.
TEST_F(SyncServiceCycleTest, AChangeTheServerCannotTakeLeavesTheCycleToTheOtherRowsAndThePull) {
    const QString large(9 * 1024 * 1024, u'x');
    store.insertItem(textItem("large", large, 1000));
    store.insertItem(textItem("small", "small", 2000));
    server.contract().store().putRow(userId, "items", itemRecord("remote", "from B", 0));

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(engine->state(), SyncServiceState::idle());
    EXPECT_EQ(engine->backoffAttempt(), 0);
    EXPECT_TRUE(posted.contains("syncCycleDidSucceed")) << posted.join(',').toStdString();
    EXPECT_EQ(row("large").textContent, large);
    EXPECT_EQ(row("large").dirty, 0);
    EXPECT_EQ(row("small").dirty, 0);
    EXPECT_EQ(row("remote").textContent, QStringLiteral("from B"));
    EXPECT_EQ(server.contract().store().rows(userId, "items").keys(),
              (QStringList{"remote", "small"}));
    EXPECT_TRUE(log.contains("ItemSyncCoordinator item set-aside id=large"));

    // The next cycle sends nothing of it again.
    server.clearRequests();
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(requestCount("sync/push"), 0);
    EXPECT_EQ(engine->state(), SyncServiceState::idle());
}

// A server that refuses every push request, whichever way, is in a state of
// its own and says nothing about the rows: the cycle fails with its message
// and backs off, no row is marked clean, and once the server takes requests
// again every row goes up.
TEST_F(SyncServiceCycleTest, AServerRefusingEveryPushFailsTheCycleAndLosesNoRow) {
    const std::vector<ClipboardItem> items = insertTexts(30, "t");
    const struct {
        const char* name;
        Answer answer;
        QString message;
    } cases[] = {
        {"40000 with HTTP 400", Answer::envelope(40000, "参数错误", {}, 400), "参数错误"},
        {"40000 with HTTP 200", Answer::envelope(40000, "参数错误", {}, 200), "参数错误"},
        {"a proxy's page for 413", Answer::raw(413, "<html>too large</html>", "text/html"),
         SyncService::refusedOnTheWayMessage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        states.clear();
        server.setAnswer("sync/push", c.answer);
        // Cuts short the back-off of the case before.
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        waitUntil([this] { return !states.isEmpty() && states.last().state.isBackingOff(); });
        EXPECT_EQ(states.first().state, SyncServiceState::pushing("items"));
        EXPECT_EQ(engine->lastErrorMessage(), c.message);
        EXPECT_EQ(states.last().message, c.message);
        EXPECT_FALSE(posted.contains("syncCycleDidSucceed"));
        EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), 30u);
        for (const ClipboardItem& item : items) EXPECT_EQ(row(item.id).remoteVersion, 0);
        EXPECT_TRUE(server.contract().store().rows(userId, "items").isEmpty());
        EXPECT_FALSE(log.contains("set-aside"));
    }

    server.clearAnswers();
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 30);
}

// A cycle pushes items before groups, so a server that checks an item's
// group refuses the item of a group made since the last cycle as not found
// (10011). That passes by waiting: the item stays dirty, the group goes up
// in the same cycle, and the next cycle brings the item.
TEST_F(SyncServiceCycleTest, AnItemRefusedWhileItsNewGroupIsMissingArrivesOnceTheGroupIsThere) {
    const ClipboardGroup group = dirtyGroup(QStringLiteral("new-group"), 100);
    store.insertGroup(group);
    ClipboardItem item = textItem("in-new-group", "text", 1000);
    item.groupId = group.id;
    store.insertItem(item);
    server.enqueue(
        "sync/push?resource=items",
        Answer::envelope(0, "ok",
                         QJsonObject{{"acks", QJsonArray{QJsonObject{{"client_op_id", "op"},
                                                                     {"pk", item.id},
                                                                     {"status", "error"},
                                                                     {"code", 10011}}}}}));

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_TRUE(posted.contains("syncCycleDidSucceed"));
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains(group.id));
    EXPECT_FALSE(server.contract().store().rows(userId, "items").contains(item.id));
    EXPECT_EQ(row(item.id).dirty, 1);

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(row(item.id).dirty, 0);
    EXPECT_EQ(
        server.contract().store().rows(userId, "items").value(item.id).value("group_id").toString(),
        group.id);
}

// A server that takes the push without changes but refuses every push with
// changes takes nothing of this device: no row is marked clean, the rest of
// the cycle runs, and then the cycle fails with the server's message and
// backs off, and the header shows the failed sync. Once the server takes
// changes again, the engine's next try brings every row up.
TEST_F(SyncServiceCycleTest, AServerTakingOnlyThePushWithoutChangesFailsTheCycleOnceTheRestRan) {
    insertTexts(10, "t");
    // The header follows the engine through the scheduler.
    const std::shared_ptr<SyncTriggerReceiving> receiving(engine.get(),
                                                          [](SyncTriggerReceiving*) {});
    SyncScheduler scheduler(receiving, auth,
                            SyncScheduler::Environment(clock, NotificationCenter::defaultCenter()));
    run(scheduler.bootstrap());
    server.setAnswer(
        "sync/push?resource=items",
        Answer::envelope(40000, "参数错误", {}, 400).when(&FakeServer::carriesChanges));

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([&] { return engine->state().isBackingOff(); });
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("参数错误"));
    waitUntil([&] {
        return scheduler.lastOutcome() ==
               SyncScheduling::SyncOutcome::failure(QStringLiteral("参数错误"));
    });
    EXPECT_FALSE(scheduler.isSyncing());
    EXPECT_FALSE(posted.contains("syncCycleDidSucceed"));
    EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), 10u);
    EXPECT_TRUE(server.contract().store().rows(userId, "items").isEmpty());
    EXPECT_EQ(requestCount("sync/pull"), 3);

    server.clearAnswers();
    clock.advance(engine->state().nextRetryAtMs() - clock.nowMs());
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    waitUntil([&] { return scheduler.lastOutcome() == SyncScheduling::SyncOutcome::success(); });
    EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 10);
}

// One row the server refuses whole at every push (400, 40000) while it takes
// the push without changes was all this device had to send: the push threw,
// and the cycle ended before anything else, at every try, so nothing made on
// other devices arrived. The row stays dirty and holds back nothing: the
// groups and settings go up, the other device's row comes down, the session
// ends, and only then does the cycle fail with the server's message, shown
// with its back-off.
TEST_F(SyncServiceCycleTest, ARowRefusedWholeHoldsBackNeitherThePullNorTheOtherPushes) {
    store.insertItem(textItem("refused", "refused", 1000));
    store.insertGroup(dirtyGroup(QStringLiteral("new-group"), 100));
    putDirtySetting("max_temp_items", "300", 1000);
    server.contract().store().putRow(userId, "items", itemRecord("remote", "from B", 0));
    const std::shared_ptr<SyncTriggerReceiving> receiving(engine.get(),
                                                          [](SyncTriggerReceiving*) {});
    SyncScheduler scheduler(receiving, auth,
                            SyncScheduler::Environment(clock, NotificationCenter::defaultCenter()));
    run(scheduler.bootstrap());
    // What the header shows, with what the cycle had done by then.
    QStringList shown;
    QObject::connect(&scheduler, &SyncScheduling::lastOutcomeChanged, &scheduler, [&] {
        const std::optional<SyncScheduling::SyncOutcome> outcome = scheduler.lastOutcome();
        if (!outcome) return;
        shown.append(QStringLiteral("%1 %2 pulls=%3 ends=%4")
                         .arg(int(outcome->kind))
                         .arg(outcome->message.value_or(QString()))
                         .arg(requestCount("sync/pull"))
                         .arg(requestCount("sync/session/end")));
    });
    server.setAnswer(
        "sync/push?resource=items",
        Answer::envelope(40000, "参数错误", {}, 400).when(&FakeServer::carriesChanges));

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([&] { return engine->state().isBackingOff() && !shown.isEmpty(); });
    // The failure comes at the cycle's end, after the pull and the session's end.
    EXPECT_EQ(shown, QStringList{QStringLiteral("%1 参数错误 pulls=3 ends=1")
                                     .arg(int(SyncScheduling::SyncOutcome::Kind::failure))});
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("参数错误"));
    EXPECT_EQ(row("remote").textContent, QStringLiteral("from B"));
    EXPECT_EQ(row("refused").dirty, 1);
    EXPECT_EQ(row("refused").remoteVersion, 0);
    EXPECT_EQ(server.contract().store().rows(userId, "items").keys(), QStringList{"remote"});
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains("new-group"));
    EXPECT_EQ(serverSetting("max_temp_items"), QStringLiteral("300"));
    EXPECT_TRUE(store.fetchDirtySettings(userId, 100).empty());
    EXPECT_EQ(distinctSyncRoutes(), wholeCycleRoutes);
    EXPECT_FALSE(posted.contains("syncCycleDidSucceed"));
    EXPECT_TRUE(log.contains("ItemSyncCoordinator item push every-change-refused"));
    EXPECT_FALSE(log.contains("set-aside"));
}

// Behind a proxy that refuses bodies a little larger than the requests of
// several rows, a text larger than its limit (which the server itself takes)
// meets the proxy's page. The row stays dirty, and the cycle goes on: the
// rows after it, the groups, the pull and the session end. Then it fails with
// a message that names the proxy and backs off; once the proxy lets the text
// through, the engine's next try brings it up.
TEST_F(SyncServiceCycleTest, AProxysRefusalOfALargeRowFailsTheCycleOnceTheRestRan) {
    const qint64 proxyLimit = ItemSyncCoordinator::chunkWeightLimit + 64 * 1024;
    const QString large(qsizetype(proxyLimit + 64 * 1024), u'x');
    store.insertItem(textItem("large", large, 1000));
    store.insertItem(textItem("small", "small", 2000));
    store.insertGroup(dirtyGroup(QStringLiteral("new-group"), 100));
    server.contract().store().putRow(userId, "items", itemRecord("remote", "from B", 0));
    server.setAnswer("sync/push",
                     Answer::raw(413, "<html>413 Request Entity Too Large</html>", "text/html")
                         .when(FakeServer::bodyLargerThan(proxyLimit)));

    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return engine->state().isBackingOff(); });
    EXPECT_EQ(engine->lastErrorMessage(), SyncService::refusedOnTheWayMessage());
    EXPECT_EQ(states.last().message, SyncService::refusedOnTheWayMessage());
    EXPECT_EQ(posted, QStringList{"syncNetworkReachable"});
    EXPECT_TRUE(log.contains("SyncService cycle failed code=decode-413"));
    EXPECT_EQ(row("large").dirty, 1);
    EXPECT_EQ(row("large").textContent, large);
    EXPECT_EQ(row("small").dirty, 0);
    EXPECT_EQ(row("remote").textContent, QStringLiteral("from B"));
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains("new-group"));
    EXPECT_EQ(server.contract().store().rows(userId, "items").keys(),
              (QStringList{"remote", "small"}));
    // The session was closed by the cycle itself, not again in the background.
    waitUntil([this] { return engine->runningTasks() == 1; });
    EXPECT_EQ(requestCount("sync/session/end"), 1);
    EXPECT_FALSE(log.contains("set-aside"));

    server.clearAnswers();
    clock.advance(engine->state().nextRetryAtMs() - clock.nowMs());
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    EXPECT_EQ(row("large").dirty, 0);
    EXPECT_EQ(server.contract().store().rows(userId, "items").value("large").value("text_content"),
              large);
}

// The local server refuses the sync requests of a disabled account with the
// code the engine knows (403, 10021): the account is marked disabled.
TEST_F(SyncServiceCycleTest, ADisabledAccountOnTheLocalServerIsMarkedDisabled) {
    server.contract().setAccountDisabled(userId, true);
    failOnce();
    EXPECT_EQ(posted, QStringList{"accountDisabled"});
    EXPECT_TRUE(log.contains("SyncService cycle failed code=auth-10021"));
    EXPECT_EQ(requestCount("sync/session/start"), 1);
}

TEST_F(SyncServiceCycleTest, AClosedPortReadsAsUnreachableAndOffline) {
    run(engine->shutdown());
    const std::unique_ptr<APIClient> closed = clientOfClosedPort();
    engine = makeEngine(*closed, sharedStore());
    failOnce();
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("暂时连不上服务器，稍后会自动重试"));
    EXPECT_EQ(posted, (QStringList{"syncNetworkUnavailable"}));
    run(engine->shutdown());
    engine.reset();
}

TEST_F(SyncServiceCycleTest, AnOfflineFailureRefusesCopyingUntilACycleSucceeds) {
    UserDefaults defaults(env.dir.filePath("defaults.ini"));
    const auto account =
        std::make_shared<AuthService>(*client, keychain, sharedStore(), defaults, clock);
    run(account->bootstrap());
    ASSERT_TRUE(account->state().isLoggedInAs(userId));
    ASSERT_EQ(account->pasteDisabledReason(), QString());

    run(engine->shutdown());
    const std::unique_ptr<APIClient> closed = clientOfClosedPort();
    engine = std::make_unique<SyncService>(*closed, account, sharedStore(), clock);
    failOnce();
    waitUntil([&] { return !account->pasteDisabledReason().isEmpty(); });
    EXPECT_EQ(account->pasteDisabledReason(), QStringLiteral("网络不可用，请检查连接后重试"));

    run(engine->shutdown());
    engine = std::make_unique<SyncService>(*client, account, sharedStore(), clock);
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    waitUntil([&] { return account->pasteDisabledReason().isEmpty(); });
}

TEST_F(SyncServiceCycleTest, AnUntrustedCertificateReadsAsASecureConnectionFailure) {
    run(engine->shutdown());
    const auto untrusting = std::make_unique<APIClient>(
        nullptr, QUrl(server.origin().toString() + QStringLiteral("/api/v1/")), keychain, false,
        QList<QSslCertificate>{}, clientClock);
    engine = makeEngine(*untrusting, sharedStore());
    failOnce();
    EXPECT_EQ(engine->lastErrorMessage(),
              QStringLiteral("安全连接失败，网络不稳定，稍后会自动重试"));
    EXPECT_EQ(posted, (QStringList{"syncNetworkReachable"}));
    run(engine->shutdown());
    engine.reset();
}

TEST_F(SyncServiceCycleTest, ServerFaultsLoseNoDirtyChange) {
    std::vector<ClipboardItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(textItem(QStringLiteral("i%1").arg(i), QStringLiteral("text %1").arg(i)));
    store.insertItems(items);
    ClipboardGroup group;
    group.id = QStringLiteral("g-fault");
    group.userId = userId;
    group.name = QStringLiteral("工作");
    group.sortOrder = 1;
    group.createdAt = 1000;
    group.lastModifiedAt = 1000;
    group.dirty = 1;
    store.insertGroup(group);
    const auto groupIsDirty = [&] {
        for (const ClipboardGroup& dirty : store.fetchDirtyGroups(userId, 100))
            if (dirty.id == group.id) return true;
        return false;
    };

    struct Case {
        const char* name;
        QString route;
        QList<Answer> answers;
        bool closedPort = false;
    };
    const Case cases[] = {
        {"push refused", "sync/push", {Answer::envelope(50000, "忙", {}, 500)}},
        {"push of an account disabled", "sync/push", {Answer::envelope(10021, "封禁", {}, 403)}},
        {"push forbidden", "sync/push", {Answer::envelope(40300, "禁止", {}, 403)}},
        {"push stalls", "sync/push", {Answer::neverAnswer()}},
        // The server applies the change but the answer never arrives, each of
        // the client's three tries.
        {"applied, answer dropped",
         "sync/push",
         {Answer::cutMidAnswer(), Answer::cutMidAnswer(), Answer::cutMidAnswer()}},
        // The items went up; the groups' answer is lost after they were applied.
        {"groups applied, answer dropped",
         "sync/push",
         {Answer::contractAnswer(), Answer::cutMidAnswer(), Answer::cutMidAnswer(),
          Answer::cutMidAnswer()}},
        {"session start refused", "sync/session/start", {Answer::envelope(50000, "", {}, 500)}},
        {"port closed", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Answer& answer : c.answers) server.enqueue(c.route, answer);
        if (!c.answers.isEmpty() && c.answers.front().kind == Answer::Kind::neverAnswer)
            for (int i = 0; i < 2; ++i) server.enqueue(c.route, Answer::neverAnswer());
        std::unique_ptr<APIClient> closed;
        if (c.closedPort) {
            run(engine->shutdown());
            closed = clientOfClosedPort();
            engine = makeEngine(*closed, sharedStore());
        }
        failOnce();
        // Only what the server acknowledged is clean.
        const bool itemsAcknowledged =
            c.route == "sync/push" && c.answers.front().kind == Answer::Kind::contract;
        EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), itemsAcknowledged ? 0u : 5u);
        EXPECT_TRUE(groupIsDirty()) << "the group's change was lost";
        server.clearAnswers();
        if (c.closedPort) {
            run(engine->shutdown());
            engine = makeEngine(*client, sharedStore());
        }
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
        waitUntil([this] { return !engine->isCycleRunning(); });
        EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
        EXPECT_TRUE(store.fetchDirtyGroups(userId, 100).empty());
        // One row per change on the server, also when a change was applied
        // twice; each with the latest text.
        const auto rows = server.contract().store().rows(userId, "items");
        EXPECT_EQ(rows.size(), 5);
        for (const ClipboardItem& item : items)
            EXPECT_EQ(rows.value(item.id).value("text_content").toString(), *item.textContent)
                << item.id.toStdString();
        EXPECT_EQ(server.contract().store().rows(userId, "groups").value(group.id).value("name"),
                  group.name);
        posted.clear();
        // Edited again for the next case.
        for (ClipboardItem item : items) {
            item.lastModifiedAt += 1000;
            item.textContent = *item.textContent + QStringLiteral("!");
            item.dirty = 1;
            store.updateItem(item, userId);
        }
        items = store.fetchDirtyItems(userId, 100);
        ASSERT_EQ(items.size(), 5u);
        group.lastModifiedAt = *group.lastModifiedAt + 1000;
        group.name += QStringLiteral("!");
        group.dirty = 1;
        store.updateGroup(group);
        ASSERT_TRUE(groupIsDirty());
    }
}

// A store of images out of reach (it hangs, drops the line, fails or answers
// with a gateway's page) costs the cycle one attempt of one image: at most
// the client's three tries and its 2 s of waits between them (each try ended
// by the blob idle time-out when the store hangs). Then the groups and the
// pull go on, the images wait (only the one tried is "failed", which the next
// push tries again) and go up once the store answers. The cycle counts as a
// success: its rows went through, the image that failed says so on its card,
// and a back-off would hold every copied text back for a store of pictures.
TEST_F(SyncServiceCycleTest, AnImageStoreOutOfReachLeavesTheCycleToItsPull) {
    const QStringList images{"img-a", "img-b", "img-c"};
    for (int i = 0; i < int(images.size()); ++i) store.insertItem(imageItem(images[i], 1000 + i));
    const struct {
        const char* name;
        Answer answer;
        int requests;
    } cases[] = {
        {"a store that never answers", Answer::neverAnswer(), 3},
        {"a store that drops the line", Answer::cutMidAnswer(), 3},
        {"a failing store", Answer::envelope(50000, "存储繁忙", {}, 500), 1},
        {"a gateway's page", Answer::raw(502, "<html>bad gateway</html>", "text/html"), 1},
    };
    QStringList tried;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString group = QStringLiteral("group-%1").arg(round);
        const QString remote = QStringLiteral("remote-%1").arg(round++);
        store.insertGroup(dirtyGroup(group, 100 + round));
        server.contract().store().putRow(userId, "items", itemRecord(remote, "from B", 0));
        server.clearRequests();
        posted.clear();
        server.setAnswer("sync/blob/*", c.answer);
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        ASSERT_NO_THROW(waitUntil([this] { return !engine->isCycleRunning(); }))
            << "the cycle is still held by the image store";

        QList<test::FakeServer::RecordedRequest> uploads;
        for (const auto& request : server.requests())
            if (request.route.startsWith("sync/blob/")) uploads.append(request);
        ASSERT_EQ(uploads.size(), c.requests);
        for (const auto& upload : uploads) EXPECT_EQ(upload.route, uploads.first().route);
        const auto pulls = server.requests("sync/pull");
        ASSERT_FALSE(pulls.isEmpty());
        EXPECT_LE(pulls.first().receivedAtMs - uploads.first().receivedAtMs, 2000);
        tried.append(uploads.first().route.mid(QStringLiteral("sync/blob/").size()));
        for (const QString& image : images)
            EXPECT_EQ(row(image).blobStatus,
                      tried.contains(image) ? QStringLiteral("failed") : QStringLiteral("local"))
                << image.toStdString();

        EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains(group));
        EXPECT_EQ(row(remote).textContent, QStringLiteral("from B"));
        EXPECT_EQ(requestCount("sync/session/end"), 1);
        EXPECT_EQ(engine->state(), SyncServiceState::idle());
        EXPECT_EQ(engine->backoffAttempt(), 0);
        EXPECT_EQ(posted, (QStringList{"accountEnabled", "syncCycleDidSucceed"}));
    }
    // Each cycle tried another image first, so none was held back by one.
    tried.removeDuplicates();
    EXPECT_EQ(tried.size(), 3);

    server.clearAnswers();
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    waitUntil([this] { return !engine->isCycleRunning(); });
    for (const QString& image : images) {
        EXPECT_EQ(row(image).blobStatus, QStringLiteral("uploaded")) << image.toStdString();
        EXPECT_FALSE(row(image).blobFailReason.has_value());
        EXPECT_TRUE(server.contract().store().blob(userId, image).has_value());
    }
}

}  // namespace
}  // namespace corvantile::sync_service_cycle_test

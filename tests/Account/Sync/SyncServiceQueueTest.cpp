#include "Account/Sync/SyncServiceTestFixture.h"

namespace corvantile::sync_service_queue_test {
namespace {

using test::FakeAuthSession;
using Answer = test::FakeServer::Answer;

class SyncServiceQueueTest : public test::SyncServiceTest {};

TEST_F(SyncServiceQueueTest, InstallingTheStateHandlerReportsIdleOnceWithoutAMessage) {
    ASSERT_EQ(states.size(), 0);
    QList<std::pair<SyncServiceState, std::optional<QString>>> seen;
    engine->setStateChangeHandler(
        [&seen](const SyncServiceState& state, const std::optional<QString>& message) {
            seen.append({state, message});
        });
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].first, SyncServiceState::idle());
    EXPECT_EQ(seen[0].second, std::nullopt);
}

TEST_F(SyncServiceQueueTest, ATriggerWhileSignedOutOrNotReadyIsDropped) {
    auth->setState(AuthServiceState::loggedOut());
    EXPECT_FALSE(engine->enqueue(SyncTrigger::periodic));
    EXPECT_TRUE(log.contains("SyncService.enqueue: dropped trigger=periodic authState=loggedOut"));
    auth->setState(AuthServiceState::loggingIn());
    EXPECT_FALSE(engine->enqueue(SyncTrigger::manualUserRefresh));
    EXPECT_TRUE(
        log.contains("SyncService.enqueue: dropped trigger=manualUserRefresh authState=loggingIn"));

    auth->setState(FakeAuthSession::signedInAs(userId));
    auto workspace = std::make_shared<WorkspaceState>();
    engine->setWorkspaceState(workspace);
    EXPECT_FALSE(engine->enqueue(SyncTrigger::clipboardDidChange));
    EXPECT_TRUE(
        log.contains("SyncService.enqueue: dropped trigger=clipboardDidChange workspaceNotReady"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(states.isEmpty());

    // Without a readiness object the trigger is taken.
    engine->setWorkspaceState(nullptr);
    EXPECT_TRUE(engine->enqueue(SyncTrigger::clipboardDidChange));
    settle();
    EXPECT_EQ(requestCount("sync/session/start"), 1);
}

TEST_F(SyncServiceQueueTest, ASuccessfulCycleReportsPushPullIdleAndPostsInOrder) {
    store.insertItems({textItem("a", "alpha"), textItem("b", "beta")});
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    EXPECT_TRUE(engine->isCycleRunning());
    settle();

    EXPECT_EQ(stateTexts(), (QStringList{"pushing(resource: \"items\")",
                                         "pulling(resource: \"items\")", "idle"}));
    EXPECT_EQ(posted, (QStringList{"accountEnabled", "syncCycleDidSucceed"}));
    EXPECT_EQ(requestCount("sync/session/start"), 1);
    EXPECT_EQ(requestCount("sync/session/end"), 1);
    EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 2);
    EXPECT_EQ(engine->backoffAttempt(), 0);
    EXPECT_FALSE(engine->isCycleRunning());
    EXPECT_TRUE(log.contains("SyncService.runSyncCycle: start"));
    EXPECT_TRUE(log.contains("SyncService.runSyncCycle: success"));
    EXPECT_TRUE(log.contains("SyncService state=pushing(resource: \"items\")"));
    // The session end is the last request of the cycle.
    EXPECT_EQ(server.requests().back().route, QStringLiteral("sync/session/end"));
}

TEST_F(SyncServiceQueueTest, ThreeTriggersDuringACycleGiveExactlyOneMore) {
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    ASSERT_TRUE(server.waitForRequests("sync/session/start", 1));
    for (const SyncTrigger trigger :
         {SyncTrigger::clipboardDidChange, SyncTrigger::periodic, SyncTrigger::didBecomeActive})
        EXPECT_TRUE(engine->enqueue(trigger));
    EXPECT_EQ(log.count("SyncService.enqueue: coalesced pending trigger="), 3);
    EXPECT_TRUE(engine->hasPending());
    server.releaseHeld();
    waitUntil(
        [this] { return requestCount("sync/session/end") == 2 && !engine->isCycleRunning(); });
    EXPECT_EQ(requestCount("sync/session/start"), 2);
    EXPECT_EQ(posted.count("syncCycleDidSucceed"), 2);
}

TEST_F(SyncServiceQueueTest, AnotherUsersTriggerCancelsTheRunningCycleAndStartsItsOwn) {
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    ASSERT_TRUE(server.waitForRequests("sync/session/start", 1));
    const quint64 before = engine->cycleGeneration();

    // User B signs in while A's session start waits; B's own start waits too.
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    auth->setState(FakeAuthSession::signedInAs("user-b"));
    const int linesBefore = log.lines().size();
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    const QStringList added = log.lines().mid(linesBefore);
    QStringList engineLines;
    for (const QString& line : added)
        if (line.contains("SyncService")) engineLines.append(line);
    EXPECT_EQ(engineLines,
              (QStringList{"SyncService state=idle", "SyncService.runSyncCycle: start"}));
    EXPECT_EQ(engine->cycleGeneration(), before + 2);
    EXPECT_EQ(stateTexts(), (QStringList{"idle"}));

    ASSERT_TRUE(server.waitForRequests("sync/session/start", 2));
    server.releaseHeld();
    settle();
    // A's late answer changed nothing; B's cycle ran to its end.
    EXPECT_EQ(stateTexts(), (QStringList{"idle", "pushing(resource: \"items\")",
                                         "pulling(resource: \"items\")", "idle"}));
    EXPECT_EQ(posted.count("syncCycleDidSucceed"), 1);
}

TEST_F(SyncServiceQueueTest, DuringABackoffOnlyTheInterruptingTriggersRun) {
    server.enqueue("sync/session/start", Answer::envelope(50000, "维护中", {}, 500));
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    settle();
    ASSERT_TRUE(engine->state().isBackingOff());
    ASSERT_EQ(engine->backoffAttempt(), 1);

    EXPECT_FALSE(engine->enqueue(SyncTrigger::periodic));
    EXPECT_TRUE(log.contains("SyncService.enqueue: dropped trigger=periodic due to backingOff"));
    EXPECT_FALSE(engine->enqueue(SyncTrigger::clipboardDidChange));
    EXPECT_EQ(requestCount("sync/session/start"), 1);

    EXPECT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    EXPECT_TRUE(
        log.contains("SyncService.enqueue: interrupt backingOff with trigger=manualUserRefresh"));
    EXPECT_EQ(engine->backoffAttempt(), 0);
    // The cancelled wait ends the old task; its completion runs the new cycle.
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    EXPECT_EQ(requestCount("sync/session/start"), 2);
    EXPECT_EQ(engine->state(), SyncServiceState::idle());
    EXPECT_EQ(engine->backoffAttempt(), 0);
}

// The wait over, the engine tries again by itself, as the back-off's
// growing waits allow; a success ends the run of failures.
TEST_F(SyncServiceQueueTest, AfterTheWaitTheEngineTriesAgainByItself) {
    server.enqueue("sync/session/start", Answer::envelope(50000, "维护中", {}, 500));
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    settle();
    ASSERT_EQ(engine->backoffAttempt(), 1);
    clock.advance(30'000);
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    waitUntil([this] { return !engine->isCycleRunning(); });
    EXPECT_EQ(engine->state(), SyncServiceState::idle());
    EXPECT_EQ(requestCount("sync/session/start"), 2);
    EXPECT_EQ(engine->backoffAttempt(), 0);
    EXPECT_TRUE(log.contains("SyncService: backoff ended, trying again"));
}

// A realtime reconnection shows the path to the server works. It cuts a
// back-off short when the network may have caused the failure (no answer in
// time, no connection), once in a run of failures; after the server's
// failure (an error, or a connection it closed) the back-off runs its course.
TEST_F(SyncServiceQueueTest, AReconnectionCutsABackoffShortOnlyWhenTheNetworkMayHaveFailed) {
    const struct {
        const char* name;
        Answer answer;
        bool network;
    } cases[] = {
        {"no answer in time", Answer::neverAnswer(), true},
        {"an error of the server", Answer::envelope(50000, "维护中", {}, 500), false},
        {"a connection the server closed", Answer::cutMidAnswer(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer("sync/session/start", c.answer);
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        settle();
        ASSERT_TRUE(engine->state().isBackingOff());
        EXPECT_EQ(engine->lastFailureMayHaveBeenTheNetwork(), c.network);
        const int starts = requestCount("sync/session/start");
        const qint64 retryAt = engine->state().nextRetryAtMs();
        EXPECT_EQ(engine->enqueue(SyncTrigger::networkDidRecover), c.network);
        if (c.network) {
            // The try it started failed the same way: the next reconnection
            // leaves the back-off to run its course.
            waitUntil([&] {
                return engine->state().isBackingOff() && engine->state().nextRetryAtMs() != retryAt;
            });
            EXPECT_GT(requestCount("sync/session/start"), starts);
            EXPECT_FALSE(engine->enqueue(SyncTrigger::networkDidRecover));
        } else {
            EXPECT_EQ(requestCount("sync/session/start"), starts);
        }
        EXPECT_TRUE(log.contains("dropped trigger=networkDidRecover due to backingOff"));
        // A success ends the run: the manual refresh still cuts in.
        server.clearAnswers();
        ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
        waitUntil([this] { return !engine->isCycleRunning(); });
        EXPECT_EQ(engine->state(), SyncServiceState::idle());
    }
    // A new run of failures the network may have caused: a reconnection cuts
    // in again.
    posted.clear();
    server.setAnswer("sync/session/start", Answer::neverAnswer());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    settle();
    server.clearAnswers();
    EXPECT_TRUE(engine->enqueue(SyncTrigger::networkDidRecover));
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
}

TEST_F(SyncServiceQueueTest, SigningOutWhileTheSessionStartStallsChangesNothingElse) {
    ASSERT_NO_THROW(run(engine->bootstrap()));
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    ASSERT_TRUE(server.waitForRequests("sync/session/start", 1));

    auth->setState(AuthServiceState::loggedOut());
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
    EXPECT_FALSE(engine->isCycleRunning());
    EXPECT_EQ(stateTexts(), (QStringList{"idle"}));
    server.releaseHeld();
    waitUntil([this] { return engine->runningTasks() == 0; });
    EXPECT_EQ(stateTexts(), (QStringList{"idle"}));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(engine->lastErrorMessage(), std::nullopt);
    EXPECT_EQ(engine->backoffAttempt(), 0);
    EXPECT_EQ(requestCount("sync/session/end"), 0);
    EXPECT_FALSE(log.contains("SyncService cycle failed"));
}

TEST_F(SyncServiceQueueTest, TheFirstSyncIsAskedOncePerUserAndReadiness) {
    ASSERT_NO_THROW(run(engine->bootstrap()));
    auto workspace = std::make_shared<WorkspaceState>();
    run(engine->setWorkspaceReady(workspace));
    EXPECT_EQ(requestCount("sync/session/start"), 0);

    // Another readiness object's notice is not ours.
    WorkspaceState foreign;
    foreign.markReady();
    EXPECT_FALSE(engine->isCycleRunning());

    workspace->markReady();
    EXPECT_TRUE(log.contains("SyncService.runSyncCycle: start"));
    settle();
    workspace->markNotReady();
    workspace->markReady();
    settle();
    EXPECT_EQ(requestCount("sync/session/start"), 1);

    // Signing out clears the marker; the next sign-in syncs again.
    auth->setState(AuthServiceState::loggedOut());
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
    workspace->markNotReady();
    auth->setState(FakeAuthSession::signedInAs(userId));
    NotificationCenter::defaultCenter().post(UserDidLogin{userId});
    workspace->markReady();
    settle();
    EXPECT_EQ(requestCount("sync/session/start"), 2);

    // Ready at the moment the engine learns of it: the sync starts at once.
    auto engineB = makeEngine(*client, sharedStore());
    run(engineB->setWorkspaceReady(workspace));
    EXPECT_TRUE(engineB->isCycleRunning());
    run(engineB->shutdown());
}

TEST_F(SyncServiceQueueTest, WithoutAStoreACycleOpensAndClosesTheSessionAndSucceeds) {
    run(engine->shutdown());
    engine = makeEngine(*client, nullptr);
    store.insertItem(textItem("a", "alpha"));
    ASSERT_TRUE(engine->enqueue(SyncTrigger::manualUserRefresh));
    settle();
    EXPECT_EQ(posted, (QStringList{"accountEnabled", "syncCycleDidSucceed"}));
    EXPECT_EQ(requestCount("sync/session/start"), 1);
    EXPECT_EQ(requestCount("sync/session/end"), 1);
    EXPECT_EQ(requestCount("sync/push"), 0);
    EXPECT_EQ(requestCount("sync/pull"), 0);
}

// Its cycle ends on its own once the answer it waits for comes, and sends
// nothing more: the test waits for that end, not for a later request that
// could overtake a stray one.
TEST_F(SyncServiceQueueTest, AnEngineThatDiesMidCycleLeavesItsTasksToEnd) {
    store.insertItem(textItem("a", "alpha"));  // what a stray push would send
    server.enqueue("sync/session/start", Answer::contractAnswer().held());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    ASSERT_TRUE(server.waitForRequests("sync/session/start", 1));
    const std::weak_ptr<const void> tasks = engine->tasksLifeline();
    engine.reset();
    EXPECT_FALSE(tasks.expired());
    server.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tasks.expired(); }, 10000));
    EXPECT_EQ(requestCount("sync/push"), 0);
    EXPECT_TRUE(states.isEmpty());
}

}  // namespace
}  // namespace corvantile::sync_service_queue_test

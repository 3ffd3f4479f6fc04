// A realtime channel that drops and greets again every second, while every
// sync fails: the real scheduler and engine against the fake server on a
// manual clock. A failing server (one that answers with an error, or closes
// every connection as a server that crashes and restarts does) gets its
// cycles at the engine's back-off, 30, 120, then 300 s apart; when no answer
// comes at all, which the network may cause, the first reconnection tries at
// once, and after that try failed too the back-off runs its course.

#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncServiceTestFixture.h"

#include <QCoreApplication>

#include <vector>

namespace corvantile::sync_scheduler_backoff_test {
namespace {

using Answer = test::FakeServer::Answer;

// The engine as the scheduler sees it, noting when each failed cycle began
// its back-off.
class WatchedEngine final : public SyncTriggerReceiving {
public:
    WatchedEngine(SyncService& engine, Clock& clock) : m_engine(engine), m_clock(clock) {}

    bool enqueue(SyncTrigger trigger) override {
        const bool backingOff = m_engine.state().isBackingOff();
        const bool taken = m_engine.enqueue(trigger);
        // A back-off cut short: the engine keeps reporting it until the
        // cycle it started has ended.
        if (taken && backingOff) awaitedBackOffs = backOffsAtMs.size() + 1;
        return taken;
    }
    void setStateChangeHandler(StateChangeHandler handler) override {
        m_engine.setStateChangeHandler(
            [this, handler](const SyncServiceState& state, const std::optional<QString>& message) {
                if (state.isBackingOff()) backOffsAtMs.push_back(m_clock.nowMs());
                if (handler) handler(state, message);
            });
    }
    void setSessionNoticeHandler(SessionNoticeHandler handler) override {
        m_engine.setSessionNoticeHandler(std::move(handler));
    }

    std::vector<qint64> backOffsAtMs;
    std::size_t awaitedBackOffs = 0;

private:
    SyncService& m_engine;
    Clock& m_clock;
};

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;

class SyncSchedulerBackoffTest : public test::SyncServiceTest {
protected:
    SyncSchedulerBackoffTest() {
        run(scheduler->bootstrap());
        scheduler->subscribeSystemNotifications();
    }
    // The engine reports to the watcher until it is gone.
    ~SyncSchedulerBackoffTest() override {
        run(engine->shutdown());
        engine.reset();
    }

    // Runs the scheduler's queued work, then until no cycle runs that has
    // not backed off yet.
    void settleCycles() {
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
        waitUntil([&] {
            return !engine->isCycleRunning() ||
                   (watched->backOffsAtMs.size() >= watched->awaitedBackOffs &&
                    engine->state().isBackingOff() &&
                    engine->state().nextRetryAtMs() > clock.nowMs());
        });
    }
    void reconnect() {
        NotificationCenter::defaultCenter().post(NotificationName::realtimeDidReconnect);
        settleCycles();
    }
    // Every second of `durationMs` the channel greets again.
    void flap(qint64 durationMs) {
        const qint64 end = clock.nowMs() + durationMs;
        while (clock.nowMs() + kSecond <= end) {
            clock.advance(kSecond);
            settleCycles();
            reconnect();
        }
    }

    std::shared_ptr<WatchedEngine> watched = std::make_shared<WatchedEngine>(*engine, clock);
    std::unique_ptr<SyncScheduler> scheduler = std::make_unique<SyncScheduler>(
        watched, auth, SyncScheduler::Environment(clock, NotificationCenter::defaultCenter()));
};

struct FlapCase {
    const char* name;
    Answer sessionStart;  // every session start gets it
    qint64 durationMs;
    // Cycles a reconnection starts before the back-off runs its course.
    int earlyCycles;
};

void PrintTo(const FlapCase& flapCase, std::ostream* out) {
    *out << flapCase.name;
}

class SyncSchedulerFlapTest : public SyncSchedulerBackoffTest,
                              public ::testing::WithParamInterface<FlapCase> {};

TEST_P(SyncSchedulerFlapTest, CyclesFollowTheBackoffOnceTheChannelShowedThePathWorks) {
    const FlapCase c = GetParam();
    server.setAnswer("sync/session/start", c.sessionStart);
    ASSERT_TRUE(engine->enqueue(SyncTrigger::periodic));
    settleCycles();
    flap(c.durationMs);

    // The gaps between failed cycles, in whole seconds, against what they
    // must be: the early ones the reconnection's own second (plus the
    // client's tries), then the back-off, 30 s, 120 s, then 300 s (a
    // reconnection that cut it short started it over), each cycle coming as
    // the back-off before it ran out, whatever the channel does.
    const std::vector<qint64>& cycles = watched->backOffsAtMs;
    ASSERT_GE(cycles.size(), 4u);
    QStringList gaps;
    bool allFit = true;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const qint64 gap = (cycles[i] - cycles[i - 1]) / 1000;
        const bool early = int(i) <= c.earlyCycles;
        const std::size_t step = i - 1 - std::size_t(c.earlyCycles);
        const qint64 least =
            early ? 0 : SyncService::backoffDelaysSeconds[std::min<std::size_t>(step, 2)];
        const qint64 most = (early ? 1 : least) + 4;
        allFit = allFit && gap >= least && gap <= most;
        gaps << QString::number(gap);
    }
    EXPECT_TRUE(allFit) << "gaps in seconds: " << gaps.join(' ').toStdString();
    // In an hour: about a dozen, not one every 30 s.
    if (c.durationMs >= 60 * kMinute) {
        EXPECT_LE(cycles.size(), 15u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SyncSchedulerFlapTest,
    ::testing::Values(
        FlapCase{"the server fails every session start",
                 Answer::envelope(50001, "服务器忙", QJsonValue(QJsonValue::Undefined), 500),
                 60 * kMinute, 0},
        FlapCase{"the server closes every connection", Answer::cutMidAnswer(), 60 * kMinute, 0},
        FlapCase{"no answer comes", Answer::neverAnswer(), 20 * kMinute, 1}));

// The network lost every packet for a while: the cycle timed out and backs
// off. When the channel greets again, the network is back, and the
// reconnection syncs at once instead of waiting out the back-off.
TEST_F(SyncSchedulerBackoffTest, AfterATimeOutOutageAReconnectionSyncsAtOnce) {
    store.insertItem(textItem("copied", "copied during the outage"));
    server.setAnswer("sync/session/start", Answer::neverAnswer());
    ASSERT_TRUE(engine->enqueue(SyncTrigger::clipboardDidChange));
    settleCycles();
    ASSERT_TRUE(engine->state().isBackingOff());
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("连接超时，稍后会自动重试"));
    const qint64 retryAt = engine->state().nextRetryAtMs();

    server.clearAnswers();
    clock.advance(5 * kSecond);
    reconnect();
    waitUntil([this] { return posted.contains("syncCycleDidSucceed"); });
    EXPECT_LT(clock.nowMs(), retryAt);
    EXPECT_EQ(row("copied").dirty, 0);
}

}  // namespace
}  // namespace corvantile::sync_scheduler_backoff_test

// A realtime channel that drops and greets again every second, while every
// sync fails: the real scheduler and engine against the fake server on a
// manual clock. After a failing server the cycles follow the engine's
// back-off; after a missing network each reconnection cuts it short.

#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncServiceTestFixture.h"

#include <QCoreApplication>

#include <vector>

namespace corvantile::sync_scheduler_backoff_test {
namespace {

using Answer = test::FakeServer::Answer;

// The engine as the scheduler sees it, noting when each cycle was asked for
// and how many back-offs began.
class WatchedEngine final : public SyncTriggerReceiving {
public:
    WatchedEngine(SyncService& engine, Clock& clock) : m_engine(engine), m_clock(clock) {}

    bool enqueue(SyncTrigger trigger) override {
        const bool taken = m_engine.enqueue(trigger);
        if (taken) cyclesAtMs.push_back(m_clock.nowMs());
        return taken;
    }
    void setStateChangeHandler(StateChangeHandler handler) override {
        m_engine.setStateChangeHandler(
            [this, handler](const SyncServiceState& state, const std::optional<QString>& message) {
                if (state.isBackingOff()) ++backOffs;
                if (handler) handler(state, message);
            });
    }
    void setSessionNoticeHandler(SessionNoticeHandler handler) override {
        m_engine.setSessionNoticeHandler(std::move(handler));
    }

    std::vector<qint64> cyclesAtMs;
    int backOffs = 0;

private:
    SyncService& m_engine;
    Clock& m_clock;
};

constexpr qint64 kMinute = 60'000;

struct FlapCase {
    const char* name;
    Answer sessionStart;  // every session start gets it
    qint64 durationMs;
    bool followsBackoff;  // else every reconnection cuts the back-off short
};

void PrintTo(const FlapCase& flapCase, std::ostream* out) {
    *out << flapCase.name;
}

class SyncSchedulerBackoffTest : public test::SyncServiceTest,
                                 public ::testing::WithParamInterface<FlapCase> {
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

    // Every second of `durationMs` the channel greets again; each cycle that
    // starts runs until it backs off.
    void flap(qint64 durationMs) {
        auto& center = NotificationCenter::defaultCenter();
        const qint64 end = clock.nowMs() + durationMs;
        while (clock.nowMs() + 1000 <= end) {
            clock.advance(1000);
            center.post(NotificationName::realtimeDidReconnect);
            for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
            waitUntil([&] { return watched->backOffs == int(watched->cyclesAtMs.size()); });
        }
    }

    std::shared_ptr<WatchedEngine> watched = std::make_shared<WatchedEngine>(*engine, clock);
    std::unique_ptr<SyncScheduler> scheduler = std::make_unique<SyncScheduler>(
        watched, auth, SyncScheduler::Environment(clock, NotificationCenter::defaultCenter()));
};

TEST_P(SyncSchedulerBackoffTest, CyclesFollowTheBackoffUnlessTheNetworkWasMissing) {
    const FlapCase c = GetParam();
    server.setAnswer("sync/session/start", c.sessionStart);
    flap(c.durationMs);

    // The gaps between cycles, in whole seconds, against what they must be:
    // after a failing server the engine's back-off, 30 s, 120 s, then 300 s
    // (the next cycle comes with the first reconnection after it ran out);
    // after a missing network the reconnections' own spacing, plus the
    // client's retries, so the back-off never grows.
    const std::vector<qint64>& cycles = watched->cyclesAtMs;
    ASSERT_GE(cycles.size(), 3u);
    QStringList gaps;
    bool allFit = true;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const qint64 gap = (cycles[i] - cycles[i - 1]) / 1000;
        const qint64 least =
            c.followsBackoff ? SyncService::backoffDelaysSeconds[std::min<std::size_t>(i - 1, 2)]
                             : 0;
        const qint64 most =
            (c.followsBackoff ? least : SyncScheduler::reconnectSpacingMs / 1000) + 3;
        allFit = allFit && gap >= least && gap <= most;
        gaps << QString::number(gap);
    }
    EXPECT_TRUE(allFit) << "gaps in seconds: " << gaps.join(' ').toStdString();
    // In an hour: about a dozen, not one every 30 s.
    if (c.followsBackoff) {
        EXPECT_LE(cycles.size(), 14u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SyncSchedulerBackoffTest,
    ::testing::Values(
        FlapCase{"the server fails every session start",
                 Answer::envelope(50001, "服务器忙", QJsonValue(QJsonValue::Undefined), 500),
                 60 * kMinute, true},
        FlapCase{"the network drops every answer", Answer::cutMidAnswer(), 5 * kMinute, false}));

}  // namespace
}  // namespace corvantile::sync_scheduler_backoff_test

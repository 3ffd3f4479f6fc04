/*
 * Tests ClipboardMonitor with a fake pasteboard, a fake pasteboard service and a ManualClock that
 * drives the poll timer. captureIfNeeded(changeCount) starts a read through the service on a pool,
 * and captureFinished(bool) reports whether the item reached onNewItem. The fixture records each
 * delivered duplicateKey, and capture and captureMarker run one read to its end so later read
 * counts are final. The tests cover repeated change counts, polling while stopped, and reads
 * dropped after stop/start or after destruction. A table-driven script then checks
 * suppressNextCapture with its 65-second window.
 */
#include "Services/ClipboardMonitor.h"

#include "Platform/Clock.h"
#include "support/FakePasteboard.h"
#include "support/FakePasteboardService.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvantile::clipboard_monitor_test {
namespace {

using test::FakePasteboard;
using test::FakePasteboardService;

// The read may finish at once, inside the call that started it: a signal
// already recorded counts.
bool cameBack(QSignalSpy& finished) {
    // The wait is capped at 2000 ms.
    return finished.count() > 0 || finished.wait(2000);
}

// The id, text and duplicateKey all come from key, so the delivered list shows which captures got
// through.
ClipboardItem itemWithKey(const QString& key) {
    ClipboardItem item;
    item.id = QStringLiteral("item-") + key;
    item.textContent = key;
    item.duplicateKey = key;
    return item;
}

class ClipboardMonitorTest : public ::testing::Test {
protected:
    // clock, service and pasteboard are declared before monitor, so they exist when it is built.
    // The monitor starts knowing the pasteboard's current change count.
    ClipboardMonitorTest()
        : service(std::make_shared<FakePasteboardService>()),
          pasteboard(std::make_shared<FakePasteboard>()),
          monitor(service, pasteboard, pasteboard->changeCount(), clock) {
        monitor.setOnNewItem(
            [this](const ClipboardItem& item) { delivered.append(item.duplicateKey); });
    }

    // One capture of an item with `key`, run to its end on the GUI thread;
    // true when it reached onNewItem.
    bool capture(const QString& key) {
        service->setNextItem(itemWithKey(key));
        QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);
        // Pre-incrementing gives each capture a new count (101, 102, ...) so none is skipped as
        // already seen.
        monitor.captureIfNeeded(++changeCount);
        if (!cameBack(finished)) {
            ADD_FAILURE() << "the read did not come back";
            return false;
        }
        // The first argument of the first recorded signal tells whether the item reached
        // onNewItem.
        return finished.at(0).at(0).toBool();
    }

    // A later capture that must come, for checks that something did not
    // happen: the pool starts its reads in the order they were asked for, so
    // once this one has come back every read asked for before it has
    // started, and the read count is final.
    void captureMarker() {
        // The marker needs a running monitor, so a stopped one is started for it and stopped again
        // after.
        const bool wasStarted = monitor.isStarted();
        if (!wasStarted) monitor.start();
        EXPECT_TRUE(capture(QStringLiteral("marker")));
        if (!wasStarted) monitor.stop();
    }

    ManualClock clock;
    std::shared_ptr<FakePasteboardService> service;
    std::shared_ptr<FakePasteboard> pasteboard;
    ClipboardMonitor monitor;
    QStringList delivered;
    // The fixture's own counter for capture, kept apart from the fake pasteboard's change count.
    qint64 changeCount = 100;
};

TEST_F(ClipboardMonitorTest, TicksThatSeeTheSameChangeCountStartOneRead) {
    service->setNextItem(itemWithKey("a"));
    monitor.start();
    pasteboard->setText("a");
    QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);

    // One millisecond short of the poll interval, no read has started yet.
    clock.advance(ClipboardMonitor::pollIntervalMs - 1);
    EXPECT_EQ(service->readCount(), 0);
    clock.advance(1);
    // These two later ticks see the same change count and must not start another read.
    clock.advance(ClipboardMonitor::pollIntervalMs);
    clock.advance(ClipboardMonitor::pollIntervalMs);
    ASSERT_TRUE(cameBack(finished));
    EXPECT_EQ(monitor.lastChangeCount(), pasteboard->changeCount());
    captureMarker();

    // One read for "a" and one for the marker; the repeated ticks added none.
    EXPECT_EQ(service->readCount(), 2);
    EXPECT_EQ(delivered, (QStringList{"a", "marker"}));
}

TEST_F(ClipboardMonitorTest, ReadThatFindsNothingStillUsesUpItsChangeCount) {
    service->setNextItem(std::nullopt);
    monitor.start();
    QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);
    monitor.captureIfNeeded(7);
    ASSERT_TRUE(cameBack(finished));
    // The count 7 was used up even though its read found nothing, so asking again reads nothing.
    monitor.captureIfNeeded(7);
    captureMarker();
    EXPECT_EQ(service->readCount(), 2);
    EXPECT_EQ(delivered, QStringList{"marker"});
}

TEST_F(ClipboardMonitorTest, CopyMadeWhileStoppedIsCapturedByFirstTickAfterStart) {
    pasteboard->setText("while stopped");
    service->setNextItem(itemWithKey("while stopped"));
    clock.advance(10 * ClipboardMonitor::pollIntervalMs);
    // While stopped, neither elapsed ticks nor a direct captureIfNeeded starts a read.
    monitor.captureIfNeeded(pasteboard->changeCount());
    EXPECT_EQ(service->readCount(), 0);

    monitor.start();
    QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);
    // The first tick after start sees the count that changed while stopped.
    clock.advance(ClipboardMonitor::pollIntervalMs);
    ASSERT_TRUE(cameBack(finished));
    EXPECT_EQ(delivered, QStringList{"while stopped"});
}

TEST_F(ClipboardMonitorTest, StoppedMonitorNoLongerPolls) {
    monitor.start();
    monitor.stop();
    pasteboard->setText("x");
    clock.advance(5 * ClipboardMonitor::pollIntervalMs);
    // stop left no timer on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0);
    captureMarker();
    EXPECT_EQ(service->readCount(), 1);
    EXPECT_EQ(delivered, QStringList{"marker"});
}

TEST_F(ClipboardMonitorTest, StopThenStartDropsTheReadInFlight) {
    monitor.start();
    // closeGate holds reads inside the service until openGate, and waiting for the read to start
    // puts it in flight before stop.
    service->closeGate();
    service->setNextItem(itemWithKey("stale"));
    QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);
    monitor.captureIfNeeded(1);
    ASSERT_TRUE(service->waitForReadsStarted(1));

    monitor.stop();
    monitor.start();
    service->openGate();
    ASSERT_TRUE(cameBack(finished));
    // The stale read still finishes, but it reports false and delivers nothing.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(delivered.isEmpty());

    // Running again, the next copy arrives as usual.
    EXPECT_TRUE(capture("fresh"));
    EXPECT_EQ(delivered, QStringList{"fresh"});
}

TEST_F(ClipboardMonitorTest, ReadFinishingAfterTheMonitorIsGoneIsDropped) {
    // Starting from count 0 makes captureIfNeeded(1) a new change.
    auto owned = std::make_unique<ClipboardMonitor>(service, pasteboard, 0, clock);
    bool called = false;
    owned->setOnNewItem([&](const ClipboardItem&) { called = true; });
    owned->start();
    service->closeGate();
    service->setNextItem(itemWithKey("late"));
    owned->captureIfNeeded(1);
    ASSERT_TRUE(service->waitForReadsStarted(1));
    // The monitor is destroyed while its read is held at the gate.
    owned.reset();
    service->openGate();
    // The late read has returned, and its result reaches the dead monitor's
    // task before the marker's, which starts after it.
    ASSERT_TRUE(service->waitForReadsReturned(1));
    captureMarker();
    EXPECT_EQ(delivered, QStringList{"marker"});
    EXPECT_FALSE(called);
}

// --- Suppression of the program's own writes ---

struct SuppressionStep {
    // Each kind matches one helper below; key and ms are used only by the kinds that need them.
    enum Kind { suppress, capture, advance, stopAndStart, unsetHandler } kind;
    QString key;
    qint64 ms = 0;
    bool expectDelivered = false;
};

struct SuppressionCase {
    const char* name;
    std::vector<SuppressionStep> steps;
};

SuppressionStep suppress(const QString& key) {
    return {SuppressionStep::suppress, key};
}
// delivered expects the capture to reach onNewItem, and swallowed expects it not to.
SuppressionStep delivered(const QString& key) {
    return {SuppressionStep::capture, key, 0, true};
}
SuppressionStep swallowed(const QString& key) {
    return {SuppressionStep::capture, key, 0, false};
}
SuppressionStep after(qint64 ms) {
    return {SuppressionStep::advance, {}, ms};
}
SuppressionStep stopAndStart() {
    return {SuppressionStep::stopAndStart, {}};
}
SuppressionStep unsetHandler() {
    return {SuppressionStep::unsetHandler, {}};
}

class ClipboardMonitorSuppressionTest : public ClipboardMonitorTest,
                                        public ::testing::WithParamInterface<SuppressionCase> {};

TEST_P(ClipboardMonitorSuppressionTest, FollowsTheScript) {
    monitor.start();
    int stepIndex = 0;
    for (const SuppressionStep& step : GetParam().steps) {
        SCOPED_TRACE(stepIndex++);
        switch (step.kind) {
            case SuppressionStep::suppress:
                monitor.suppressNextCapture(step.key);
                break;
            case SuppressionStep::capture: {
                const int before = delivered.size();
                const bool reachedHandler = capture(step.key);
                EXPECT_EQ(reachedHandler, step.expectDelivered) << qPrintable(step.key);
                // With the handler unset nothing is appended, so the delivered count is checked
                // only while a handler is set.
                if (monitor.onNewItem()) {
                    EXPECT_EQ(delivered.size() - before, step.expectDelivered ? 1 : 0);
                }
                break;
            }
            case SuppressionStep::advance:
                clock.advance(step.ms);
                break;
            case SuppressionStep::stopAndStart:
                monitor.stop();
                monitor.start();
                break;
            case SuppressionStep::unsetHandler:
                monitor.setOnNewItem(nullptr);
                break;
        }
    }
}

// The window edge: a matching capture 64,999 ms after suppression is swallowed, and one at 65,000
// ms is delivered. A second suppress of "k" after 60 s restarts the window, so 120 s in it still
// swallows. An empty key neither replaces the pending key nor swallows a capture whose key is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipboardMonitorSuppressionTest,
    ::testing::Values(
        SuppressionCase{"MatchingCaptureBefore65sIsSwallowedOnce",
                        {suppress("k"), after(64'999), swallowed("k"), delivered("k")}},
        SuppressionCase{"MatchingCaptureAt65sIsDelivered",
                        {suppress("k"), after(65'000), delivered("k")}},
        SuppressionCase{"ExpiredSuppressionIsGoneForLaterCaptures",
                        {suppress("k"), after(70'000), delivered("other"), delivered("k")}},
        SuppressionCase{"OtherKeysPassAndTheSuppressionStays",
                        {suppress("k"), delivered("other"), delivered("another"), swallowed("k")}},
        SuppressionCase{
            "NewerKeyReplacesTheOlder",
            {suppress("first"), suppress("second"), delivered("first"), swallowed("second")}},
        SuppressionCase{
            "NewerSuppressionRestartsTheWindow",
            {suppress("k"), after(60'000), suppress("k"), after(60'000), swallowed("k")}},
        SuppressionCase{"EmptyKeyChangesNothing",
                        {suppress("k"), suppress(""), swallowed("k"), suppress(""), delivered("")}},
        SuppressionCase{"StopClearsTheSuppression",
                        {suppress("k"), stopAndStart(), delivered("k")}},
        SuppressionCase{"WithoutHandlerTheSuppressionIsStillUsedUp",
                        {unsetHandler(), suppress("k"), swallowed("k"), delivered("k")}}),
    [](const ::testing::TestParamInfo<SuppressionCase>& info) {
        // Each case's name becomes the test name, so a failure points to its row.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace corvantile::clipboard_monitor_test

/*
 * Tests the sync scheduler against a recording engine on a manual clock, with fake activation and
 * wake sources, a private notification centre and an account that starts signed in. SchedulerRig
 * builds and bootstraps the scheduler and records each trigger the engine receives, with its time
 * since the rig was made. Tests move the clock with at() or advance() and call settle() to run
 * posted events, because the scheduler hands triggers and engine reports to a later turn of the
 * event loop. Table-driven cases cover event spacing and debouncing, the periodic timer tied to
 * sign-in, how engine reports become a syncing flag and outcomes, and the rules for a manual
 * refresh. One fixture runs the real wake watcher on a private D-Bus with a fake logind.
 */
#include "Account/Sync/SyncScheduler.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Platform/SystemWakeWatcher.h"
#include "support/AwaitTask.h"
#include "support/FakeAuthSession.h"
#include "support/FakeEventSources.h"
#include "support/PrivateDBus.h"
#include "support/RecordingSyncEngine.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace corvantile {
namespace {

using test::FakeApplicationActivationSource;
using test::FakeAuthSession;
using test::FakeSystemWakeSource;
using test::RecordingSyncEngine;
using Outcome = SyncScheduling::SyncOutcome;

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
// Step size of at(). The clock only ever rests at 100 ms steps past the start or at the target
// given to at(), so the expected times in the cases fall on those points.
constexpr qint64 kTickMs = 100;
// The first periodic firing, as the rig's random source draws it.
constexpr qint64 kFirstPeriodicMs = 20 * kSecond;

// Runs what the scheduler left for a later turn of the event loop.
void settle() {
    // Three rounds, so that work posted while running posted work also runs, for chains up to that
    // depth.
    for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
}

// One trigger the engine received. atMs is relative to startMs, so expected values do not depend
// on where the manual clock starts.
struct Enqueued {
    SyncTrigger trigger;
    qint64 atMs;  // since the rig was made
    // Defaulted equality lets whole vectors of Enqueued be compared in EXPECT_EQ.
    friend bool operator==(const Enqueued&, const Enqueued&) = default;
};

// Lets gtest print a failing value as the trigger's name, "@", then its time, e.g.
// clipboardDidChange@2400.
void PrintTo(const Enqueued& enqueued, std::ostream* out) {
    *out << syncTriggerName(enqueued.trigger).toStdString() << "@" << enqueued.atMs;
}

// A scheduler on a manual clock with fake sources, a private notification
// centre and a recording engine; the account is signed in.
struct SchedulerRig {
    SchedulerRig() {
        // The account is signed in before the scheduler is built, so the scheduler is constructed
        // with a signed-in account already in place.
        auth->setState(FakeAuthSession::signedInAs(QStringLiteral("user-1")));
        // Every enqueue is stamped with the clock's time since startMs at the moment the engine
        // receives it.
        engine->onEnqueue = [this](SyncTrigger trigger) {
            enqueued.push_back({trigger, clock.nowMs() - startMs});
        };
        SyncScheduler::Environment environment(clock, center);
        environment.activations = activations;
        environment.wakes = wakes;
        // Every draw returns kFirstPeriodicMs and records the largest delay that was asked for.
        // Tests can then check the requested range (60 s) and know exactly when the first periodic
        // firing comes.
        environment.randomDelay = [this](qint64 maxMs) {
            randomMaxima.push_back(maxMs);
            return kFirstPeriodicMs;
        };
        scheduler = std::make_unique<SyncScheduler>(engine, auth, std::move(environment));
        // The bootstrap task is awaited and then settled, so work started at construction is
        // finished before any test step runs.
        test::awaitTask(scheduler->bootstrap());
        settle();
    }

    // Moves the clock in steps of 100 ms, running the queued work after
    // each, so that what a timer hands to a later turn happens at its time.
    void at(qint64 msSinceStart) {
        // Moves in clamped 100 ms steps. For example, going from 0 to 250 stops at 100, 200 and
        // 250, settling at each stop.
        while (clock.nowMs() < startMs + msSinceStart) {
            clock.setNow(std::min(clock.nowMs() + kTickMs, startMs + msSinceStart));
            settle();
        }
        // Also settles when the target is already reached and the loop does not run.
        settle();
    }
    void advance(qint64 ms) {
        // Unlike at(), this jumps in one step and settles once, so anything due in between is seen
        // only at the new time.
        clock.advance(ms);
        settle();
    }
    int count(SyncTrigger trigger) const {
        return int(std::count_if(enqueued.begin(), enqueued.end(),
                                 [trigger](const Enqueued& e) { return e.trigger == trigger; }));
    }

    ManualClock clock;
    // Members are initialised in declaration order, and clock is declared above this line, so
    // startMs reads a clock that already exists.
    const qint64 startMs = clock.nowMs();
    // A centre of the rig's own, so posts in one case never reach a scheduler from another case.
    NotificationCenter center;
    std::shared_ptr<FakeAuthSession> auth = std::make_shared<FakeAuthSession>();
    std::shared_ptr<RecordingSyncEngine> engine = std::make_shared<RecordingSyncEngine>();
    std::shared_ptr<FakeApplicationActivationSource> activations =
        std::make_shared<FakeApplicationActivationSource>();
    std::shared_ptr<FakeSystemWakeSource> wakes = std::make_shared<FakeSystemWakeSource>();
    // One entry for each random draw. Its size counts how often a first periodic delay was drawn.
    std::vector<qint64> randomMaxima;
    std::vector<Enqueued> enqueued;
    // Declared last, so it is destroyed first, before the engine, sources and centre it was built
    // with.
    std::unique_ptr<SyncScheduler> scheduler;
};

// ---------------------------------------------------------------- event sources

enum class Event {
    // Each event maps to exactly one action in play().
    activate,
    wake,
    reconnect,
    itemChange,
    settingChange,
    openSettings,
    closeSettings,
    openLogin,
    closeLogin,
};

struct Step {
    // Relative to the rig's start, like Enqueued::atMs.
    qint64 atMs;
    Event event;
};

struct EventCase {
    const char* name;
    std::vector<Step> steps;
    // The clock runs on to this time after the last step, so debounced or delayed triggers still
    // land before the comparison.
    qint64 endMs;
    std::vector<Enqueued> expected;
};

// Source events go through the fakes, notifications go through the rig's centre, and page
// visibility goes through the scheduler's setters.
void play(SchedulerRig& rig, Event event) {
    switch (event) {
        case Event::activate:
            rig.activations->activate();
            break;
        case Event::wake:
            rig.wakes->wake();
            break;
        case Event::reconnect:
            rig.center.post(NotificationName::realtimeDidReconnect);
            break;
        case Event::itemChange:
            rig.center.post(LocalClipboardDidChange{});
            break;
        case Event::settingChange:
            rig.center.post(
                LocalSettingDidChange{QStringLiteral("user-1"), QStringLiteral("history_limit")});
            break;
        case Event::openSettings:
            rig.scheduler->setSettingsPageVisible(true);
            break;
        case Event::closeSettings:
            rig.scheduler->setSettingsPageVisible(false);
            break;
        case Event::openLogin:
            rig.scheduler->setLoginPageVisible(true);
            break;
        case Event::closeLogin:
            rig.scheduler->setLoginPageVisible(false);
            break;
    }
    // Settles at the step's own time, so the scheduler has handled the event before the clock
    // moves on.
    settle();
}

// Steps at 0, 100, …, (times−1)·100 ms. For 10 times the last step is at 900 ms, which is why the
// debounce case expects 900 + 1500.
std::vector<Step> everyTenthOfASecond(Event event, int times) {
    std::vector<Step> steps;
    for (int i = 0; i < times; ++i) steps.push_back({i * 100, event});
    return steps;
}

// Worked spacings. Activations need 60 s between them (59 s gives one trigger). Clipboard changes
// fire 1.5 s after the last change of a burst. Setting changes fire 500 ms after the last (400 +
// 500 = 900). A wake within an hour of the last one is dropped. Reconnections need 30 s between
// them. Events while the sign-in page shows are dropped, and an activation dropped while settings
// shows opens no spacing window.
const std::vector<EventCase> kEventCases = {
    {"activations 59 s apart: one trigger",
     {{0, Event::activate}, {59 * kSecond, Event::activate}},
     2 * kMinute,
     {{SyncTrigger::didBecomeActive, 0}}},
    {"activations 60 s apart: two triggers",
     {{0, Event::activate}, {60 * kSecond, Event::activate}},
     2 * kMinute,
     {{SyncTrigger::didBecomeActive, 0}, {SyncTrigger::didBecomeActive, 60 * kSecond}}},
    {"an activation while settings shows is dropped and starts no window",
     {{0, Event::openSettings},
      {1 * kSecond, Event::activate},
      {2 * kSecond, Event::closeSettings},
      {3 * kSecond, Event::activate}},
     kMinute,
     {{SyncTrigger::didBecomeActive, 3 * kSecond}}},
    {"an activation while the sign-in window shows is dropped",
     {{0, Event::openLogin}, {1 * kSecond, Event::activate}, {2 * kSecond, Event::closeLogin}},
     kMinute,
     {}},
    {"ten item changes within a second: one trigger 1.5 s after the last",
     everyTenthOfASecond(Event::itemChange, 10),
     10 * kSecond,
     {{SyncTrigger::clipboardDidChange, 900 + 1500}}},
    {"item changes 2 s apart are two bursts",
     {{0, Event::itemChange}, {2 * kSecond, Event::itemChange}},
     10 * kSecond,
     {{SyncTrigger::clipboardDidChange, 1500},
      {SyncTrigger::clipboardDidChange, 2 * kSecond + 1500}}},
    {"setting changes: one trigger 500 ms after the last",
     {{0, Event::settingChange}, {400, Event::settingChange}},
     5 * kSecond,
     {{SyncTrigger::settingsDidChange, 900}}},
    {"a setting changed while settings shows: nothing, also after closing",
     {{0, Event::openSettings}, {100, Event::settingChange}, {1 * kSecond, Event::closeSettings}},
     10 * kSecond,
     {}},
    {"a wake 10 min after a wake: nothing",
     {{0, Event::wake}, {10 * kMinute, Event::wake}},
     kHour,
     {{SyncTrigger::deviceSettingsChange, 0}}},
    {"a wake an hour after a wake: a trigger",
     {{0, Event::wake}, {kHour, Event::wake}},
     2 * kHour,
     {{SyncTrigger::deviceSettingsChange, 0}, {SyncTrigger::deviceSettingsChange, kHour}}},
    {"reconnections 29 s apart: one trigger, 30 s: another",
     {{0, Event::reconnect}, {29 * kSecond, Event::reconnect}, {30 * kSecond, Event::reconnect}},
     kMinute,
     {{SyncTrigger::networkDidRecover, 0}, {SyncTrigger::networkDidRecover, 30 * kSecond}}},
    {"a reconnection while the sign-in window shows is dropped without a trace",
     {{0, Event::openLogin},
      {1 * kSecond, Event::reconnect},
      {2 * kSecond, Event::closeLogin},
      {3 * kSecond, Event::reconnect}},
     kMinute,
     {{SyncTrigger::networkDidRecover, 3 * kSecond}}},
    {"a wake while settings shows is dropped",
     {{0, Event::openSettings}, {1 * kSecond, Event::wake}, {2 * kSecond, Event::closeSettings}},
     kMinute,
     {}},
};

TEST(SyncScheduler, EventSourcesKeepTheirSpacingAndDebounce) {
    for (const EventCase& eventCase : kEventCases) {
        // Names the failing case in the gtest output. Each case gets a fresh rig, so no spacing
        // window carries over between cases.
        SCOPED_TRACE(eventCase.name);
        SchedulerRig rig;
        // No account subscription here: no periodic trigger among the events.
        rig.scheduler->subscribeSystemNotifications();
        for (const Step& step : eventCase.steps) {
            // Moves to the step's time before playing it, so the recorded times match the step
            // times.
            rig.at(step.atMs);
            play(rig, step.event);
        }
        rig.at(eventCase.endMs);
        // Compares both order and times of every trigger the case produced.
        EXPECT_EQ(rig.enqueued, eventCase.expected);
    }
}

TEST(SyncScheduler, SubscribesOnceAndStartsTheActivationSource) {
    SchedulerRig rig;
    rig.scheduler->subscribeSystemNotifications();
    // A second subscribe must not add handlers. The activation source is started once, and one
    // clipboard change still gives exactly one trigger.
    rig.scheduler->subscribeSystemNotifications();
    EXPECT_EQ(rig.activations->starts, 1);
    rig.center.post(LocalClipboardDidChange{});
    // The 1.5 s clipboard debounce.
    rig.advance(1500);
    EXPECT_EQ(rig.count(SyncTrigger::clipboardDidChange), 1);
}

TEST(SyncScheduler, ItemChangesPostedFromAWorkerReachTheScheduler) {
    SchedulerRig rig;
    rig.scheduler->subscribeSystemNotifications();
    // The post comes from another thread. After join, settle() runs what it queued, then the 1.5 s
    // debounce completes.
    std::thread worker([&rig] { rig.center.post(LocalClipboardDidChange{}); });
    worker.join();
    settle();
    rig.advance(1500);
    EXPECT_EQ(rig.count(SyncTrigger::clipboardDidChange), 1);
}

TEST(SyncScheduler, TriggersReachTheEngineOnALaterTurn) {
    SchedulerRig rig;
    rig.scheduler->subscribeSystemNotifications();
    rig.activations->activate();
    // activate() alone has not reached the engine yet; the trigger arrives only on a later turn.
    EXPECT_TRUE(rig.engine->triggers.isEmpty());
    settle();
    EXPECT_EQ(rig.engine->triggers, QList<SyncTrigger>{SyncTrigger::didBecomeActive});
}

TEST(SyncScheduler, AGoneSchedulerEnqueuesNothing) {
    SchedulerRig rig;
    rig.scheduler->subscribeSystemNotifications();
    // Both an activation and a clipboard debounce are still pending when the scheduler is
    // destroyed.
    rig.activations->activate();
    rig.center.post(LocalClipboardDidChange{});
    rig.scheduler.reset();
    rig.advance(kMinute);
    rig.center.post(LocalClipboardDidChange{});
    rig.activations->activate();
    rig.advance(kMinute);
    // Neither the pending work nor events posted after destruction reach the engine.
    EXPECT_TRUE(rig.engine->triggers.isEmpty());
}

// logind's PrepareForSleep on a bus of the test's own, sent by a fake logind.
class WakeOverDBus : public ::testing::Test {
protected:
    // Registers the fake logind's service name on the test's own bus, so the watcher talks to it
    // and not to a system bus.
    void SetUp() override {
        ASSERT_TRUE(dbus.isRunning());
        login1 = dbus.connect(QStringLiteral("fake-login1"));
        ASSERT_TRUE(login1.registerService(SystemWakeWatcher::loginService));
    }

    // true announces going to sleep and false announces the wake. Only the wake should become a
    // trigger.
    void prepareForSleep(bool goingToSleep) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        ASSERT_TRUE(login1.send(signal));
    }

    test::PrivateDBus dbus;
    // Starts as a connection with no name; SetUp replaces it with the bus connection.
    QDBusConnection login1{QString()};
};

TEST_F(WakeOverDBus, AWakeFromLogindTriggersAndGoingToSleepDoesNot) {
    // The watcher uses a separate connection, so the signal travels over the bus like one from
    // another process.
    auto watcher = std::make_shared<SystemWakeWatcher>(dbus.connect(QStringLiteral("program")),
                                                       SystemWakeWatcher::loginService);
    ASSERT_TRUE(watcher->isWatching());
    QSignalSpy woke(watcher.get(), &SystemWakeSource::didWake);
    SchedulerRig rig;
    SyncScheduler::Environment environment(rig.clock, rig.center);
    environment.wakes = watcher;
    SyncScheduler scheduler(rig.engine, rig.auth, std::move(environment));
    scheduler.subscribeSystemNotifications();

    prepareForSleep(true);
    prepareForSleep(false);
    // Real bus delivery is asynchronous, so the test waits up to 5 s for didWake.
    ASSERT_TRUE(woke.wait(5000));
    settle();
    // One didWake for the pair of signals, and it gives a deviceSettingsChange trigger.
    EXPECT_EQ(woke.count(), 1);
    EXPECT_EQ(rig.engine->triggers, QList<SyncTrigger>{SyncTrigger::deviceSettingsChange});

    // An hour later the next wake counts again.
    rig.advance(kHour);
    prepareForSleep(false);
    ASSERT_TRUE(woke.wait(5000));
    settle();
    EXPECT_EQ(rig.engine->triggers, (QList<SyncTrigger>{SyncTrigger::deviceSettingsChange,
                                                        SyncTrigger::deviceSettingsChange}));
}

TEST(SystemWakeWatcher, WithoutABusNothingIsWatched) {
    // There is no bus at this path, so the connection fails and the watcher reports that it is not
    // watching.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/corvantile-bus"), QStringLiteral("no-bus"));
    SystemWakeWatcher watcher(none, SystemWakeWatcher::loginService);
    EXPECT_FALSE(watcher.isWatching());
    // Removes the named connection that connectToBus registered.
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

// ---------------------------------------------------------------- account and periodic timer

TEST(SyncScheduler, PeriodicSyncStartsAtARandomDelayThenHourly) {
    SchedulerRig rig;
    // With the account signed in, subscribing to account state starts the periodic timer at once.
    rig.scheduler->subscribeAuthState();
    EXPECT_TRUE(rig.scheduler->hasPeriodicTimer());
    // One draw, with a range of up to 60 s.
    EXPECT_EQ(rig.randomMaxima, std::vector<qint64>{60 * kSecond});
    // 1 ms before the drawn 20 s nothing has fired yet.
    rig.at(kFirstPeriodicMs - 1);
    EXPECT_EQ(rig.count(SyncTrigger::periodic), 0);
    rig.at(kFirstPeriodicMs);
    rig.at(kFirstPeriodicMs + kHour);
    rig.at(kFirstPeriodicMs + 2 * kHour);
    EXPECT_EQ(rig.enqueued, (std::vector<Enqueued>{
                                {SyncTrigger::periodic, kFirstPeriodicMs},
                                {SyncTrigger::periodic, kFirstPeriodicMs + kHour},
                                {SyncTrigger::periodic, kFirstPeriodicMs + 2 * kHour},
                            }));
}

TEST(SyncScheduler, AFirstFiringDuringSignInIsDroppedButTheHourlyTimerStays) {
    SchedulerRig rig;
    // The first firing comes while the sign-in page shows. It is dropped, but the hourly timer
    // keeps running, so the next firing lands an hour later.
    rig.scheduler->setLoginPageVisible(true);
    rig.scheduler->startPeriodicTimer();
    rig.at(kFirstPeriodicMs);
    EXPECT_EQ(rig.count(SyncTrigger::periodic), 0);
    EXPECT_TRUE(rig.scheduler->hasPeriodicTimer());
    rig.scheduler->setLoginPageVisible(false);
    rig.at(kFirstPeriodicMs + kHour);
    EXPECT_EQ(rig.enqueued,
              (std::vector<Enqueued>{{SyncTrigger::periodic, kFirstPeriodicMs + kHour}}));
}

TEST(SyncScheduler, StartingThePeriodicTimerTwiceKeepsOne) {
    SchedulerRig rig;
    rig.scheduler->startPeriodicTimer();
    // Start-up calls it once more after the account subscription did.
    rig.scheduler->subscribeAuthState();
    rig.scheduler->startPeriodicTimer();
    // Only one random draw, so the extra start calls created no second timer.
    EXPECT_EQ(rig.randomMaxima.size(), 1u);
    rig.at(kFirstPeriodicMs + kHour);
    // Firings at 20 s and at 20 s plus an hour, with no duplicates.
    EXPECT_EQ(rig.count(SyncTrigger::periodic), 2);
}

TEST(SyncScheduler, SignOutStopsThePeriodicTimerAndSignInStartsIt) {
    SchedulerRig rig;
    rig.scheduler->subscribeAuthState();
    rig.scheduler->subscribeAuthState();  // once only
    // Signing in is not signed out, so the timer stays.
    rig.auth->setState(AuthServiceState::loggingIn());
    EXPECT_TRUE(rig.scheduler->hasPeriodicTimer());
    rig.auth->setState(AuthServiceState::loggedOut());
    EXPECT_FALSE(rig.scheduler->hasPeriodicTimer());
    rig.at(3 * kHour);
    EXPECT_EQ(rig.count(SyncTrigger::periodic), 0);

    // A new sign-in draws a new first delay, so the first firing comes 20 s after 3 h and not on
    // the old hourly grid.
    rig.auth->setState(FakeAuthSession::signedInAs(QStringLiteral("user-2")));
    EXPECT_TRUE(rig.scheduler->hasPeriodicTimer());
    EXPECT_EQ(rig.randomMaxima.size(), 2u);
    rig.at(3 * kHour + kFirstPeriodicMs);
    EXPECT_EQ(rig.enqueued,
              (std::vector<Enqueued>{{SyncTrigger::periodic, 3 * kHour + kFirstPeriodicMs}}));
}

TEST(SyncScheduler, EventsStillTriggerAfterSignOutAndSignIn) {
    SchedulerRig rig;
    rig.scheduler->subscribeAuthState();
    rig.scheduler->subscribeSystemNotifications();
    rig.auth->setState(AuthServiceState::loggedOut());
    rig.auth->setState(FakeAuthSession::signedInAs(QStringLiteral("user-1")));
    // Drops what the sign-in cycle enqueued, so the counts below cover only the events that
    // follow.
    rig.enqueued.clear();

    rig.center.post(LocalClipboardDidChange{});
    rig.advance(1500);
    rig.activations->activate();
    rig.wakes->wake();
    settle();
    EXPECT_EQ(rig.count(SyncTrigger::clipboardDidChange), 1);
    EXPECT_EQ(rig.count(SyncTrigger::didBecomeActive), 1);
    EXPECT_EQ(rig.count(SyncTrigger::deviceSettingsChange), 1);
}

TEST(SyncScheduler, WithoutAnAccountServiceNothingIsSubscribed) {
    SchedulerRig rig;
    // An empty weak reference and an environment with only a clock.
    SyncScheduler scheduler(rig.engine, std::weak_ptr<AuthStatePublishing>(),
                            SyncScheduler::Environment(rig.clock));
    scheduler.subscribeAuthState();
    EXPECT_FALSE(scheduler.hasPeriodicTimer());
    // Subscribing does nothing when there is no account service: no timer and no service.
    EXPECT_EQ(scheduler.authService(), nullptr);
}

// ---------------------------------------------------------------- the engine's reports

enum class Report {
    pushing,
    pulling,
    idle,
    backOff,
    backOffWithMessage,
    noticeSyncing,
    noticeCooldown
};

// The reports sent, then the syncing flags and outcomes the scheduler must publish, in order.
struct ReportCase {
    const char* name;
    std::vector<Report> reports;
    std::vector<bool> syncingChanges;
    std::vector<Outcome> published;
};

// The server's text on a failed cycle. The log test checks that neither of its parts reaches the
// log.
const QString kServerText = QStringLiteral("服务器维护中 token=abc123");

// Idle after pushing publishes success. Idle without a cycle publishes nothing. A back-off while
// not syncing publishes a failure only when it carries a message. A back-off while syncing is
// always a failure. A cooldown notice ends syncing.
const std::vector<ReportCase> kReportCases = {
    {"pushing, pulling, idle: syncing, then one success",
     {Report::pushing, Report::pulling, Report::idle},
     {true, false},
     {Outcome::success()}},
    {"idle while not syncing publishes nothing", {Report::idle, Report::idle}, {}, {}},
    {"a back-off with a message while not syncing: failure with it",
     {Report::backOffWithMessage},
     {},
     {Outcome::failure(kServerText)}},
    {"a back-off without a message while not syncing: nothing", {Report::backOff}, {}, {}},
    {"a back-off without a message while syncing: failure without one",
     {Report::pushing, Report::backOff},
     {true, false},
     {Outcome::failure()}},
    {"a cooldown notice while syncing ends syncing and publishes cooldown",
     {Report::pushing, Report::noticeCooldown},
     {true, false},
     {Outcome::cooldown()}},
    {"a syncing notice publishes syncing", {Report::noticeSyncing}, {}, {Outcome::syncing()}},
};

// The two back-off reports differ in whether a message comes with them, which is what decides the
// outcome while not syncing.
void send(RecordingSyncEngine& engine, Report report) {
    switch (report) {
        case Report::pushing:
            engine.report(SyncServiceState::pushing(QStringLiteral("items")));
            break;
        case Report::pulling:
            engine.report(SyncServiceState::pulling(QStringLiteral("settings")));
            break;
        case Report::idle:
            engine.report(SyncServiceState::idle());
            break;
        case Report::backOff:
            engine.report(SyncServiceState::backingOff(1, 1'700'000'030'000));
            break;
        case Report::backOffWithMessage:
            engine.report(SyncServiceState::backingOff(2, 1'700'000'120'000), kServerText);
            break;
        case Report::noticeSyncing:
            engine.notice(SyncSessionNotice::syncing);
            break;
        case Report::noticeCooldown:
            engine.notice(SyncSessionNotice::cooldown);
            break;
    }
}

TEST(SyncScheduler, EngineReportsBecomeSyncingAndOutcomes) {
    for (const ReportCase& reportCase : kReportCases) {
        SCOPED_TRACE(reportCase.name);
        SchedulerRig rig;
        // The scheduler installed its handlers on the engine while it was built.
        ASSERT_TRUE(rig.engine->hasHandlers());
        std::vector<bool> syncingChanges;
        std::vector<Outcome> published;
        QObject::connect(rig.scheduler.get(), &SyncScheduling::isSyncingChanged,
                         [&](bool syncing) { syncingChanges.push_back(syncing); });
        QObject::connect(rig.scheduler.get(), &SyncScheduling::lastOutcomeChanged, [&] {
            if (const auto outcome = rig.scheduler->lastOutcome()) published.push_back(*outcome);
        });
        for (const Report report : reportCase.reports) {
            send(*rig.engine, report);
            // Reports are applied on a later turn, so each one is settled before the next is sent.
            settle();
        }
        EXPECT_EQ(syncingChanges, reportCase.syncingChanges);
        EXPECT_EQ(published, reportCase.published);
        // Every case ends with syncing off.
        EXPECT_FALSE(rig.scheduler->isSyncing());
    }
}

TEST(SyncScheduler, AStateIsLoggedAtOnceAndAppliedOnALaterTurn) {
    SchedulerRig rig;
    SystemLog::Capture log;
    rig.engine->report(SyncServiceState::pushing(QStringLiteral("items")));
    // The callback logs as soon as the report arrives; applying the state and setting isSyncing
    // wait for settle().
    EXPECT_TRUE(log.contains(QStringLiteral("SyncScheduler state callback=pushing")));
    EXPECT_FALSE(log.contains(QStringLiteral("SyncScheduler apply state=")));
    EXPECT_FALSE(rig.scheduler->isSyncing());
    settle();
    EXPECT_TRUE(rig.scheduler->isSyncing());
    EXPECT_TRUE(log.contains(QStringLiteral("SyncScheduler apply state=pushing")));
    EXPECT_TRUE(log.contains(QStringLiteral("SyncScheduler: set isSyncing = true")));
}

TEST(SyncScheduler, EachOutcomeShowsForTwoSecondsAfterTheLatest) {
    SchedulerRig rig;
    // A failure at 0 s, then a second one at 1 s. The outcome clears 2 s after the second, at 3 s,
    // not at 2 s.
    rig.engine->report(SyncServiceState::backingOff(1, 0), QStringLiteral("first"));
    settle();
    rig.advance(1 * kSecond);
    rig.engine->report(SyncServiceState::backingOff(2, 0), QStringLiteral("second"));
    settle();
    EXPECT_EQ(rig.scheduler->lastOutcome(), Outcome::failure(QStringLiteral("second")));
    rig.advance(2 * kSecond - 1);
    EXPECT_EQ(rig.scheduler->lastOutcome(), Outcome::failure(QStringLiteral("second")));
    QSignalSpy cleared(rig.scheduler.get(), &SyncScheduling::lastOutcomeChanged);
    // The final millisecond clears it and emits exactly one change signal.
    rig.advance(1);
    EXPECT_EQ(rig.scheduler->lastOutcome(), std::nullopt);
    EXPECT_EQ(cleared.count(), 1);
}

TEST(SyncScheduler, TheSameOutcomeAgainIsNoChangeButRestartsItsTwoSeconds) {
    SchedulerRig rig;
    QSignalSpy changes(rig.scheduler.get(), &SyncScheduling::lastOutcomeChanged);
    rig.engine->report(SyncServiceState::backingOff(1, 0), QStringLiteral("same"));
    settle();
    rig.advance(1 * kSecond);
    rig.engine->report(SyncServiceState::backingOff(2, 0), QStringLiteral("same"));
    settle();
    // The same failure again is not a change, yet it restarts the two seconds, so clearing happens
    // at 3 s and is the only second change.
    EXPECT_EQ(changes.count(), 1);
    rig.advance(2 * kSecond - 1);
    EXPECT_EQ(rig.scheduler->lastOutcome(), Outcome::failure(QStringLiteral("same")));
    rig.advance(1);
    EXPECT_EQ(rig.scheduler->lastOutcome(), std::nullopt);
    EXPECT_EQ(changes.count(), 2);
}

TEST(SyncScheduler, AFailureReachesTheLogWithoutTheServersText) {
    SchedulerRig rig;
    SystemLog::Capture log;
    // All three reports are applied in one settle. Pushing between the two back-offs makes the
    // second one a failure while syncing, logged with no message.
    rig.engine->report(SyncServiceState::backingOff(1, 0), kServerText);
    rig.engine->report(SyncServiceState::pushing(QStringLiteral("items")));
    rig.engine->report(SyncServiceState::backingOff(2, 0));
    settle();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "SyncScheduler.publishOutcome: outcome=failure(message: Optional(<redacted>))")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("SyncScheduler.publishOutcome: outcome=failure(message: nil)")));
    for (const QString& line : log.lines()) {
        // The server's text is logged only as redacted, in every line.
        EXPECT_FALSE(line.contains(QStringLiteral("abc123"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("服务器维护中"))) << line.toStdString();
    }
}

// ---------------------------------------------------------------- manual refresh

TEST(SyncScheduler, AManualRefreshNeedsASignedInAccountButNoClosedWindow) {
    struct Case {
        const char* name;
        // With no value, the rig drops its account pointer, which stands for the account service
        // being gone.
        std::optional<AuthServiceState> account;  // none: the account service is gone
        bool settingsOpen;
        bool loginOpen;
        bool enqueues;
    };
    // A signed-in account or no account service enqueues whatever page shows. Signed out or
    // signing in enqueues nothing and publishes a failure with the not-signed-in message.
    const std::vector<Case> cases = {
        {"signed in", FakeAuthSession::signedInAs(QStringLiteral("u")), false, false, true},
        {"signed in, settings open", FakeAuthSession::signedInAs(QStringLiteral("u")), true, false,
         true},
        {"signed in, sign-in window open", FakeAuthSession::signedInAs(QStringLiteral("u")), false,
         true, true},
        {"signed out", AuthServiceState::loggedOut(), false, false, false},
        {"signing in", AuthServiceState::loggingIn(), false, true, false},
        {"no account service", std::nullopt, false, false, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SchedulerRig rig;
        if (testCase.account)
            rig.auth->setState(*testCase.account);
        else
            rig.auth.reset();
        rig.scheduler->setSettingsPageVisible(testCase.settingsOpen);
        rig.scheduler->setLoginPageVisible(testCase.loginOpen);

        rig.scheduler->notifyManualUserRefresh();
        // The refresh is handed to a later turn, so nothing has been enqueued when the call
        // returns.
        EXPECT_TRUE(rig.engine->triggers.isEmpty()) << "returns before it runs";
        settle();
        if (testCase.enqueues) {
            EXPECT_EQ(rig.engine->triggers, QList<SyncTrigger>{SyncTrigger::manualUserRefresh});
            // A refresh that enqueues publishes no outcome of its own.
            EXPECT_EQ(rig.scheduler->lastOutcome(), std::nullopt);
        } else {
            EXPECT_TRUE(rig.engine->triggers.isEmpty());
            EXPECT_EQ(rig.scheduler->lastOutcome(),
                      Outcome::failure(QStringLiteral("未登录，无法同步")));
        }
    }
}

}  // namespace
}  // namespace corvantile

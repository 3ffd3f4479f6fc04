// Activations as the window manager (openbox on the test's Xvfb) reports
// them, from peer processes' windows activated with xdotool, through the
// sync scheduler to the engine.

#include "Account/Sync/SyncScheduler.h"
#include "Platform/Clock.h"
#include "Platform/FrontApplicationX11.h"
#include "Platform/NotificationCenter.h"
#include "Platform/X11ApplicationActivationWatcher.h"
#include "support/FakeX11Peer.h"
#include "support/RecordingSyncEngine.h"
#include "support/RunningProgram.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test::FakeX11Peer;
using test::RecordingSyncEngine;

constexpr qint64 kMinute = 60'000;

class X11ApplicationActivationWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        front = FrontApplicationX11::create();
        ASSERT_NE(front, nullptr) << "no X server on DISPLAY";
    }

    bool activate(const FakeX11Peer& peer) {
        bool ok = false;
        test::xdotool({"windowactivate", "--sync", QString::number(peer.windowId())}, &ok);
        return ok &&
               QTest::qWaitFor([&] { return front->activeWindow() == peer.windowId(); }, 3000);
    }

    std::shared_ptr<FrontApplicationX11> front;
};

TEST_F(X11ApplicationActivationWatcherTest, AnotherApplicationsWindowTriggersAndASiblingDoesNot) {
    FakeX11Peer editor;
    ASSERT_TRUE(editor.start(FakeX11Peer::Role::window, "CorvantileActivationEditor"));
    FakeX11Peer browser;
    ASSERT_TRUE(browser.start(FakeX11Peer::Role::window, "CorvantileActivationBrowser"));
    FakeX11Peer secondBrowser;
    ASSERT_TRUE(secondBrowser.start(FakeX11Peer::Role::window, "CorvantileActivationBrowser"));
    ASSERT_TRUE(activate(secondBrowser));

    ManualClock clock;
    NotificationCenter center;
    auto engine = std::make_shared<RecordingSyncEngine>();
    auto watcher = std::make_shared<X11ApplicationActivationWatcher>(front);
    QSignalSpy activations(watcher.get(), &ApplicationActivationSource::applicationActivated);
    SyncScheduler::Environment environment(clock, center);
    environment.activations = watcher;
    SyncScheduler scheduler(engine, {}, std::move(environment));
    scheduler.subscribeSystemNotifications();
    const auto triggersBecome = [&](qsizetype count) {
        return QTest::qWaitFor([&] { return engine->triggers.size() == count; }, 3000);
    };

    // Another application: a trigger.
    ASSERT_TRUE(activate(editor));
    ASSERT_TRUE(triggersBecome(1));
    EXPECT_EQ(engine->triggers.last(), SyncTrigger::didBecomeActive);

    // A third one within the minute: seen, but spaced out.
    ASSERT_TRUE(activate(browser));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 2; }, 3000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(engine->triggers.size(), 1);

    // The other window of the application in front is no activation; the
    // next application, a minute later, is.
    clock.advance(kMinute);
    ASSERT_TRUE(activate(secondBrowser));
    ASSERT_TRUE(activate(editor));
    ASSERT_TRUE(triggersBecome(2));
    EXPECT_EQ(activations.count(), 3);
    EXPECT_EQ(engine->triggers,
              (QList<SyncTrigger>{SyncTrigger::didBecomeActive, SyncTrigger::didBecomeActive}));
}

TEST_F(X11ApplicationActivationWatcherTest, TheWindowInFrontAtTheStartIsNoChange) {
    FakeX11Peer editor;
    ASSERT_TRUE(editor.start(FakeX11Peer::Role::window, "CorvantileActivationEditor"));
    ASSERT_TRUE(activate(editor));

    X11ApplicationActivationWatcher watcher(front);
    QSignalSpy activations(&watcher, &ApplicationActivationSource::applicationActivated);
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(watcher.start());
    // The same window named again is no activation.
    ASSERT_TRUE(activate(editor));
    FakeX11Peer terminal;
    ASSERT_TRUE(terminal.start(FakeX11Peer::Role::window, "CorvantileActivationTerminal"));
    ASSERT_TRUE(activate(terminal));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() >= 1; }, 3000));
    // Reports come in order: once the editor's comes, nothing else is on its way.
    ASSERT_TRUE(activate(editor));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() >= 2; }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(activations.count(), 2);
}

}  // namespace
}  // namespace corvantile

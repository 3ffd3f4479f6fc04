/*
 * Exercises NotificationCenter. Observers register by name, and an empty name receives every post;
 * each gets a Notification carrying a name, userInfo and sender. A plain observer runs
 * synchronously on the posting thread, in registration order. One given a context QObject runs on
 * that object's thread: directly when the post comes from that thread, queued otherwise. It is
 * skipped once its context is destroyed or the observer is removed. The tests also cover list
 * changes during delivery, reentrant posts, concurrent posts and removals, and typed notifications
 * that map onto the named userInfo form.
 */
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using corvantile::LocalClipboardDidChange;
using corvantile::LocalSettingDidChange;
using corvantile::Notification;
using corvantile::NotificationCenter;
using corvantile::UserDidLogin;

namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center;
    QStringList calls;

    // The handler captures this, so it relies on the fixture, which owns center, outliving every
    // delivery.
    NotificationCenter::ObserverToken record(const QString& name, const QString& label) {
        return center.addObserver(name, [this, label](const Notification&) { calls << label; });
    }

    // Posts a witness from another thread to an observer on this one and
    // waits for it: deliveries queued onto this thread before it have been
    // run or dropped by then.
    bool passQueuedDeliveries() {
        // The context lives on this thread, so a post from another thread has to queue the witness
        // here, behind any earlier queued deliveries.
        QObject witnessContext;
        bool delivered = false;
        const auto token = center.addObserver(
            "witness", [&](const Notification&) { delivered = true; }, &witnessContext);
        // Joining before waiting ensures the witness has been queued before the event loop is
        // spun.
        std::thread([this] { center.post("witness"); }).join();
        const bool came = QTest::qWaitFor([&] { return delivered; }, 2000);
        // The observer is removed before its captured locals go out of scope.
        center.removeObserver(token);
        return came;
    }
};

TEST_F(NotificationCenterTest, DeliversSynchronouslyInRegistrationOrderToMatchingObservers) {
    QVariantMap received;
    center.addObserver("com.corvantile.a", [&](const Notification& n) {
        calls << "first";
        EXPECT_EQ(n.name, "com.corvantile.a");
        // A post made without a sender carries nullptr.
        EXPECT_EQ(n.sender, nullptr);  // posted without naming itself
        received = n.userInfo;
    });
    record("com.corvantile.b", "other name");
    record("", "every name");
    // The empty-name observer sits between the two "com.corvantile.a" observers, so registration
    // order is checked across name-specific and catch-all observers.
    record("com.corvantile.a", "third");

    center.post("com.corvantile.a", {{"userId", "u1"}});

    EXPECT_EQ(calls, (QStringList{"first", "every name", "third"}));
    EXPECT_EQ(received.value("userId").toString(), "u1");
}

// What a handler does to the observer list during a post, and who is called in
// that post and the next one.
struct DuringDeliveryCase {
    const char* label;
    // Index of the observer (0..2) whose handler acts, and what it does.
    int actor;
    // RemoveSelf removes the actor, RemoveLater removes observer 2, RemoveEarlier removes observer
    // 0, and AddNew registers a "new" observer on the same name.
    enum { RemoveSelf, RemoveLater, RemoveEarlier, AddNew } action;
    QStringList firstPost;
    QStringList secondPost;
};

class NotificationCenterDuringDeliveryTest
    : public NotificationCenterTest,
      public ::testing::WithParamInterface<DuringDeliveryCase> {};

TEST_P(NotificationCenterDuringDeliveryTest, ChangesTakeEffectSafely) {
    const DuringDeliveryCase& c = GetParam();
    // Every token is filled in before the first post, and the handlers capture the array by
    // reference, so observer 0 can remove tokens[2] during the first post.
    NotificationCenter::ObserverToken tokens[3] = {};
    bool acted = false;
    for (int i = 0; i < 3; ++i) {
        const QString label = QString::number(i);
        tokens[i] = center.addObserver("n", [&, i, label](const Notification&) {
            calls << label;
            // acted makes the action happen once across both posts; otherwise AddNew would
            // register another observer during the second post.
            if (i != c.actor || acted) return;
            acted = true;
            switch (c.action) {
                case DuringDeliveryCase::RemoveSelf:
                    center.removeObserver(tokens[i]);
                    break;
                case DuringDeliveryCase::RemoveLater:
                    center.removeObserver(tokens[2]);
                    break;
                case DuringDeliveryCase::RemoveEarlier:
                    center.removeObserver(tokens[0]);
                    break;
                case DuringDeliveryCase::AddNew:
                    record("n", "new");
                    break;
            }
        });
    }

    center.post("n");
    EXPECT_EQ(calls, c.firstPost);
    calls.clear();
    center.post("n");
    EXPECT_EQ(calls, c.secondPost);
}

// Read as a trace: with RemoveLater, observer 0 removes 2 before it is reached, so 2 is already
// skipped in the first post. With RemoveSelf or RemoveEarlier, the removed observer was already
// called, so the change shows only in the second post. An observer added mid-post first runs in
// the next post.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationCenterDuringDeliveryTest,
    ::testing::Values(
        DuringDeliveryCase{
            "RemoveSelf", 1, DuringDeliveryCase::RemoveSelf, {"0", "1", "2"}, {"0", "2"}},
        DuringDeliveryCase{
            "RemoveLaterNotYetCalled", 0, DuringDeliveryCase::RemoveLater, {"0", "1"}, {"0", "1"}},
        DuringDeliveryCase{"RemoveEarlierAlreadyCalled",
                           1,
                           DuringDeliveryCase::RemoveEarlier,
                           {"0", "1", "2"},
                           {"1", "2"}},
        DuringDeliveryCase{"AddDuringDeliveryWaitsForNextPost",
                           0,
                           DuringDeliveryCase::AddNew,
                           {"0", "1", "2"},
                           {"0", "1", "2", "new"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike AddNew above, the inner observer is added before its own post starts, so that post calls
// it.
TEST_F(NotificationCenterTest, HandlerMayPostAndAddObserversReentrantly) {
    center.addObserver("outer", [&](const Notification&) {
        calls << "outer";
        center.addObserver("inner", [&](const Notification&) { calls << "inner"; });
        center.post("inner");
    });
    center.post("outer");
    EXPECT_EQ(calls, (QStringList{"outer", "inner"}));
}

// The context belongs to the posting thread, so its observer runs inside post rather than being
// queued.
TEST_F(NotificationCenterTest, ObserverWithContextOnPosterThreadIsCalledBeforePostReturns) {
    QObject context;
    center.addObserver(
        "n", [&](const Notification&) { calls << "context"; }, &context);
    center.post("n");
    EXPECT_EQ(calls, QStringList{"context"});
}

TEST_F(NotificationCenterTest, PostFromWorkerThreadReachesContextObserverOnItsThread) {
    QObject mainContext;  // lives on the main thread
    std::mutex mutex;
    Qt::HANDLE contextThread = nullptr;
    Qt::HANDLE plainThread = nullptr;
    QVariantMap contextInfo;
    const QObject* contextSender = nullptr;
    std::atomic<int> contextCalls{0};
    // The mutex guards values written on the poster or main thread and read after the join;
    // contextCalls is atomic because the main thread polls it.
    center.addObserver(
        "n",
        [&](const Notification& n) {
            std::lock_guard lock(mutex);
            contextThread = QThread::currentThreadId();
            contextInfo = n.userInfo;
            contextSender = n.sender;
            ++contextCalls;
        },
        &mainContext);
    center.addObserver("n", [&](const Notification&) {
        std::lock_guard lock(mutex);
        plainThread = QThread::currentThreadId();
    });

    Qt::HANDLE posterThread = nullptr;
    QObject namedSender;
    std::thread poster([&] {
        posterThread = QThread::currentThreadId();
        center.post("n", {{"key", 7}}, &namedSender);
    });
    poster.join();

    // The plain observer ran on the poster's thread before post() returned;
    // the context observer waits for the main thread's event loop.
    EXPECT_EQ(plainThread, posterThread);
    // The main thread has not run its event loop since the post, so the queued delivery cannot
    // have run yet.
    EXPECT_EQ(contextCalls.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contextCalls.load() == 1; }, 2000));
    EXPECT_EQ(contextThread, QThread::currentThreadId());
    EXPECT_EQ(contextInfo.value("key").toInt(), 7);
    // The sender given to post travels with the queued delivery.
    EXPECT_EQ(contextSender, &namedSender);
}

TEST_F(NotificationCenterTest, ContextOnWorkerThreadReceivesThere) {
    QThread worker;
    worker.start();
    auto* context = new QObject;
    context->moveToThread(&worker);
    std::atomic<Qt::HANDLE> receivedOn{nullptr};
    // receivedOn is atomic because the worker writes it while the main thread polls.
    center.addObserver(
        "n", [&](const Notification&) { receivedOn = QThread::currentThreadId(); }, context);

    center.post("n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivedOn.load() != nullptr; }, 2000));
    EXPECT_NE(receivedOn.load(), QThread::currentThreadId());

    // The context is deleted on its own thread, blocking until done, before the worker is stopped.
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

TEST_F(NotificationCenterTest, DestroyedContextIsNotDelivered) {
    auto context = std::make_unique<QObject>();
    record("n", "plain");
    center.addObserver(
        "n", [&](const Notification&) { calls << "context"; }, context.get());
    // The observer is never removed explicitly; destroying its context alone stops delivery, while
    // the plain observer still runs.
    context.reset();
    center.post("n");
    EXPECT_EQ(calls, QStringList{"plain"});
}

TEST_F(NotificationCenterTest, QueuedDeliveryIsDroppedWhenContextDiesBeforeItRuns) {
    auto context = std::make_unique<QObject>();
    center.addObserver(
        "n", [&](const Notification&) { calls << "context"; }, context.get());
    // Posting from another thread queues the delivery onto the main thread, where the context
    // lives.
    std::thread([&] { center.post("n"); }).join();  // queued onto the main thread
    // The context dies after the delivery is queued but before the event loop runs it.
    context.reset();
    ASSERT_TRUE(passQueuedDeliveries());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NotificationCenterTest, QueuedDeliveryIsDroppedWhenObserverRemovedBeforeItRuns) {
    QObject context;
    const auto token = center.addObserver(
        "n", [&](const Notification&) { calls << "context"; }, &context);
    std::thread([&] { center.post("n"); }).join();
    // Removing the observer also cancels a delivery that is already queued.
    center.removeObserver(token);
    ASSERT_TRUE(passQueuedDeliveries());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NotificationCenterTest, ConcurrentPostsAndRemovalsFromManyThreads) {
    std::atomic<int> delivered{0};
    std::vector<NotificationCenter::ObserverToken> tokens;
    for (int i = 0; i < 8; ++i)
        tokens.push_back(center.addObserver("n", [&](const Notification&) { ++delivered; }));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) center.post("n");
        });
    }
    threads.emplace_back([&] {
        // This thread removes observers while the others post, so posts racing with removals reach
        // anywhere from zero to eight observers.
        for (auto token : tokens) center.removeObserver(token);
    });
    for (auto& thread : threads) thread.join();

    // Only an upper bound can be checked: 4 threads × 200 posts × 8 observers = 6400.
    EXPECT_LE(delivered.load(), 4 * 200 * 8);
    const int before = delivered.load();
    center.post("n");
    EXPECT_EQ(delivered.load(), before);  // all removed
}

// The typed forms carry their fields under the names that every poster and
// observer of the untyped form use, and skip a map that does not convert.
TEST_F(NotificationCenterTest, TypedNotificationsTravelAsTheirNamedUserInfo) {
    QVariantMap raw;
    center.addObserver("com.corvantile.localSettingDidChange",
                       [&](const Notification& n) { raw = n.userInfo; });
    QStringList settings;
    center.observe<LocalSettingDidChange>(
        [&](const LocalSettingDidChange& n) { settings << n.userId + "/" + n.key; });
    QStringList logins;
    center.observe<UserDidLogin>([&](const UserDidLogin& n) { logins << n.userId; });
    int changes = 0;
    center.observe<LocalClipboardDidChange>([&](const LocalClipboardDidChange&) { ++changes; });

    center.post(LocalSettingDidChange{"user-1", "max_temp_items"});
    center.post("com.corvantile.userDidLogin", {{"userId", "user-2"}});
    // A userId that is not text fails the conversion, so the typed observer is skipped while the
    // post itself still goes ahead.
    center.post("com.corvantile.userDidLogin", {{"userId", 7}});  // no text: ignored
    center.post("com.corvantile.userDidLogin");                   // no user: ignored
    center.post(LocalClipboardDidChange{});

    // The raw observer shows the typed post travelling as a plain map under userId and key.
    EXPECT_EQ(raw, (QVariantMap{{"userId", "user-1"}, {"key", "max_temp_items"}}));
    EXPECT_EQ(settings, QStringList{"user-1/max_temp_items"});
    EXPECT_EQ(logins, QStringList{"user-2"});
    EXPECT_EQ(changes, 1);
}

}  // namespace

// The account server's queue of password checks: a check whose connection
// has closed is dropped at once, so a client that sends sign-ins and hangs
// up on them leaves nothing behind while the checks ahead of them run.

#include "devserver/PasswordCheckQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <future>
#include <memory>
#include <vector>

namespace corvantile::password_check_queue_test {
namespace {

using server::PasswordCheckQueue;

TEST(PasswordCheckQueueTest, AChecksConnectionClosingDropsItWhileOthersRun) {
    PasswordCheckQueue queue(1);
    // The one slot is taken until the test lets its check end.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QObject running;
    int runningDone = 0;
    queue.enqueue(
        QStringLiteral("peer-a"), &running,
        [released] {
            released.wait();
            return true;
        },
        [&](std::optional<bool>) { ++runningDone; });

    // What each waiting check holds (in the server: the address and the
    // password sent), 64 KiB a check.
    const auto held = std::make_shared<QByteArray>(64 * 1024, 'x');
    struct Case {
        const char* peer;
        int closed;  // checks whose connection closes while they wait
    };
    const std::vector<Case> cases = {{"peer-a", 200}, {"peer-b", 200}, {"peer-c", 1}};
    QObject stays;
    int staysDone = 0;
    std::optional<bool> staysResult;
    for (const Case& c : cases) {
        for (int i = 0; i < c.closed; ++i) {
            auto* context = new QObject;
            queue.enqueue(
                QString::fromLatin1(c.peer), context, [held] { return held->size() > 0; },
                [held](std::optional<bool>) { ADD_FAILURE() << "a dropped check ended"; });
            delete context;
        }
    }
    // A check of a connection still open, behind all of them.
    queue.enqueue(
        QStringLiteral("peer-b"), &stays, [] { return false; },
        [&](std::optional<bool> result) {
            ++staysDone;
            staysResult = result;
        });

    // Only the test's own copy is left: the dropped checks hold nothing.
    EXPECT_EQ(held.use_count(), 1) << "checks of closed connections still wait";

    release.set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runningDone == 1 && staysDone == 1; }, 10000));
    EXPECT_EQ(staysResult, std::optional<bool>(false));
}

}  // namespace
}  // namespace corvantile::password_check_queue_test

/*
 * Checks that WorkspaceState starts not ready, and that markReady and markNotReady change the
 * flag, log, and emit isReadyChanged only on an actual change. workspaceDidBecomeReady must be
 * posted once for each change to ready. The fixture adds an observer on the default
 * NotificationCenter before each test and removes it afterwards. The observer records the flag it
 * reads and each sender, so tests can count posts and check that the new state is already readable
 * when the notice arrives.
 */
#include "Account/AccountState/WorkspaceState.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>
#include <vector>

using namespace corvantile;

namespace {

class WorkspaceStateTest : public ::testing::Test {
protected:
    // The observer is registered in the constructor, so it is live before any test body calls
    // markReady. The lambda captures this, so the destructor must remove the observer before the
    // fixture's lists are destroyed.
    WorkspaceStateTest() {
        m_token = NotificationCenter::defaultCenter().addObserver(
            NotificationName::workspaceDidBecomeReady, [this](const Notification& notification) {
                // Posted after the lock is released: reading here must not block.
                readyWhenPosted << state.isReady();
                senders << notification.sender;
                EXPECT_TRUE(notification.userInfo.isEmpty());
            });
    }
    ~WorkspaceStateTest() override { NotificationCenter::defaultCenter().removeObserver(m_token); }

    WorkspaceState state;
    QList<bool> readyWhenPosted;
    QList<const QObject*> senders;

private:
    // Token returned by addObserver, kept only so the destructor can unregister the lambda.
    NotificationCenter::ObserverToken m_token = 0;
};

TEST_F(WorkspaceStateTest, StartsNotReadyAndAnnouncesOnlyTheChangeToReady) {
    EXPECT_FALSE(state.isReady());
    QSignalSpy published(&state, &WorkspaceState::isReadyChanged);
    SystemLog::Capture log;

    state.markReady();
    // The second markReady finds the state already ready. Every count below must therefore stay at
    // one.
    state.markReady();

    EXPECT_TRUE(state.isReady());
    EXPECT_EQ(readyWhenPosted, QList<bool>{true});
    // The sync engine tells its own workspace's notice by the sender.
    EXPECT_EQ(senders, QList<const QObject*>{&state});
    EXPECT_EQ(log.lines(), QStringList{"WorkspaceState: marked READY"});
    ASSERT_EQ(published.count(), 1);
    EXPECT_TRUE(published.at(0).at(0).toBool());
}

TEST_F(WorkspaceStateTest, MarkingNotReadyLogsOnlyAfterReadyAndPostsNothing) {
    SystemLog::Capture log;
    // The state is already not ready, so this call is a no-op and must log nothing.
    state.markNotReady();
    EXPECT_TRUE(log.lines().isEmpty());

    state.markReady();
    // The spy is created after markReady, so it sees only the change back to not ready.
    QSignalSpy published(&state, &WorkspaceState::isReadyChanged);
    state.markNotReady();
    state.markNotReady();

    EXPECT_FALSE(state.isReady());
    EXPECT_EQ(log.count("WorkspaceState: marked NOT_READY"), 1);
    // This is still the single post from markReady, which shows that going not ready posts
    // nothing.
    EXPECT_EQ(readyWhenPosted.size(), 1);
    ASSERT_EQ(published.count(), 1);
    EXPECT_FALSE(published.at(0).at(0).toBool());
}

TEST_F(WorkspaceStateTest, ConcurrentMarksAnnounceEachChangeOnce) {
    std::vector<std::thread> threads;
    // Eight threads race to mark the state ready. Only one of them may win the change, so exactly
    // one post is expected.
    for (int i = 0; i < 8; ++i) threads.emplace_back([this] { state.markReady(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(readyWhenPosted.size(), 1);
}

}  // namespace

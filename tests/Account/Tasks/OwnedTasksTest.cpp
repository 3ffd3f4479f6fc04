/*
 * Tests OwnedTasks, which registers coroutines through tickets, stops them by their own or a
 * caller's token and can stop them all and wait, and then checks three owners that use it when one
 * of their tasks is suspended on a held server answer. Each owner test runs twice: once destroying
 * the owner while its task waits and then releasing the answer, once awaiting stopTasks() before
 * destroying it. ScribbledOwner overwrites the owner's storage on destroy so a late access
 * misbehaves at once, and the fixture keeps each task's driver coroutine alive past the owner.
 */
#include "Account/Blob/BlobDownloadManager.h"
#include "Account/Blob/BlobUploadManager.h"
#include "Account/Network/CancellationError.h"
#include "Account/Sync/ItemSyncCoordinator.h"
#include "Account/Tasks/OwnedTasks.h"
#include "Stores/SQLitePersistence.h"

#include "support/DataKeyScope.h"
#include "support/LegacySchemas.h"
#include "support/SyncServerFixture.h"
#include "support/TempDir.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stop_token>

namespace corvantile::owned_tasks_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

// Waits on a token until it stops, then ends.
struct StopWaiter {
    // The token whose stop resumes the awaiting coroutine.
    std::stop_token token;
    // If the stop was already requested the coroutine does not suspend, which is how a task
    // entered after stopAndWait ends at once.
    bool await_ready() const noexcept { return token.stop_requested(); }
    void await_suspend(std::coroutine_handle<> handle) {
        // If the stop arrives while the callback is being registered, the callback runs inside its
        // constructor; queueing the resume keeps that from resuming the coroutine within
        // await_suspend.
        callback = std::make_shared<std::stop_callback<std::function<void()>>>(token, [handle] {
            // The resume is posted to the application object, so the coroutine continues from the
            // event loop rather than inside whoever called request_stop.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
    // Shared: the awaiter may be copied on its way into the await.
    std::shared_ptr<std::stop_callback<std::function<void()>>> callback;
};

QCoro::Task<> waitForStop(OwnedTasks& tasks, std::stop_token callerStop, bool* sawStop) {
    // Holding the ticket as a local ties the task's registration to the coroutine frame, so
    // running() stops counting it once the coroutine ends.
    const OwnedTasks::Ticket task = tasks.enter(callerStop);
    // The ticket's token wakes on either the owner's stop or callerStop, as the two tests below
    // show.
    StopWaiter waiter{task.token(), {}};
    co_await waiter;
    *sawStop = task.stopRequested();
}

TEST(OwnedTasks, StopAndWaitStopsEveryTaskAndReturnsOnceTheLastHasEnded) {
    OwnedTasks tasks;
    bool firstStopped = false;
    bool secondStopped = false;
    QCoro::Task<> first = waitForStop(tasks, {}, &firstStopped);
    QCoro::Task<> second = waitForStop(tasks, {}, &secondStopped);
    // Both coroutines ran up to their co_await, so both are registered before any stop.
    EXPECT_EQ(tasks.running(), 2);

    // stopAndWait must resume both waiters and return only after both have set their flags.
    test::awaitTask(tasks.stopAndWait(), 5000);
    EXPECT_TRUE(firstStopped);
    EXPECT_TRUE(secondStopped);
    EXPECT_EQ(tasks.running(), 0);

    // A task that starts after the stop finds it at once.
    bool lateStopped = false;
    test::awaitTask(waitForStop(tasks, {}, &lateStopped), 5000);
    EXPECT_TRUE(lateStopped);
    test::awaitTask(tasks.stopAndWait(), 5000);  // nothing runs: returns at once
}

TEST(OwnedTasks, TheCallersStopStopsOnlyItsOwnTask) {
    OwnedTasks tasks;
    std::stop_source caller;
    bool callerTaskStopped = false;
    bool otherStopped = false;
    // The caller's task is driven with a shared outcome, so the test can poll outcome->done while
    // other work continues.
    auto outcome = std::make_shared<test::detail::TaskOutcome<void>>();
    auto driver = test::detail::driveTask<void>(
        waitForStop(tasks, caller.get_token(), &callerTaskStopped), outcome);
    QCoro::Task<> other = waitForStop(tasks, {}, &otherStopped);

    // Only the caller's source is stopped; the other task was entered without a caller token.
    caller.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 5000));
    EXPECT_TRUE(callerTaskStopped);
    // running() dropping to 1 shows the ended task released its ticket while the other still holds
    // one.
    EXPECT_EQ(tasks.running(), 1);
    EXPECT_FALSE(otherStopped);
    test::awaitTask(tasks.stopAndWait(), 5000);
    EXPECT_TRUE(otherStopped);
}

// Holds one object in storage of its own. destroy() runs the destructor and
// then fills the storage with a pattern, so that a task that still reaches
// into the dead object follows wild pointers and crashes at once, instead of
// reading freed memory that happens to look right.
template <typename T>
class ScribbledOwner {
public:
    // Builds T in place; m_alive is set only after the constructor returns, so a throwing
    // constructor leaves no destructor to run.
    template <typename... Args>
    explicit ScribbledOwner(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
        m_alive = true;
    }
    // Runs T's destructor only if destroy() has not already done so.
    ~ScribbledOwner() {
        if (m_alive) get()->~T();
    }
    ScribbledOwner(const ScribbledOwner&) = delete;
    ScribbledOwner& operator=(const ScribbledOwner&) = delete;

    // std::launder is needed to reach the object that placement new created in the byte array
    // through a cast pointer.
    T* get() { return std::launder(reinterpret_cast<T*>(m_storage)); }
    T* operator->() { return get(); }

    void destroy() {
        get()->~T();
        m_alive = false;
        // m_alive is cleared before the fill, so this owner's own destructor will not run ~T over
        // the pattern.
        std::memset(m_storage, 0xA5, sizeof(m_storage));
    }

private:
    // Aligned for T and exactly one T in size.
    alignas(T) std::byte m_storage[sizeof(T)];
    bool m_alive = false;
};

// The three owners that are not QObjects, each with one task suspended on a
// server answer that the server holds back.
class TaskOwnersTest : public ::testing::Test, public test::SyncServerFixture {
protected:
    // Base row for all three owner tests: a dirty image item with a local blob; the push test
    // turns it into text.
    ClipboardItem imageItem() const {
        ClipboardItem item;
        item.id = QStringLiteral("image-1");
        item.userId = userId;
        item.contentType = ContentType::image;
        item.imageData = test::LegacySchemas::samplePng();
        item.thumbnailData = QByteArray("thumb");
        item.groupId = QStringLiteral("g");
        item.createdAt = item.lastModifiedAt = 1000;
        item.duplicateKey = QStringLiteral("image:image-1");
        item.dirty = 1;
        item.blobStatus = QStringLiteral("local");
        return item;
    }
    // Dereferences the fetch result, so the item must already be stored.
    QString blobStatus() { return store.fetchItem(QStringLiteral("image-1"), userId)->blobStatus; }

    // Starts `task`, waits until its request of `route` reached the server
    // and is held there.
    template <typename T>
    std::shared_ptr<test::detail::TaskOutcome<T>> startHeld(const QString& route,
                                                            QCoro::Task<T> task) {
        // The outcome is shared with the driver, so it outlives this call and the owner.
        auto outcome = std::make_shared<test::detail::TaskOutcome<T>>();
        // Keeping the driver in the fixture keeps its coroutine alive for the rest of the test,
        // after the owner is gone.
        drivers.push_back(
            std::make_shared<QCoro::Task<>>(test::detail::driveTask<T>(std::move(task), outcome)));
        // Each test holds one route, so one held request means the task reached the server and is
        // now suspended on its answer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000))
            << route.toStdString() << " was not asked for";
        EXPECT_FALSE(outcome->done);
        return outcome;
    }

    // The owner dies while its task waits; then the server answers. The
    // task must end without reaching into the dead owner.
    template <typename T, typename Owner>
    void destroyThenAnswer(ScribbledOwner<Owner>& owner,
                           const std::shared_ptr<test::detail::TaskOutcome<T>>& outcome) {
        // The owner goes first and the answer after, so the task resumes with its owner already
        // gone.
        owner.destroy();
        server.releaseHeld();
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 5000));
    }

    // The owner's stopTasks() ends the task and returns only after it ended.
    template <typename T, typename Owner>
    void stopThenDestroy(ScribbledOwner<Owner>& owner,
                         const std::shared_ptr<test::detail::TaskOutcome<T>>& outcome) {
        test::awaitTask(owner->stopTasks(), 5000);
        EXPECT_TRUE(outcome->done);
        owner.destroy();
        // The task has already ended; releasing just frees the held request on the server.
        server.releaseHeld();
    }

    // Rethrows the stored exception to test its type; a null pointer or any other error type gives
    // false.
    static bool isCancellation(const std::exception_ptr& error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
        }
        return false;
    }

    test::TempDir dir;
    test::StoreTestEnvironment env;
    test::KeyStoreScope keys;
    // Members initialise in declaration order, so env is ready before the store reads its paths.
    SQLitePersistence store{env.databasePath, env.blobsRoot};
    std::vector<std::shared_ptr<QCoro::Task<>>> drivers;
};

TEST_F(TaskOwnersTest, AnImageDownloadOutlivingItsManagerEndsWithoutTouchingIt) {
    const QByteArray bytes = QByteArray("full-size image bytes ").repeated(40);
    // Puts the blob on the fake server with its hex SHA-256 so the download has bytes to fetch.
    server.contract().store().uploadBlob(
        userId, "item-1", bytes,
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // What the download asks for: item id, user, byte count and hex SHA-256 of the bytes.
    const BlobExpectation expected{
        "item-1", userId, bytes.size(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
    const QString root = dir.filePath("blob_cache");

    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "stopped and awaited" : "destroyed while waiting");
        // held() makes the server keep the request unanswered until releaseHeld().
        server.setAnswer("sync/blob/item-1", Answer::contractAnswer().held());
        ScribbledOwner<BlobDownloadManager> downloader(*client, root, *keys.store);
        auto outcome = startHeld("sync/blob/item-1", downloader->fetchBlob(expected));
        if (awaited)
            stopThenDestroy(downloader, outcome);
        else
            destroyThenAnswer(downloader, outcome);
        // Either way the download ends without an error and with an empty inner optional: no blob,
        // rather than an exception.
        EXPECT_FALSE(outcome->error);
        ASSERT_TRUE(outcome->value.has_value());
        EXPECT_FALSE(outcome->value->has_value());
        // Clearing the answers lets the next pass set its own held answer.
        server.clearAnswers();
    }
}

TEST_F(TaskOwnersTest, AnImageUploadOutlivingItsManagerEndsWithoutTouchingIt) {
    store.insertItem(imageItem());
    const ClipboardItem stored = *store.fetchItem(QStringLiteral("image-1"), userId);

    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "stopped and awaited" : "destroyed while waiting");
        server.setAnswer("sync/blob/image-1", Answer::contractAnswer().held());
        // Each pass builds a fresh uploader, since the previous one was destroyed.
        ScribbledOwner<BlobUploadManager> uploader(*client, store, clock);
        auto outcome = startHeld("sync/blob/image-1",
                                 uploader->upload(stored, userId, QStringLiteral("DEVICE-1")));
        if (awaited)
            stopThenDestroy(uploader, outcome);
        else
            destroyThenAnswer(uploader, outcome);
        // The upload ends with no error, whether its owner was destroyed or stopped.
        EXPECT_FALSE(outcome->error);
        // Stopped: left for the next push to reclaim.
        EXPECT_EQ(blobStatus(), QStringLiteral("uploading"));
        server.clearAnswers();
    }
}

TEST_F(TaskOwnersTest, APushOutlivingItsCoordinatorEndsWithoutTouchingIt) {
    ClipboardItem item = imageItem();
    // The item becomes plain text with no image data, so the push sends a row without a blob.
    item.contentType = ContentType::text;
    item.imageData.reset();
    item.thumbnailData.reset();
    item.textContent = QStringLiteral("pushed");
    item.duplicateKey = QStringLiteral("text:pushed");
    store.insertItem(item);

    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "stopped and awaited" : "destroyed while waiting");
        server.setAnswer("sync/push", Answer::contractAnswer().held());
        ScribbledOwner<ItemSyncCoordinator> coordinator(store, *client, clock);
        auto outcome =
            startHeld("sync/push", coordinator->executePush(userId, QStringLiteral("DEVICE-1")));
        if (awaited)
            stopThenDestroy(coordinator, outcome);
        else
            destroyThenAnswer(coordinator, outcome);
        // Unlike the blob managers, the push reports its stop as a CancellationError.
        EXPECT_TRUE(isCancellation(outcome->error));
        // The acknowledgement was never applied: the row stays dirty.
        EXPECT_EQ(store.fetchItem(item.id, userId)->dirty, 1);
        server.clearAnswers();
    }
}

}  // namespace
}  // namespace corvantile::owned_tasks_test

/*
 * Gives the ClipboardHistoryStore tests a real SQLite store wrapped in ScriptedPersistence, which
 * counts each named operation and throws a DatabaseError for names a test marks as failing. It can
 * also block some calls: duplicate look-ups, search pages and front moves wait on one mutex and
 * condition variable, and asynchronous reads wait on a shared QPromise gate. HistoryStoreTest
 * builds that stack in a temporary folder and makes the store over it with a manual clock. Seed
 * helpers write through real(), so they skip the counts and failures. LoaderControl,
 * controlledLoad and loaderFor supply a page loader whose calls are recorded and can be held,
 * failed or given a fixed answer.
 */
#pragma once

// Shared by the ClipboardHistoryStore*Test.cpp files: a real SQLite store in a
// temporary folder behind a wrapper that can fail, hold or count the
// operations the history store uses, and helpers to fill it.

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "support/AwaitTask.h"
#include "support/StubPersistence.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace corvantile::test {

// Delegates to a real SQLitePersistence. A test can make named operations
// throw a database error, hold the asynchronous reads until it releases them,
// hold duplicate look-ups (they run on the add's worker) and count calls.
class ScriptedPersistence final : public StubPersistence {
public:
    // Every override forwards to this shared store. The wrapper adds only counting, scripted
    // failures and holds.
    explicit ScriptedPersistence(std::shared_ptr<ClipboardPersisting> real)
        : m_real(std::move(real)) {}

    // The seed helpers write through this reference, so their writes are neither counted nor
    // failed by a scripted operation name.
    ClipboardPersisting& real() { return *m_real; }

    // From the next call on, enter() or asyncRead() throws for this exact name until heal()
    // removes it. For example, fail("insertItem") affects insertItem but not insertItems.
    void fail(const QString& operation) {
        std::lock_guard lock(m_mutex);
        m_failing.insert(operation);
    }
    void heal(const QString& operation) {
        std::lock_guard lock(m_mutex);
        m_failing.remove(operation);
    }
    // Counts every entry, including calls that then threw. QHash::value gives 0 for a name never
    // called.
    int calls(const QString& operation) const {
        std::lock_guard lock(m_mutex);
        return m_calls.value(operation);
    }
    // Asynchronous reads that have ended (also by failing); the awaiting
    // caller has resumed by the time the event that ended them returns.
    int finished(const QString& operation) const {
        // Incremented only by asyncRead and searchItemsPage. For the other operations it stays 0.
        std::lock_guard lock(m_mutex);
        return m_finished.value(operation);
    }
    // Every asynchronous read that started has ended.
    bool asyncReadsIdle() const {
        std::lock_guard lock(m_mutex);
        for (const char* operation :
             {"fetchItemsAsync", "searchItemsAsync", "searchItemsCountAsync", "countItemsAsync"}) {
            // A read is counted before it waits at the gate, so a read parked at a held gate makes
            // this false until it is released and ends.
            if (m_calls.value(operation) != m_finished.value(operation)) {
                return false;
            }
        }
        return true;
    }

    // Asynchronous reads started while held wait until release.
    void holdAsyncReads() {
        std::lock_guard lock(m_mutex);
        // A second hold while one is active reuses the same promise, so one releaseAsyncReads lets
        // every parked read through. Reads that passed the gate before the hold are not stopped.
        if (!m_gate) {
            m_gate = std::make_shared<QPromise<void>>();
            m_gate->start();
        }
    }
    void releaseAsyncReads() {
        std::shared_ptr<QPromise<void>> gate;
        {
            std::lock_guard lock(m_mutex);
            // Clearing m_gate means reads started after the release pass straight through.
            // finish() runs outside the lock, so whatever it wakes can lock m_mutex again without
            // deadlocking.
            gate = std::exchange(m_gate, nullptr);
        }
        if (gate) {
            gate->finish();
        }
    }

    // findDuplicate blocks its (worker) thread while held, for every user or
    // for one user only.
    void holdDuplicateLookups() {
        std::lock_guard lock(m_mutex);
        m_holdLookups = true;
    }
    // Replaces any earlier hold with one for this user alone. The notify wakes look-ups of other
    // users that were waiting on holdDuplicateLookups.
    void holdDuplicateLookupsOnlyFor(const QString& userId) {
        {
            std::lock_guard lock(m_mutex);
            m_holdLookups = false;
            m_heldLookupUsers = {userId};
        }
        // Notifying after the lock is released lets the woken waiters take m_mutex at once to
        // re-check their predicates.
        m_lookupsReleased.notify_all();
    }
    void releaseDuplicateLookups() {
        {
            // Clearing both the global flag and the per-user set is what lets every waiting
            // findDuplicate predicate become true.
            std::lock_guard lock(m_mutex);
            m_holdLookups = false;
            m_heldLookupUsers.clear();
        }
        m_lookupsReleased.notify_all();
    }

    // searchItemsPage blocks its (worker) thread while held.
    void holdSearches() {
        std::lock_guard lock(m_mutex);
        m_holdSearches = true;
    }
    void releaseSearches() {
        {
            std::lock_guard lock(m_mutex);
            m_holdSearches = false;
        }
        // m_lookupsReleased serves look-ups, searches and front moves. notify_all wakes all
        // waiters, and each one proceeds only if its own predicate now holds.
        m_lookupsReleased.notify_all();
    }
    // moveItemToFront blocks its (item writer) thread while held, so a test
    // sees the list before the write is done however fast the worker is.
    void holdFrontMoves() {
        std::lock_guard lock(m_mutex);
        m_holdFrontMoves = true;
    }
    void releaseFrontMoves() {
        {
            std::lock_guard lock(m_mutex);
            m_holdFrontMoves = false;
        }
        m_lookupsReleased.notify_all();
    }
    // searchItemsPage calls that started, and those that have returned or thrown.
    int searchesStarted() const {
        std::lock_guard lock(m_mutex);
        return m_calls.value(QStringLiteral("searchItemsPage"));
    }
    int searchesFinished() const {
        std::lock_guard lock(m_mutex);
        return m_finished.value(QStringLiteral("searchItemsPage"));
    }

    // Through searchItems and searchItemsCount, so that their scripted
    // failures and counts apply to it too.
    SearchPage searchItemsPage(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override {
        {
            // The start is counted before the wait, so searchesStarted() rises while the call is
            // held and a test can tell it has reached the wrapper.
            std::unique_lock lock(m_mutex);
            ++m_calls[QStringLiteral("searchItemsPage")];
            // wait() releases m_mutex while blocked, so the test thread can lock it in
            // releaseSearches to clear the flag.
            m_lookupsReleased.wait(lock, [&] { return !m_holdSearches; });
        }
        // The destructor counts the finish both on return and when the base call throws.
        struct Finish {
            ScriptedPersistence& self;
            ~Finish() {
                std::lock_guard lock(self.m_mutex);
                ++self.m_finished[QStringLiteral("searchItemsPage")];
            }
        } finish{*this};
        // No throwIfFailing runs under the name "searchItemsPage", so fail("searchItemsPage") has
        // no effect. A search page fails through the names of the calls it makes.
        return ClipboardPersisting::searchItemsPage(query, userId, offset, limit, privateItems);
    }

    void insertItem(const ClipboardItem& item) override {
        enter("insertItem");
        m_real->insertItem(item);
    }
    void insertItems(const std::vector<ClipboardItem>& items) override {
        enter("insertItems");
        m_real->insertItems(items);
    }
    void updateItem(const ClipboardItem& item, const QString& userId) override {
        enter("updateItem");
        m_real->updateItem(item, userId);
    }
    std::optional<ClipboardItem> fetchItem(const QString& id, const QString& userId) override {
        enter("fetchItem");
        return m_real->fetchItem(id, userId);
    }
    std::optional<ClipboardItem> fetchListItem(const QString& id, const QString& userId) override {
        enter("fetchListItem");
        return m_real->fetchListItem(id, userId);
    }
    std::optional<QString> moveItemToGroup(const QString& id, const QString& toGroupId,
                                           const QString& userId,
                                           const ItemChangeStamp& stamp) override {
        enter("moveItemToGroup");
        return m_real->moveItemToGroup(id, toGroupId, userId, stamp);
    }
    std::optional<ItemFrontMove> moveItemToFront(const QString& id, const QString& userId,
                                                 const ItemChangeStamp& stamp) override {
        {
            // Unlike searchItemsPage, the wait comes before enter(), so a held front move is not
            // counted in calls() until it is released.
            std::unique_lock lock(m_mutex);
            m_lookupsReleased.wait(lock, [&] { return !m_holdFrontMoves; });
        }
        enter("moveItemToFront");
        return m_real->moveItemToFront(id, userId, stamp);
    }
    bool updateItemText(const ClipboardItem& edited, const QString& userId) override {
        enter("updateItemText");
        return m_real->updateItemText(edited, userId);
    }
    std::vector<ClipboardItem> fetchItems(const QString& groupId, const QString& userId,
                                          qint64 offset, qint64 limit) override {
        enter("fetchItems");
        return m_real->fetchItems(groupId, userId, offset, limit);
    }
    QCoro::Task<std::vector<ClipboardItem>> fetchItemsAsync(QString groupId, QString userId,
                                                            qint64 offset, qint64 limit) override {
        // The worker lambda captures the shared store and copies of the arguments, not this
        // wrapper. It calls real->fetchItems directly, so only the name "fetchItemsAsync" is
        // counted and can fail, not "fetchItems".
        std::function<std::vector<ClipboardItem>()> work = [real = m_real, groupId, userId, offset,
                                                            limit] {
            return real->fetchItems(groupId, userId, offset, limit);
        };
        return asyncRead<std::vector<ClipboardItem>>(QStringLiteral("fetchItemsAsync"),
                                                     std::move(work));
    }
    std::vector<ClipboardItem> fetchAllItems(const QString& groupId,
                                             const QString& userId) override {
        enter("fetchAllItems");
        return m_real->fetchAllItems(groupId, userId);
    }
    std::vector<ClipboardItem> searchItems(
        const QString& query, const QString& userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override {
        enter("searchItems");
        return m_real->searchItems(query, userId, offset, limit, privateItems);
    }
    QCoro::Task<std::vector<ClipboardItem>> searchItemsAsync(
        QString query, QString userId, qint64 offset, qint64 limit,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override {
        // As with fetchItemsAsync, the synchronous searchItems override is bypassed. Its counts
        // and failures do not apply here.
        std::function<std::vector<ClipboardItem>()> work = [real = m_real, query, userId, offset,
                                                            limit, privateItems] {
            return real->searchItems(query, userId, offset, limit, privateItems);
        };
        return asyncRead<std::vector<ClipboardItem>>(QStringLiteral("searchItemsAsync"),
                                                     std::move(work));
    }
    qint64 searchItemsCount(
        const QString& query, const QString& userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override {
        enter("searchItemsCount");
        return m_real->searchItemsCount(query, userId, privateItems);
    }
    QCoro::Task<qint64> searchItemsCountAsync(
        QString query, QString userId,
        PrivateItemSearch privateItems = PrivateItemSearch::textAndTitle) override {
        // The wrapper's own searchItemsCount override is bypassed, so only "searchItemsCountAsync"
        // is counted and can fail.
        std::function<qint64()> work = [real = m_real, query, userId, privateItems] {
            return real->searchItemsCount(query, userId, privateItems);
        };
        return asyncRead<qint64>(QStringLiteral("searchItemsCountAsync"), std::move(work));
    }
    FullImageData fetchFullImageData(const QString& id, const QString& userId) override {
        enter("fetchFullImageData");
        return m_real->fetchFullImageData(id, userId);
    }
    bool storeDownloadedImage(const ClipboardItem& asRead, const QByteArray& imageData) override {
        enter("storeDownloadedImage");
        return m_real->storeDownloadedImage(asRead, imageData);
    }
    bool storeMissingThumbnail(const QString& id, const QString& userId,
                               const QByteArray& thumbnailData) override {
        enter("storeMissingThumbnail");
        return m_real->storeMissingThumbnail(id, userId, thumbnailData);
    }
    std::optional<ClipboardItem> findDuplicate(const QString& key, const QString& groupId,
                                               const QString& userId) override {
        {
            // Waits before enter(), so a held look-up is not yet counted. The predicate must clear
            // both the global hold and this user's hold.
            std::unique_lock lock(m_mutex);
            m_lookupsReleased.wait(
                lock, [&] { return !m_holdLookups && !m_heldLookupUsers.contains(userId); });
        }
        enter("findDuplicate");
        return m_real->findDuplicate(key, groupId, userId);
    }
    void promoteItemAsLatest(const QString& id, const QString& userId, qint64 createdAt,
                             qint64 lastModifiedAt, const QString& deviceOS,
                             const QString& deviceId) override {
        enter("promoteItemAsLatest");
        m_real->promoteItemAsLatest(id, userId, createdAt, lastModifiedAt, deviceOS, deviceId);
    }
    qint64 countItems(const QString& groupId, const QString& userId) override {
        enter("countItems");
        return m_real->countItems(groupId, userId);
    }
    QCoro::Task<qint64> countItemsAsync(QString groupId, QString userId) override {
        // Bypasses the countItems override, so "countItems" counts and failures do not apply to
        // this read.
        std::function<qint64()> work = [real = m_real, groupId, userId] {
            return real->countItems(groupId, userId);
        };
        return asyncRead<qint64>(QStringLiteral("countItemsAsync"), std::move(work));
    }
    qint64 countCustomGroupItems(const QString& excludingSystemGroupId,
                                 const QString& userId) override {
        enter("countCustomGroupItems");
        return m_real->countCustomGroupItems(excludingSystemGroupId, userId);
    }
    std::optional<qint64> minItemSortOrder(const QString& groupId, const QString& userId) override {
        enter("minItemSortOrder");
        return m_real->minItemSortOrder(groupId, userId);
    }
    bool hasPrivateItems(const QString& groupId, const QString& userId) override {
        enter("hasPrivateItems");
        return m_real->hasPrivateItems(groupId, userId);
    }
    bool hasLivePrivateItems(const QString& userId) override {
        enter("hasLivePrivateItems");
        return m_real->hasLivePrivateItems(userId);
    }
    qint64 softDeleteAllItemsInGroup(const QString& groupId, const QString& userId) override {
        enter("softDeleteAllItemsInGroup");
        return m_real->softDeleteAllItemsInGroup(groupId, userId);
    }
    qint64 countItemsOlderThan(const QString& groupId, const QString& userId,
                               qint64 before) override {
        enter("countItemsOlderThan");
        return m_real->countItemsOlderThan(groupId, userId, before);
    }
    void updateGroup(const ClipboardGroup& group) override {
        enter("updateGroup");
        m_real->updateGroup(group);
    }
    void softDeleteGroup(const QString& id, const QString& userId) override {
        enter("softDeleteGroup");
        m_real->softDeleteGroup(id, userId);
    }
    void softDeleteItem(const QString& id, const QString& userId) override {
        enter("softDeleteItem");
        m_real->softDeleteItem(id, userId);
    }
    void enforceLimit(const QString& groupId, const QString& userId, qint64 maxCount) override {
        enter("enforceLimit");
        m_real->enforceLimit(groupId, userId, maxCount);
    }
    qint64 deleteItemsOlderThan(const QString& groupId, const QString& userId,
                                qint64 before) override {
        enter("deleteItemsOlderThan");
        return m_real->deleteItemsOlderThan(groupId, userId, before);
    }
    void insertGroup(const ClipboardGroup& group) override {
        enter("insertGroup");
        m_real->insertGroup(group);
    }
    void ensureSystemTemporaryGroup(const QString& userId) override {
        enter("ensureSystemTemporaryGroup");
        m_real->ensureSystemTemporaryGroup(userId);
    }
    std::vector<ClipboardGroup> fetchAllGroups(const QString& userId) override {
        enter("fetchAllGroups");
        return m_real->fetchAllGroups(userId);
    }
    qint64 countGroups(const QString& userId) override {
        enter("countGroups");
        return m_real->countGroups(userId);
    }
    std::optional<QString> getSetting(const QString& key, const QString& userId) override {
        enter("getSetting");
        return m_real->getSetting(key, userId);
    }
    void setSetting(const QString& key, const std::optional<QString>& value,
                    const QString& userId) override {
        enter("setSetting");
        m_real->setSetting(key, value, userId);
    }
    qint64 purgeExpiredTombstones(const QString& userId, qint64 olderThanMs) override {
        enter("purgeExpiredTombstones");
        return m_real->purgeExpiredTombstones(userId, olderThanMs);
    }

private:
    // The asynchronous reads run the real store's blocking read on a worker
    // thread, as its own asynchronous variants do; errors travel back as
    // thrown.
    template <typename T>
    static QCoro::Task<T> onWorker(std::function<T()> work) {
        return runOnWorker<T>(std::move(work));
    }

    // Counts the call, waits at the gate, fails when asked, else reads on a
    // worker.
    template <typename T>
    QCoro::Task<T> asyncRead(QString operation, std::function<T()> work) {
        // The call is counted before the gate, so asyncReadsIdle() sees a held read as running.
        count(operation);
        auto gate = passGate();
        // Suspends here while a gate is held. No worker is started until the test releases the
        // reads.
        co_await std::move(gate);
        std::optional<T> result;
        std::exception_ptr error;
        try {
            // Failure is checked after the gate. If a test calls fail() while a read is held and
            // then releases it, that read throws.
            throwIfFailing(operation);
            auto call = onWorker(std::move(work));
            result = co_await std::move(call);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            // The finish is counted before rethrowing or returning, so once the caller resumes,
            // finished() already includes this read.
            ++m_finished[operation];
        }
        if (error) {
            // Rethrown inside the coroutine, the error reaches whoever awaits the returned task.
            std::rethrow_exception(error);
        }
        // Reached only when no error was caught, so result was set by the awaited worker call.
        co_return std::move(*result);
    }

    void count(const QString& operation) {
        std::lock_guard lock(m_mutex);
        ++m_calls[operation];
    }
    void throwIfFailing(const QString& operation) {
        std::lock_guard lock(m_mutex);
        if (m_failing.contains(operation)) {
            // The message carries the operation name, so a test can tell which scripted failure
            // fired.
            throw db::DatabaseError(10, 10, QStringLiteral("disk I/O error in ") + operation);
        }
    }
    // Counts before the failure check, so a call that throws still shows in calls().
    void enter(const QString& operation) {
        count(operation);
        throwIfFailing(operation);
    }
    // Copies m_gate under the lock. If the test releases it after the copy, finish() completes the
    // same promise, so this await still resumes.
    QCoro::Task<> passGate() {
        std::shared_ptr<QPromise<void>> gate;
        {
            std::lock_guard lock(m_mutex);
            gate = m_gate;
        }
        // With no hold active, the coroutine completes without suspending.
        if (gate) {
            // The promise was started but not finished, so awaiting its future resumes only once
            // finish() runs.
            auto released = gate->future();
            co_await released;
        }
    }

    std::shared_ptr<ClipboardPersisting> m_real;
    // Guards every field below. It is mutable so the const counters can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_lookupsReleased;
    bool m_holdLookups = false;
    bool m_holdSearches = false;
    bool m_holdFrontMoves = false;
    // Users whose findDuplicate calls wait even when m_holdLookups is false.
    QSet<QString> m_heldLookupUsers;
    QSet<QString> m_failing;
    // Keyed by operation name. m_finished uses the same keys but is written only for asynchronous
    // reads and searchItemsPage.
    QHash<QString, int> m_calls;
    QHash<QString, int> m_finished;
    // Null when reads are not held. A read that starts while it is set awaits its future.
    std::shared_ptr<QPromise<void>> m_gate;
};

// A page loader the test controls: records each call and, while `hold` is
// set, keeps each call waiting until the test releases it. Answers with
// `answer` when set, by throwing when `fail` is set, else from the store.
struct LoaderControl {
    struct Call {
        // A placeholder. controlledLoad fills every field of each recorded Call from its
        // arguments.
        ClipboardHistoryStore::ListFilter filter = ClipboardHistoryStore::ListFilter::group({});
        QString userId;
        qint64 offset = 0;
        qint64 limit = 0;
    };

    // Read once when a load starts. Setting it later does not stop a load already past that check.
    bool hold = false;
    bool fail = false;
    int finished = 0;  // loads that ended, by returning or throwing
    // Returned as-is when set and fail is false. The store is not read.
    std::optional<std::vector<ClipboardItem>> answer;
    // In call order. The index of a Call matches its gate in gates.
    std::vector<Call> calls;
    // One gate per call, made even when hold is false, so indices always line up with calls.
    std::vector<std::shared_ptr<QPromise<void>>> gates;

    // Index as in calls, so release(0) lets the first recorded load continue. An index past the
    // end is ignored.
    void release(size_t call) {
        if (call < gates.size() && gates[call]) {
            gates[call]->finish();
        }
    }
    void releaseAll() {
        for (size_t i = 0; i < gates.size(); ++i) {
            release(i);
        }
    }
};

inline QCoro::Task<std::vector<ClipboardItem>> controlledLoad(
    std::shared_ptr<LoaderControl> control, std::shared_ptr<ClipboardPersisting> persistence,
    ClipboardHistoryStore::ListFilter filter, QString userId, qint64 offset, qint64 limit) {
    // Recorded before any wait, so a test sees a held load in calls at once.
    control->calls.push_back({filter, userId, offset, limit});
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    control->gates.push_back(gate);
    // The gate is awaited only if hold was set when this load started.
    if (control->hold) {
        auto released = gate->future();
        co_await released;
    }
    // fail and answer are read after the wait, so a test may set them while a load is held. fail
    // wins over answer.
    if (control->fail) {
        ++control->finished;
        throw db::DatabaseError(10, 10, QStringLiteral("disk I/O error in page loader"));
    }
    if (control->answer) {
        ++control->finished;
        co_return *control->answer;
    }
    // With neither flag set, loads through the store's default loader on the persistence passed
    // in. finished is counted after it returns.
    auto load =
        ClipboardHistoryStore::defaultPageLoader(persistence, filter, userId, offset, limit);
    auto page = co_await std::move(load);
    ++control->finished;
    co_return page;
}

// The lambda captures the shared control by value, so the test and every load the store starts
// read and write the same LoaderControl.
inline ClipboardHistoryStore::PageLoader loaderFor(std::shared_ptr<LoaderControl> control) {
    // Not a coroutine itself: it only starts one with everything by value.
    return [control](std::shared_ptr<ClipboardPersisting> persistence,
                     ClipboardHistoryStore::ListFilter filter, QString userId, qint64 offset,
                     qint64 limit) {
        return controlledLoad(control, std::move(persistence), std::move(filter), std::move(userId),
                              offset, limit);
    };
}

class HistoryStoreTest : public ::testing::Test {
protected:
    static inline const QString userA = QStringLiteral("user-a");
    static inline const QString userB = QStringLiteral("user-b");

    // ASSERT_TRUE in SetUp ends the test if the temporary folder could not be made.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Set before any store exists, so everything made in the test uses the in-memory secret
        // store.
        SecretStore::setShared(std::make_shared<InMemorySecretStore>());
        auto real = std::make_shared<SQLitePersistence>(dir.filePath("corvantile.db"),
                                                        dir.filePath("local_blobs"));
        // Tests see the wrapper. The SQLite store is reachable only through persistence->real().
        persistence = std::make_shared<ScriptedPersistence>(std::move(real));
    }

    void TearDown() override {
        store.reset();
        // Lets finished coroutines and deferred deletions settle before the
        // database closes.
        QCoreApplication::processEvents();
    }

    // The default group for seeded and test items.
    static const QString& temp() { return ClipboardGroup::systemTemporaryId(); }

    // A generous item limit, so that adds trim nothing unless a test lowers it.
    ClipboardHistoryStore& makeStore(const QString& userId = userA,
                                     ClipboardHistoryStore::PageLoader loader = {}) {
        // The old store is destroyed first, so a test never has two stores over the same
        // persistence at once.
        store.reset();
        store = std::make_unique<ClipboardHistoryStore>(persistence, userId, 100000, true,
                                                        TemporaryRetentionLevel::forever_(),
                                                        thumbnails, clock, std::move(loader));
        return *store;
    }

    ClipboardItem textItem(const QString& text, const QString& groupId = temp(),
                           const QString& userId = userA) {
        ClipboardItem item;
        // Each call also advances the manual clock by 1 ms. Items made in a row get strictly
        // rising createdAt values, such as t, t+1 and t+2.
        item.id = UUIDv7Generator::generate();
        item.userId = userId;
        item.contentType = ContentType::text;
        item.textContent = text;
        item.groupId = groupId;
        item.createdAt = clock.nowMs();
        item.lastModifiedAt = item.createdAt;
        // The duplicate key is computed the same way for equal text, so two textItem calls with
        // the same text share a key.
        item.duplicateKey =
            ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                               EncryptionKeyStore::shared().duplicateKeyHasher());
        // Seeded items are marked dirty.
        item.dirty = 1;
        clock.advance(1);
        return item;
    }

    // `count` items "<prefix> <i>" in one write; the last one is the newest.
    std::vector<ClipboardItem> seedItems(int count, const QString& groupId = temp(),
                                         const QString& userId = userA,
                                         const QString& prefix = QStringLiteral("item")) {
        // For example, seedItems(3) gives "item 0", "item 1" and "item 2", created 1 ms apart.
        // "item 2" is the newest.
        std::vector<ClipboardItem> items;
        items.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            items.push_back(textItem(QStringLiteral("%1 %2").arg(prefix).arg(i), groupId, userId));
        }
        // One insertItems call through real(), so it is not counted and no scripted failure can
        // stop it.
        persistence->real().insertItems(items);
        return items;
    }

    // A custom group of userA with a colour, as a synchronised group arrives.
    ClipboardGroup seedColouredGroup(const QString& name, qint64 sortOrder, const QString& color) {
        // Unlike seedGroup, it always uses userA, sets color and leaves dirty at its default.
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = userA;
        group.name = name;
        group.sortOrder = sortOrder;
        group.createdAt = clock.nowMs();
        group.color = color;
        persistence->real().insertGroup(group);
        return group;
    }

    ClipboardGroup seedGroup(const QString& name, qint64 sortOrder, const QString& userId = userA) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = userId;
        group.name = name;
        group.sortOrder = sortOrder;
        group.createdAt = clock.nowMs();
        // Marked dirty, unlike seedColouredGroup.
        group.dirty = 1;
        persistence->real().insertGroup(group);
        return group;
    }

    // Keeps the order of the input vector, so tests can compare list orders directly.
    static QStringList ids(const std::vector<ClipboardItem>& items) {
        QStringList list;
        for (const auto& item : items) {
            list.append(item.id);
        }
        return list;
    }

    // Waits until no asynchronous read is left running, then runs what they queued.
    bool waitForAsyncReads() {
        // Also waits for the store's own search load, since that search may start reads after
        // others end. Returns false on timeout so tests can assert on it. Events are drained in
        // both cases.
        const bool idle =
            waitFor([&] { return persistence->asyncReadsIdle() && !isLoadingSearch(); });
        drainEvents();
        return idle;
    }

    // Waits until the moves and edits the store writes on its item writer
    // have been written and shown, then runs what they queued.
    bool waitForItemChanges(const ClipboardHistoryStore& s) {
        // Events are drained even on timeout so that queued updates run before the test checks.
        const bool done = waitFor([&] { return !s.isWritingItemChanges(); });
        drainEvents();
        return done;
    }

    // Whether the fixture's store (a fixture with its own store: that one)
    // is reading a search that setFilter() started.
    virtual bool isLoadingSearch() const { return store && store->isLoadingSearch(); }

    // Waits until the search that setFilter() started is shown (or dropped),
    // then runs what it queued.
    bool waitForSearch() {
        // Uses isLoadingSearch(), so a derived fixture's override decides which store is watched.
        const bool done = waitFor([&] { return !isLoadingSearch(); });
        drainEvents();
        return done;
    }

    // setFilter() and, for a search, the wait for its result.
    void setFilterAndWait(ClipboardHistoryStore& s,
                          const ClipboardHistoryStore::ListFilter& filter) {
        s.setFilter(filter);
        // ASSERT_TRUE in a void helper returns only from this helper. The calling test keeps
        // running after the failure is recorded.
        ASSERT_TRUE(waitForSearch()) << "the search load did not finish";
    }

    // A bound for a stuck read, not a speed goal: a loaded two-core runner
    // may take seconds for a few hundred rows.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
        // qWaitFor keeps processing events between polls, so queued resumptions and posted results
        // can make the condition true.
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Runs what is already queued (posted calls, zero-delay timers).
    static void drainEvents() {
        // Three passes also run events posted by handlers from the first two passes.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Declared first, so it is destroyed last, after the store and persistence that use files in
    // it.
    TempDir dir;
    // Time moves only when a test or textItem advances it, so timestamps are predictable.
    ManualClock clock;
    // Any bytes decode to a tiny image; decodes may outlive the test.
    ThumbnailImageCache thumbnails{[](const QByteArray&) -> std::optional<QImage> {
        // The decoder ignores its input and always returns a 1x1 red image. Image items need no
        // decodable bytes.
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }};
    std::shared_ptr<ScriptedPersistence> persistence;
    // Declared last, so it is destroyed first. TearDown also resets it explicitly before draining
    // events.
    std::unique_ptr<ClipboardHistoryStore> store;
};

}  // namespace corvantile::test

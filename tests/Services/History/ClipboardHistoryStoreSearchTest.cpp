// A search filter's first page, and its reloads and recounts, are read on a
// worker: the calling thread returns at once, the end state equals what the
// persistence's synchronous reads give, and a newer filter or an account
// switch drops a search still being read.
#include "Platform/SystemLog.h"
#include "Services/History/ClipboardHistoryStoreTestFixture.h"

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

class ClipboardHistoryStoreSearchTest : public HistoryStoreTest {
protected:
    struct Shown {
        QStringList ids;
        qint64 total = 0;
        qint64 groupTotal = 0;
        bool operator==(const Shown&) const = default;
    };
    static Shown shownBy(const ClipboardHistoryStore& s) {
        return {ids(s.visibleItems()), s.totalFilteredCount(), s.currentGroupTotalCount()};
    }
};

// The synchronous first page of the same filter is the reference.
TEST_F(ClipboardHistoryStoreSearchTest, SearchIsReadOnAWorkerAndEndsAsTheSynchronousPage) {
    const auto custom = seedGroup("工作", 1);
    seedItems(130, temp(), userA, "apple");
    seedItems(20, custom.id, userA, "Apple pie");
    seedItems(5, temp(), userA, "pear");
    seedItems(4, temp(), userB, "apple");
    for (const QString query : {"apple", "APPLE PIE", "pear", "e", "nothing", " apple", ""}) {
        SCOPED_TRACE(query.toStdString());
        auto& s = makeStore();
        s.loadFirstPage();
        const Shown before = shownBy(s);
        const auto version = s.listVersion();
        const auto tick = s.filterSwitchTick();
        SystemLog::Capture log;
        persistence->holdSearches();

        s.setFilter(ListFilter::search(query, userA));

        // Nothing of the search is shown before its load is done.
        EXPECT_TRUE(s.isLoadingSearch());
        EXPECT_EQ(shownBy(s), before);
        EXPECT_EQ(s.listVersion(), version);
        EXPECT_EQ(s.filterSwitchTick(), tick + 1);
        persistence->releaseSearches();
        ASSERT_TRUE(waitForSearch());
        EXPECT_FALSE(s.isLoadingSearch());
        EXPECT_EQ(s.listVersion(), version + 1);
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage fetched"), 1);
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage totalFilteredCount = "), 1);
        // The persistence's synchronous reads, item by item, are the reference.
        ClipboardPersisting& real = persistence->real();
        const Shown reference{ids(real.searchItems(query, userA, 0, 100)),
                              real.searchItemsCount(query, userA), real.countItems(temp(), userA)};
        EXPECT_EQ(shownBy(s), reference);
        EXPECT_LE(reference.ids.size(), 100);
    }
}

// A reload under a search (after a pull, a clean-up, the panel opening) would
// hold the panel for the whole scan: it is read on a worker too, and the list
// shows what it showed until the result is applied.
TEST_F(ClipboardHistoryStoreSearchTest, AReloadUnderASearchIsReadOnAWorker) {
    seedItems(3, temp(), userA, "apple");
    auto& s = makeStore();
    s.loadFirstPage();
    setFilterAndWait(s, ListFilter::search("apple", userA));
    const Shown before = shownBy(s);
    const auto version = s.listVersion();
    seedItems(2, temp(), userA, "apple");  // stored meanwhile, as by a pull
    SystemLog::Capture log;
    persistence->holdSearches();

    // Were the scan made on this thread, the held search would keep it here.
    s.loadFirstPage();

    EXPECT_TRUE(s.isLoadingSearch());
    EXPECT_EQ(shownBy(s), before);
    EXPECT_EQ(s.listVersion(), version);
    persistence->releaseSearches();
    ASSERT_TRUE(waitForSearch());
    EXPECT_EQ(shownBy(s).ids.size(), 5);
    EXPECT_EQ(s.totalFilteredCount(), 5);
    EXPECT_EQ(s.currentGroupTotalCount(), 5);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage totalFilteredCount = 5"), 1);
}

// The recount after a clean-up counts the search on a worker and then cuts
// the list to the count, as the synchronous recount did.
TEST_F(ClipboardHistoryStoreSearchTest, TheRecountAfterACleanUpUnderASearchIsReadOnAWorker) {
    seedItems(5, temp(), userA, "apple");
    auto& s = makeStore();
    s.loadFirstPage();
    setFilterAndWait(s, ListFilter::search("apple", userA));
    ASSERT_EQ(s.visibleItems().size(), 5u);
    // The clean-up removed two of the items shown.
    for (const ClipboardItem& item :
         std::vector(s.visibleItems().end() - 2, s.visibleItems().end()))
        persistence->real().softDeleteItem(item.id, userA);
    const auto version = s.listVersion();
    const int countedHere = persistence->calls("searchItemsCount");
    persistence->holdAsyncReads();

    s.refreshCountsAfterCleanup();

    EXPECT_EQ(persistence->calls("searchItemsCount"), countedHere);
    EXPECT_EQ(s.visibleItems().size(), 5u);
    EXPECT_EQ(s.totalFilteredCount(), 5);
    persistence->releaseAsyncReads();
    ASSERT_TRUE(waitFor([&] { return persistence->asyncReadsIdle(); }));
    drainEvents();
    EXPECT_EQ(s.visibleItems().size(), 3u);
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_EQ(s.currentGroupTotalCount(), 3);
    EXPECT_EQ(s.listVersion(), version + 1);
}

TEST_F(ClipboardHistoryStoreSearchTest, ANewerFilterSupersedesARunningSearch) {
    seedItems(150, temp(), userA, "apple");
    seedItems(3, temp(), userA, "pear");
    struct Case {
        const char* name;
        ListFilter newer;
        qint64 total;
    };
    const Case cases[] = {
        {"search after search", ListFilter::search("pear", userA), 3},
        {"group after search", ListFilter::group(temp()), 153},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        s.loadFirstPage();
        const int started = persistence->searchesStarted();
        persistence->holdSearches();
        s.setFilter(ListFilter::search("apple", userA));
        ASSERT_TRUE(waitFor([&] { return persistence->searchesStarted() == started + 1; }));
        // The list still belongs to the group: no tail of the search joins it.
        s.notifyCardAppeared(99);
        EXPECT_FALSE(s.isExpandingTail());

        s.setFilter(c.newer);
        persistence->releaseSearches();
        ASSERT_TRUE(waitFor(
            [&] { return persistence->searchesFinished() == persistence->searchesStarted(); }));
        ASSERT_TRUE(waitForSearch());

        EXPECT_EQ(s.currentFilter(), c.newer);
        EXPECT_EQ(s.totalFilteredCount(), c.total);
        EXPECT_EQ(s.visibleItems().size(), size_t(std::min<qint64>(c.total, 100)));
    }
}

TEST_F(ClipboardHistoryStoreSearchTest, AnAccountSwitchDropsARunningSearch) {
    seedItems(5, temp(), userA, "apple");
    seedItems(2, temp(), userB, "pear");
    auto& s = makeStore();
    s.loadFirstPage();
    persistence->holdSearches();
    s.setFilter(ListFilter::search("apple", userA));
    ASSERT_TRUE(waitFor([&] { return persistence->searchesStarted() == 1; }));

    s.updateUserId(userB);
    EXPECT_FALSE(s.isLoadingSearch());
    const auto version = s.listVersion();
    persistence->releaseSearches();
    ASSERT_TRUE(waitFor([&] { return persistence->searchesFinished() == 1; }));
    drainEvents();

    EXPECT_EQ(s.currentFilter(), ListFilter::group(temp()));
    EXPECT_EQ(s.visibleItems().size(), 2u);
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.listVersion(), version);
}

TEST_F(ClipboardHistoryStoreSearchTest, AFailedSearchLoadEmptiesTheList) {
    seedItems(5, temp(), userA, "apple");
    auto& s = makeStore();
    s.loadFirstPage();
    const auto version = s.listVersion();
    persistence->fail("searchItemsCount");
    SystemLog::Capture log;

    setFilterAndWait(s, ListFilter::search("apple", userA));

    persistence->heal("searchItemsCount");
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.totalFilteredCount(), 0);
    // The group's count, which the file still gives.
    EXPECT_EQ(s.currentGroupTotalCount(), 5);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage failed — SQLite error"), 1);
}

}  // namespace
}  // namespace corvantile::test

// A search filter's first page is read on a worker: the calling thread
// returns at once, the end state equals that of the synchronous first page,
// and a newer filter or an account switch drops a search still being read.
#include "Platform/SystemLog.h"
#include "Stores/ClipboardHistoryStoreTestFixture.h"

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

// Compares what the list shows after a worker load with what a synchronous load of the same filter
// shows.
class ClipboardHistoryStoreSearchTest : public HistoryStoreTest {
protected:
    // The visible ids and both counts, compared as one value so that "nothing changed" and "same
    // as synchronous" are single checks.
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
    // The queries cover a case change, a phrase, a one-letter match, no match, a leading space and
    // the empty string; userA's 150 apple rows exceed the 100-row page, and userB's rows share the
    // same words.
    for (const QString query : {"apple", "APPLE PIE", "pear", "e", "nothing", " apple", ""}) {
        SCOPED_TRACE(query.toStdString());
        // A fresh store for each query, so one query's loaded state cannot carry over into the
        // next.
        auto& s = makeStore();
        s.loadFirstPage();
        const Shown before = shownBy(s);
        const auto version = s.listVersion();
        const auto tick = s.filterSwitchTick();
        SystemLog::Capture log;
        // Held searches keep the worker's read from finishing, so the state between setFilter and
        // the end of the load can be checked.
        persistence->holdSearches();

        s.setFilter(ListFilter::search(query, userA));

        // Nothing of the search is shown before its load is done.
        EXPECT_TRUE(s.isLoadingSearch());
        EXPECT_EQ(shownBy(s), before);
        EXPECT_EQ(s.listVersion(), version);
        // The switch tick advances at once, while listVersion waits for the load.
        EXPECT_EQ(s.filterSwitchTick(), tick + 1);
        persistence->releaseSearches();
        // ASSERT, because every later check reads the loaded state.
        ASSERT_TRUE(waitForSearch());
        EXPECT_FALSE(s.isLoadingSearch());
        EXPECT_EQ(s.listVersion(), version + 1);
        // Each log line is counted exactly once: the worker's load logs as one synchronous first
        // page does.
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage fetched"), 1);
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage totalFilteredCount = "), 1);
        const Shown loaded = shownBy(s);

        // Reloading the same filter on the calling thread gives the reference that the worker's
        // result must equal.
        s.loadFirstPage();
        EXPECT_EQ(loaded, shownBy(s));
        EXPECT_LE(loaded.ids.size(), 100);
    }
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
        // Waiting until the read has started means the newer filter meets a search in flight, not
        // one still queued.
        ASSERT_TRUE(waitFor([&] { return persistence->searchesStarted() == started + 1; }));
        // The list still belongs to the group: no tail of the search joins it.
        s.notifyCardAppeared(99);
        EXPECT_FALSE(s.isExpandingTail());

        s.setFilter(c.newer);
        persistence->releaseSearches();
        // Every started search has finished, so the superseded result has had its chance to land
        // before the checks.
        ASSERT_TRUE(waitFor(
            [&] { return persistence->searchesFinished() == persistence->searchesStarted(); }));
        ASSERT_TRUE(waitForSearch());

        EXPECT_EQ(s.currentFilter(), c.newer);
        EXPECT_EQ(s.totalFilteredCount(), c.total);
        // Search "pear" gives 3 rows; the temporary group holds 150 + 3 = 153, so its page is
        // capped at 100.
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

    // Switching to userB clears the loading flag at once, before the held read ends.
    s.updateUserId(userB);
    EXPECT_FALSE(s.isLoadingSearch());
    // Read after the switch, so the dropped search's late result must not bump it.
    const auto version = s.listVersion();
    persistence->releaseSearches();
    ASSERT_TRUE(waitFor([&] { return persistence->searchesFinished() == 1; }));
    // Delivers whatever the finished worker posted back, so a late result would already show.
    drainEvents();

    // The store is back on the temporary group, showing userB's 2 pear rows, not userA's 5 apple
    // rows.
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

    // Healed before the checks, which read only the store's state and not persistence.
    persistence->heal("searchItemsCount");
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.currentGroupTotalCount(), 0);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage failed — SQLite error"), 1);
}

}  // namespace
}  // namespace corvantile::test

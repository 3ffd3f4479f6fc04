// State, filter, first page, tail paging and counts of the history store.
#include "ClipboardHistoryStoreTestFixture.h"

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

// Filters are equal only when their kind and all their text match: group "q" and search "q" differ
// even though the text is the same. On failure, the group id and query of the left filter are
// printed.
TEST(ClipboardHistoryStoreListFilterTest, EqualityComparesCaseAndEveryText) {
    struct Case {
        ListFilter a;
        ListFilter b;
        bool equal;
    };
    const Case cases[] = {
        {ListFilter::group("g1"), ListFilter::group("g1"), true},
        {ListFilter::group("g1"), ListFilter::group("g2"), false},
        {ListFilter::group("q"), ListFilter::search("q", ""), false},
        {ListFilter::search("q", "u1"), ListFilter::search("q", "u1"), true},
        {ListFilter::search("q", "u1"), ListFilter::search("q", "u2"), false},
        {ListFilter::search("q", "u1"), ListFilter::search("r", "u1"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.groupId().toStdString() << c.a.query().toStdString();
    }
}

class ClipboardHistoryStoreTest : public HistoryStoreTest {};

// A store made for a signed-in user has the temporary group as its one group and as its current
// filter, but reads no page until asked. It calls fetchItems zero times, and listVersion stays 0.
TEST_F(ClipboardHistoryStoreTest, SignedInStoreEnsuresTemporaryGroupAndLoadsNoPage) {
    auto& s = makeStore(userA);
    ASSERT_EQ(s.groups().size(), 1u);
    EXPECT_EQ(s.groups()[0].id, temp());
    EXPECT_EQ(s.currentGroupId(), temp());
    EXPECT_EQ(s.currentFilter(), ListFilter::group(temp()));
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.listVersion(), 0u);
    EXPECT_EQ(persistence->calls("fetchItems"), 0);
}

// With an empty user id, the store still reads the groups once but does not create the temporary
// group, so the group list stays empty.
TEST_F(ClipboardHistoryStoreTest, SignedOutStoreCreatesNoTemporaryGroupButLoadsGroups) {
    auto& s = makeStore(QString());
    EXPECT_EQ(persistence->calls("ensureSystemTemporaryGroup"), 0);
    EXPECT_EQ(persistence->calls("fetchAllGroups"), 1);
    EXPECT_TRUE(s.groups().empty());
}

// With 250 items stored, the first page holds the 100 newest. Its front is the last item seeded,
// while both counts report all 250. Each of the three signals fires exactly once. The page is also
// cached under the temporary group with the same ids and total.
TEST_F(ClipboardHistoryStoreTest, FirstPageShowsHundredNewestWithCountsAndOneNoticeEach) {
    const auto seeded = seedItems(250);
    auto& s = makeStore();
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);
    QSignalSpy version(&s, &ClipboardHistoryStore::listVersionChanged);
    QSignalSpy total(&s, &ClipboardHistoryStore::totalFilteredCountChanged);

    s.loadFirstPage();

    ASSERT_EQ(s.visibleItems().size(), 100u);
    EXPECT_EQ(s.visibleItems().front().id, seeded.back().id);
    EXPECT_EQ(s.totalFilteredCount(), 250);
    EXPECT_EQ(s.currentGroupTotalCount(), 250);
    EXPECT_EQ(s.listVersion(), 1u);
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(version.count(), 1);
    EXPECT_EQ(total.count(), 1);
    ASSERT_TRUE(s.groupPageCache().contains(temp()));
    EXPECT_EQ(s.groupPageCache()[temp()].totalCount, 250);
    EXPECT_EQ(ids(s.groupPageCache()[temp()].items), ids(s.visibleItems()));
}

// A failed first page empties the list; the group's count stays what the
// file holds (a count needs no key), and is unknown only when the count
// itself fails.
TEST_F(ClipboardHistoryStoreTest, FailedFirstPageLeavesEmptyListAndTheCountTheFileHolds) {
    // operation is the persistence call made to fail, search says whether the list is under a
    // search filter, and countKnown is whether the group count should survive the failure.
    struct Case {
        const char* operation;
        bool search;
        bool countKnown;
    };
    const Case cases[] = {{"fetchItems", false, true},
                          {"countItems", false, false},
                          {"searchItems", true, true},
                          {"searchItemsCount", true, true},
                          // The search's group count fails; the count read after it does not.
                          {"countItems", true, true}};
    seedItems(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto& s = makeStore();
        if (c.search) {
            setFilterAndWait(s, ListFilter::search("item", userA));
        } else {
            s.loadFirstPage();
        }
        // The page must be fully shown before the fault is set, so that the emptying below comes
        // from the failed reload.
        ASSERT_EQ(s.visibleItems().size(), 5u);
        // Emptying the list after a failure counts as exactly one list change, so the version
        // moves by one.
        const auto versionBefore = s.listVersion();
        persistence->fail(c.operation);
        SystemLog::Capture log;

        s.loadFirstPage();
        // A search's page is read on a worker.
        if (c.search) {
            ASSERT_TRUE(waitForSearch());
        }

        // The fault is healed before the checks, so the next case's makeStore and first page read
        // normally.
        persistence->heal(c.operation);
        EXPECT_TRUE(s.visibleItems().empty());
        EXPECT_EQ(s.totalFilteredCount(), 0);
        EXPECT_EQ(s.currentGroupTotalCountKnown(), c.countKnown);
        // An unknown group count reads as 0; a known one is the 5 items seeded.
        EXPECT_EQ(s.currentGroupTotalCount(), c.countKnown ? 5 : 0);
        EXPECT_EQ(s.listVersion(), versionBefore + 1);
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPage failed — SQLite error"), 1);
    }
}

// A failed group read empties the group list and logs why. A failed ensure of the temporary group
// only logs and leaves listVersion alone.
TEST_F(ClipboardHistoryStoreTest, FailedGroupLoadEmptiesGroupsAndFailedEnsureChangesNothing) {
    auto& s = makeStore();
    ASSERT_FALSE(s.groups().empty());
    SystemLog::Capture log;
    persistence->fail("fetchAllGroups");
    s.loadGroups();
    EXPECT_TRUE(s.groups().empty());
    EXPECT_TRUE(log.contains("ClipboardHistoryStore: loadGroups failed — SQLite error"));

    persistence->fail("ensureSystemTemporaryGroup");
    const auto version = s.listVersion();
    s.ensureSystemTemporaryGroupIfNeeded();
    EXPECT_TRUE(
        log.contains("ClipboardHistoryStore: ensureSystemTemporaryGroup failed — SQLite error"));
    EXPECT_EQ(s.listVersion(), version);
}

// --- setFilter ---------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreTest, SameFilterWithItemsShownDoesNothing) {
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    const int reads = persistence->calls("fetchItems");
    QSignalSpy version(&s, &ClipboardHistoryStore::listVersionChanged);
    QSignalSpy filterTick(&s, &ClipboardHistoryStore::filterSwitched);

    // The filter already in force, with items on show, triggers no read, no version bump and no
    // filterSwitched.
    s.setFilter(ListFilter::group(temp()));

    EXPECT_EQ(persistence->calls("fetchItems"), reads);
    EXPECT_EQ(version.count(), 0);
    EXPECT_EQ(filterTick.count(), 0);
}

// The store is made before the items exist. Setting its own filter again over the empty list still
// reloads and shows 3, but filterSwitchTick stays 0 because the filter did not change.
TEST_F(ClipboardHistoryStoreTest, SameFilterOverEmptyListReloadsWithoutFilterTick) {
    auto& s = makeStore();
    seedItems(3);

    s.setFilter(ListFilter::group(temp()));

    EXPECT_EQ(s.visibleItems().size(), 3u);
    EXPECT_EQ(s.filterSwitchTick(), 0u);
    EXPECT_EQ(s.listVersion(), 1u);
}

TEST_F(ClipboardHistoryStoreTest, FilterChangesInvolvingSearchReloadWithoutAnimation) {
    const auto custom = seedGroup("工作", 1);
    seedItems(4, temp(), userA, "apple");
    seedItems(2, custom.id, userA, "apple");
    seedItems(3, temp(), userA, "pear");
    struct Case {
        const char* name;
        ListFilter from;
        ListFilter to;
        bool suppresses;
        size_t shown;
    };
    // Expected counts: a search for apple spans groups, so 4 temporary plus 2 custom gives 6. Back
    // to the temporary group shows 4 apple plus 3 pear, which is 7. The pear search finds 3, and
    // the custom group holds its 2 apple items. Only changes that involve a search suppress
    // animation.
    const Case cases[] = {
        {"group to search", ListFilter::group(temp()), ListFilter::search("apple", userA), true, 6},
        {"search to group", ListFilter::search("apple", userA), ListFilter::group(temp()), true, 7},
        {"search to search", ListFilter::search("apple", userA), ListFilter::search("pear", userA),
         true, 3},
        {"group to group", ListFilter::group(temp()), ListFilter::group(custom.id), false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        setFilterAndWait(s, c.from);
        const auto tick = s.filterSwitchTick();
        QSignalSpy suppress(&s,
                            &ClipboardHistoryStore::suppressListAnimationsForSearchFilterChanged);
        std::optional<bool> suppressedDuringReload;
        std::optional<ClipboardHistoryStore::ListAnimation::Kind> animationDuringReload;
        // The lambda records the suppression flag and animation kind at the moment the visible
        // list changes, that is, during the reload itself rather than after it.
        const auto connection =
            QObject::connect(&s, &ClipboardHistoryStore::visibleItemsChanged, [&] {
                suppressedDuringReload = s.suppressListAnimationsForSearchFilter();
                animationDuringReload = s.listAnimation().kind;
            });

        s.setFilter(c.to);
        // A search is shown once its load is done.
        ASSERT_TRUE(waitFor([&] { return !s.isLoadingSearch(); }));

        QObject::disconnect(connection);
        EXPECT_EQ(s.filterSwitchTick(), tick + 1);
        EXPECT_EQ(s.visibleItems().size(), c.shown);
        EXPECT_EQ(suppressedDuringReload, c.suppresses);
        EXPECT_EQ(animationDuringReload == ClipboardHistoryStore::ListAnimation::Kind::disabled,
                  c.suppresses);
        // Once queued events run, suppression is switched off again. Its changed signal thus fires
        // twice for a suppressing case (on, then off) and never otherwise.
        QCoreApplication::processEvents();
        EXPECT_FALSE(s.suppressListAnimationsForSearchFilter());
        EXPECT_EQ(suppress.count(), c.suppresses ? 2 : 0);
    }
}

// A case-insensitive search counts matches in every group (5 + 3 = 8). The group count and current
// group stay with the temporary group's 5.
TEST_F(ClipboardHistoryStoreTest, SearchCountsMatchesWhileGroupCountStaysWithSelectedGroup) {
    const auto custom = seedGroup("工作", 1);
    seedItems(5, temp(), userA, "apple");
    seedItems(3, custom.id, userA, "apple");
    auto& s = makeStore();

    setFilterAndWait(s, ListFilter::search("APPLE", userA));

    EXPECT_EQ(s.totalFilteredCount(), 8);
    EXPECT_EQ(s.currentGroupTotalCount(), 5);
    EXPECT_EQ(s.currentGroupId(), temp());
}

// --- Tail paging --------------------------------------------------------------------------

class ClipboardHistoryStoreTailTest : public HistoryStoreTest {
protected:
    // Seeds the given number of items (none when 0), gives the store a fresh LoaderControl for its
    // tail loads, and loads the first page.
    ClipboardHistoryStore& makePagedStore(int seeded = 250) {
        if (seeded > 0) {
            seedItems(seeded);
        }
        loader = std::make_shared<LoaderControl>();
        auto& s = makeStore(userA, loaderFor(loader));
        s.loadFirstPage();
        return s;
    }

    // Held tail loads are released before the base teardown, so none is still waiting when the
    // store is torn down.
    void TearDown() override {
        if (loader) {
            loader->releaseAll();
        }
        HistoryStoreTest::TearDown();
    }

    // Waits until `count` tail loads have ended and the store has taken
    // their results on the main thread.
    bool waitForTailPages(int count) {
        // Queued results are drained even when the wait timed out, and the wait's outcome is
        // returned.
        const bool ended = waitFor([&] { return loader->finished >= count; });
        drainEvents();
        return ended;
    }

    // The test and the store's tail loader share this object. Through it the test holds, releases,
    // fails or replaces pages, and reads the calls made.
    std::shared_ptr<LoaderControl> loader;
};

TEST_F(ClipboardHistoryStoreTailTest, OnlyCardsNearTheEndStartATailLoad) {
    seedItems(250);
    struct Case {
        qint64 index;
        size_t loads;
    };
    // With 100 cards shown, indexes 59 and 99 start a load at offset 100 with limit 100. Indexes
    // 58, 100, -1 and 0 start none.
    const Case cases[] = {{59, 1}, {58, 0}, {-1, 0}, {100, 0}, {99, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        loader = std::make_shared<LoaderControl>();
        // Holding the load keeps it on its way, so the notify at 99 below must not start a second
        // one.
        loader->hold = true;
        auto& s = makeStore(userA, loaderFor(loader));
        s.loadFirstPage();
        ASSERT_EQ(s.visibleItems().size(), 100u);

        s.notifyCardAppeared(c.index);

        EXPECT_EQ(loader->calls.size(), c.loads);
        if (c.loads == 1) {
            EXPECT_EQ(loader->calls[0].offset, 100);
            EXPECT_EQ(loader->calls[0].limit, 100);
        }
        // The last card starts a load unless one is already on its way.
        s.notifyCardAppeared(99);
        // Whichever case ran, exactly one load exists now: either the one the case started, or the
        // first one started by card 99.
        EXPECT_EQ(loader->calls.size(), 1u);
        loader->releaseAll();
    }
}

// All 100 stored items are already shown, so no card starts a tail load.
TEST_F(ClipboardHistoryStoreTailTest, FullyLoadedListNeverLoadsMore) {
    auto& s = makePagedStore(100);
    for (qint64 index = 0; index < 100; ++index) {
        s.notifyCardAppeared(index);
    }
    EXPECT_TRUE(loader->calls.empty());
}

// Three near-end cards while the load is held make one call. Its page is appended in one step: 200
// items, one version bump, one items signal. Then card 160 of 200 loads from offset 200, reaching
// 250 with no id repeated.
TEST_F(ClipboardHistoryStoreTailTest, OneTailPageAtATimeThenAppendedInOneStep) {
    auto& s = makePagedStore();
    loader->hold = true;
    s.notifyCardAppeared(59);
    s.notifyCardAppeared(80);
    s.notifyCardAppeared(99);
    ASSERT_EQ(loader->calls.size(), 1u);
    const auto version = s.listVersion();
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);

    loader->release(0);
    ASSERT_TRUE(waitForTailPages(1));

    EXPECT_EQ(s.visibleItems().size(), 200u);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(items.count(), 1);

    loader->hold = false;
    s.notifyCardAppeared(160);
    ASSERT_TRUE(waitFor([&] { return s.visibleItems().size() == 250u; }));
    EXPECT_EQ(loader->calls.back().offset, 200);
    QStringList shown = ids(s.visibleItems());
    shown.removeDuplicates();
    EXPECT_EQ(shown.size(), 250);
}

// The tail read at offset 100 finds 140 rows and returns 40, fewer than the limit of 100. That
// short page makes the store recount, so both totals become 140 rather than the 137 counted at the
// first page.
TEST_F(ClipboardHistoryStoreTailTest, ShortTailPageIsAppendedAndRecounted) {
    auto& s = makePagedStore(137);
    const auto version = s.listVersion();
    seedItems(3);  // only the recount after the short page can see these

    s.notifyCardAppeared(99);
    ASSERT_TRUE(waitForTailPages(1));

    EXPECT_EQ(s.visibleItems().size(), 140u);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(s.totalFilteredCount(), 140);
    EXPECT_EQ(s.currentGroupTotalCount(), 140);
}

// A forced empty page leaves the list and version untouched, yet still triggers a recount that
// sees 150 + 5 = 155.
TEST_F(ClipboardHistoryStoreTailTest, EmptyTailPageAppendsNothingAndRecounts) {
    auto& s = makePagedStore(150);
    loader->answer = std::vector<ClipboardItem>{};
    const auto version = s.listVersion();
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);
    seedItems(5);

    s.notifyCardAppeared(99);
    ASSERT_TRUE(waitForTailPages(1));

    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_EQ(s.totalFilteredCount(), 155);
}

// A copy added while the load is held puts 101 cards on show. The page meant for the 100-card list
// is dropped, and the next load starts at offset 101.
TEST_F(ClipboardHistoryStoreTailTest, PageIsDroppedWhenTheListChangedMeanwhile) {
    auto& s = makePagedStore();
    loader->hold = true;
    s.notifyCardAppeared(99);
    awaitTask(s.addInternal(textItem("a fresh copy")));
    ASSERT_EQ(s.visibleItems().size(), 101u);
    const auto version = s.listVersion();

    loader->release(0);
    ASSERT_TRUE(waitForTailPages(1));

    EXPECT_EQ(s.visibleItems().size(), 101u);
    EXPECT_EQ(s.listVersion(), version);
    loader->hold = false;
    s.notifyCardAppeared(100);
    ASSERT_EQ(loader->calls.size(), 2u);
    EXPECT_EQ(loader->calls[1].offset, 101);
}

// The group's held load and the search's own load both pend. When the old page arrives it is
// dropped and leaves the search's load marked in flight. Only release(1) appends, giving 200.
TEST_F(ClipboardHistoryStoreTailTest, PageOfAnOldFilterLeavesTheNewTailLoadAlone) {
    auto& s = makePagedStore();
    loader->hold = true;
    s.notifyCardAppeared(99);
    setFilterAndWait(s, ListFilter::search("item", userA));
    ASSERT_EQ(s.visibleItems().size(), 100u);
    // The new filter's list starts its own tail load at once.
    s.notifyCardAppeared(99);
    ASSERT_EQ(loader->calls.size(), 2u);
    const auto version = s.listVersion();

    loader->release(0);
    ASSERT_TRUE(waitFor([&] { return loader->finished == 1; }));
    drainEvents();

    EXPECT_EQ(s.visibleItems().size(), 100u);
    EXPECT_EQ(s.listVersion(), version);
    // The old page did not end the new load: no card starts a third one.
    s.notifyCardAppeared(99);
    EXPECT_EQ(loader->calls.size(), 2u);

    loader->release(1);
    ASSERT_TRUE(waitForTailPages(2));
    EXPECT_EQ(s.visibleItems().size(), 200u);
}

// Switching to userB while userA's page is held makes the store drop that page on arrival. The
// second half checks that a reset plus reload also invalidates a pending page, even when user,
// filter and loaded count match.
TEST_F(ClipboardHistoryStoreTailTest, PageOfAnotherAccountOrGenerationIsDropped) {
    seedItems(250, temp(), userB, "b-item");
    auto& s = makePagedStore();
    loader->hold = true;
    s.notifyCardAppeared(99);
    s.updateUserId(userB);
    ASSERT_EQ(s.visibleItems().size(), 100u);
    const QStringList shownForB = ids(s.visibleItems());

    loader->release(0);
    ASSERT_TRUE(waitFor([&] { return loader->finished == 1; }));
    drainEvents();

    EXPECT_EQ(ids(s.visibleItems()), shownForB);

    // Same user, filter and loaded count after a reset: still another generation.
    s.notifyCardAppeared(99);
    ASSERT_EQ(loader->calls.size(), 2u);
    s.resetUIStateForAccountSwitch();
    s.loadFirstPage();
    ASSERT_EQ(s.visibleItems().size(), 100u);
    loader->release(1);
    ASSERT_TRUE(waitFor([&] { return loader->finished == 2; }));
    drainEvents();
    EXPECT_EQ(s.visibleItems().size(), 100u);
}

// A failed tail load for the current list is logged once and leaves the 100 cards. A failed load
// whose filter was replaced meanwhile is not logged.
TEST_F(ClipboardHistoryStoreTailTest, FailedTailIsLoggedOnlyWhileStillCurrent) {
    auto& s = makePagedStore();
    loader->fail = true;
    {
        SystemLog::Capture log;
        s.notifyCardAppeared(99);
        ASSERT_TRUE(waitForTailPages(1));
        EXPECT_EQ(log.count("ClipboardHistoryStore: expandTail failed — SQLite error"), 1);
        EXPECT_EQ(s.visibleItems().size(), 100u);
    }
    {
        SystemLog::Capture log;
        loader->hold = true;
        s.notifyCardAppeared(99);
        setFilterAndWait(s, ListFilter::search("item", userA));
        loader->releaseAll();
        ASSERT_TRUE(waitFor([&] { return loader->finished == 2; }));
        EXPECT_EQ(log.count("expandTail failed"), 0);
    }
}

// --- Recount ------------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreTest, RecountCutsTheListOnlyWhenItShrank) {
    // Growth to 110 updates both counts but does not touch the list or version. Cutting the stored
    // items to 40 makes the recount shrink the list to 40 and bump the version once.
    seedItems(100);
    auto& s = makeStore();
    s.loadFirstPage();
    const auto version = s.listVersion();

    seedItems(10);
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);
    s.refreshCountsAfterCleanup();
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_EQ(s.totalFilteredCount(), 110);
    EXPECT_EQ(s.currentGroupTotalCount(), 110);

    persistence->real().enforceLimit(temp(), userA, 40);
    s.refreshCountsAfterCleanup();
    EXPECT_EQ(s.visibleItems().size(), 40u);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(s.totalFilteredCount(), 40);
}

// When the count fails, none of the three signals fire, the total stays 3, and the failure is
// logged.
TEST_F(ClipboardHistoryStoreTest, FailedRecountChangesNothing) {
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);
    QSignalSpy total(&s, &ClipboardHistoryStore::totalFilteredCountChanged);
    QSignalSpy groupTotal(&s, &ClipboardHistoryStore::currentGroupTotalCountChanged);
    SystemLog::Capture log;
    persistence->fail("countItems");

    s.refreshCountsAfterCleanup();

    EXPECT_EQ(items.count() + total.count() + groupTotal.count(), 0);
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_TRUE(
        log.contains("ClipboardHistoryStore: refreshCountsAfterCleanup failed — SQLite error"));
}

}  // namespace
}  // namespace corvantile::test

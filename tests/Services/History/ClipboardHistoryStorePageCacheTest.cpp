// Group page cache, preloading of neighbouring tabs and group switching.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Services/ControlledDecodes.h"
#include "Services/DecodeGate.h"

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

// Tests the per-group page cache of ClipboardHistoryStore: which tabs count as neighbours,
// preloading their first pages, switching groups instantly from the cache while a silent reload
// follows, dropping stale preloads, editing cached pages in place, and cancelling thumbnail
// warm-ups. The fixture builds tab lists with the temporary group first and seeded custom groups
// after it, and reads the cache keys as a set. Many tests hold the persistence double's async
// reads and release them later, so they can check the store between a switch and the arrival of
// its reload.
class ClipboardHistoryStorePageCacheTest : public HistoryStoreTest {
protected:
    // Tabs: the temporary group first, then custom groups named as given.
    QStringList makeTabs(const QStringList& names) {
        // The temporary group always sits at index 0, and custom groups get order i + 1, so the
        // returned list matches the store's tab order.
        QStringList tabIds{temp()};
        for (qsizetype i = 0; i < names.size(); ++i) {
            tabIds.append(seedGroup(names[i], i + 1).id);
        }
        return tabIds;
    }

    // An ASSERT in a void helper returns only from this helper, so the calling test keeps running
    // after a timeout here.
    void waitForPreloads() { ASSERT_TRUE(waitForAsyncReads()); }

    // The keys are compared as a set because the cache's key order plays no part in these tests.
    static QSet<QString> cachedIds(const ClipboardHistoryStore& s) {
        const auto keys = s.groupPageCache().keys();
        return QSet<QString>(keys.begin(), keys.end());
    }
};

TEST_F(ClipboardHistoryStorePageCacheTest, NeighboursFollowTabOrderAndWrapAround) {
    const auto tabs = makeTabs({"A", "B"});  // temp, A, B
    auto& s = makeStore();
    const QString &t = tabs[0], &a = tabs[1], &b = tabs[2];
    struct Case {
        QString around;
        bool wraps;
        QStringList expected;
    };
    // Neighbours are listed as previous, then next. With wrap-around, t's previous tab is b (the
    // last tab), so the list is {b, a}. Without wrap-around, the first tab t and the last tab b
    // each keep only their single inner neighbour a. An id that is not a tab has no neighbours.
    const Case cases[] = {
        {t, true, {b, a}}, {b, true, {a, t}},  {a, true, {t, b}},     {t, false, {a}},
        {b, false, {a}},   {a, false, {t, b}}, {"unknown", true, {}},
    };
    for (const auto& c : cases) {
        s.setGroupSwitchWrapsAround(c.wraps);
        EXPECT_EQ(s.adjacentGroupIds(c.around), c.expected)
            << c.around.toStdString() << " wraps=" << c.wraps;
    }
}

// One tab has no neighbour even with wrap-around. With two tabs, previous and next are the same
// tab, and it appears only once.
TEST_F(ClipboardHistoryStorePageCacheTest, TwoTabsListTheOtherOnceAndOneTabHasNoNeighbours) {
    auto& single = makeStore();
    single.setGroupSwitchWrapsAround(true);
    EXPECT_TRUE(single.adjacentGroupIds(temp()).isEmpty());

    const auto tabs = makeTabs({"A"});
    auto& s = makeStore();
    s.setGroupSwitchWrapsAround(true);
    EXPECT_EQ(s.adjacentGroupIds(tabs[0]), QStringList{tabs[1]});
    EXPECT_EQ(s.adjacentGroupIds(tabs[1]), QStringList{tabs[0]});
}

TEST_F(ClipboardHistoryStorePageCacheTest, FirstPagePreloadsEachNeighbourOnce) {
    const auto tabs = makeTabs({"A", "B"});
    seedItems(3, tabs[0]);
    seedItems(4, tabs[2]);
    auto& s = makeStore();
    s.switchGroup(tabs[1]);
    waitForPreloads();

    // A is shown between temp and B, so exactly two fetches run, one per neighbour. The cache then
    // holds all three tabs, the shown one included.
    EXPECT_EQ(persistence->calls("fetchItemsAsync"), 2);
    EXPECT_EQ(cachedIds(s), QSet<QString>(tabs.begin(), tabs.end()));
    EXPECT_EQ(s.groupPageCache()[tabs[2]].totalCount, 4);

    s.loadFirstPage();
    waitForPreloads();
    // Loading the first page again starts no new fetch, because both neighbours are already
    // cached.
    EXPECT_EQ(persistence->calls("fetchItemsAsync"), 2);
}

TEST_F(ClipboardHistoryStorePageCacheTest, SwitchShowsTheCachedPageAtOnceAndKeepsThreePages) {
    const auto tabs = makeTabs({"A", "B", "C"});  // temp, A, B, C; no wrap-around
    const auto aItems = seedItems(2, tabs[1], userA, "a");
    const auto bItems = seedItems(3, tabs[2], userA, "b");
    seedItems(4, tabs[3], userA, "c");
    auto& s = makeStore();
    s.switchGroup(tabs[1]);
    waitForPreloads();
    // With temp, A, B, C and no wrap-around, showing A caches A and its neighbours temp and B.
    ASSERT_EQ(cachedIds(s), (QSet<QString>{tabs[0], tabs[1], tabs[2]}));
    const auto groupTick = s.groupSwitchTick();
    const auto filterTick = s.filterSwitchTick();
    const auto version = s.listVersion();
    // Reads are held, so everything checked right after the switch must come from B's cached page
    // and not from a new read.
    persistence->holdAsyncReads();

    s.switchGroupAsync(tabs[2]);

    EXPECT_EQ(s.currentGroupId(), tabs[2]);
    EXPECT_EQ(s.currentFilter(), ListFilter::group(tabs[2]));
    // Pages list the newest item first, so B's seeded items appear in reverse order.
    EXPECT_EQ(ids(s.visibleItems()), ids({bItems.rbegin(), bItems.rend()}));
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_EQ(s.currentGroupTotalCount(), 3);
    EXPECT_EQ(s.groupSwitchTick(), groupTick + 1);
    EXPECT_EQ(s.filterSwitchTick(), filterTick + 1);
    // One switch moves each tick by one. listVersion also moves by one, because the shown ids
    // changed from A's items to B's.
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_FALSE(persistence->asyncReadsIdle()) << "the silent reload is on its way";

    persistence->releaseAsyncReads();
    // Once the reads run, B is shown with neighbours A and C. temp is dropped, so the cache keeps
    // three pages.
    ASSERT_TRUE(waitFor([&] { return cachedIds(s) == QSet<QString>{tabs[1], tabs[2], tabs[3]}; }));
    waitForPreloads();
    EXPECT_EQ(cachedIds(s), (QSet<QString>{tabs[1], tabs[2], tabs[3]}));
    EXPECT_EQ(s.groupPageCache()[tabs[3]].totalCount, 4);
    // The silent reload brought back the same ids as the cached page, so listVersion did not move
    // a second time.
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(ids(s.groupPageCache()[tabs[1]].items), ids({aItems.rbegin(), aItems.rend()}));
}

TEST_F(ClipboardHistoryStorePageCacheTest, SwitchToTheCurrentGroupDoesNothing) {
    auto& s = makeStore();
    s.loadFirstPage();
    QSignalSpy groupTick(&s, &ClipboardHistoryStore::groupSwitched);
    QSignalSpy filterTick(&s, &ClipboardHistoryStore::filterSwitched);
    const int reads = persistence->calls("fetchItems");
    // Both the async and the sync switch to the group already shown must emit no signal, start no
    // reload and do no read.
    s.switchGroupAsync(temp());
    s.switchGroup(temp());
    EXPECT_EQ(groupTick.count() + filterTick.count(), 0);
    EXPECT_TRUE(persistence->asyncReadsIdle()) << "no reload started";
    EXPECT_EQ(persistence->calls("fetchItems"), reads);
}

TEST_F(ClipboardHistoryStorePageCacheTest, ListVersionMovesOnlyWhenTheShownIdsChange) {
    const auto tabs = makeTabs({"A", "B"});  // A and B stay empty
    auto& s = makeStore();
    s.switchGroup(tabs[1]);
    waitForPreloads();
    const auto version = s.listVersion();

    // A and B are both empty, so the shown ids do not change. listVersion stays the same at the
    // switch and after the reload.
    s.switchGroupAsync(tabs[2]);  // empty page to empty page
    EXPECT_EQ(s.listVersion(), version);
    ASSERT_TRUE(waitForAsyncReads());
    EXPECT_EQ(s.listVersion(), version);
}

TEST_F(ClipboardHistoryStorePageCacheTest, UncachedGroupShowsEmptyUntilTheSilentReloadArrives) {
    const auto tabs = makeTabs({"A", "B", "C"});
    const auto cItems = seedItems(2, tabs[3]);
    auto& s = makeStore();
    s.loadFirstPage();
    waitForPreloads();
    // C is two tabs from temp and there is no wrap-around, so it was never preloaded.
    ASSERT_FALSE(s.groupPageCache().contains(tabs[3]));
    persistence->holdAsyncReads();

    s.switchGroupAsync(tabs[3]);
    EXPECT_TRUE(s.visibleItems().empty());
    // With no cached page, the switch shows an empty list with count zero until the held reload is
    // released.
    EXPECT_EQ(s.totalFilteredCount(), 0);

    persistence->releaseAsyncReads();
    ASSERT_TRUE(waitFor([&] { return s.visibleItems().size() == 2u; }));
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.currentGroupTotalCount(), 2);
}

TEST_F(ClipboardHistoryStorePageCacheTest, LaterSwitchCancelsTheEarlierReload) {
    const auto tabs = makeTabs({"A", "B"});
    seedItems(2, tabs[1]);
    auto& s = makeStore();
    s.loadFirstPage();
    waitForPreloads();
    persistence->holdAsyncReads();
    s.switchGroupAsync(tabs[1]);
    // Both reloads wait. The second switch must stop A's reload from replacing what B shows once
    // the reads are released.
    s.switchGroupAsync(tabs[2]);
    const auto shown = ids(s.visibleItems());
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);

    persistence->releaseAsyncReads();
    ASSERT_TRUE(waitForAsyncReads());

    EXPECT_EQ(s.currentGroupId(), tabs[2]);
    EXPECT_EQ(ids(s.visibleItems()), shown);
}

TEST_F(ClipboardHistoryStorePageCacheTest, StalePreloadsAreDiscarded) {
    const auto tabs = makeTabs({"A", "B", "C"});
    seedItems(2, tabs[1]);
    struct Case {
        const char* name;
        std::function<void(ClipboardHistoryStore&)> change;
    };
    // In each case A's preload is held, the change is made, and then the preload is released. A's
    // page must not be stored afterwards.
    const Case cases[] = {
        {"signed out", [](ClipboardHistoryStore& s) { s.updateUserId(QString()); }},
        {"cache reset", [](ClipboardHistoryStore& s) { s.resetUIStateForAccountSwitch(); }},
        // Only the revision tells this one apart: same user, tabs and selection.
        {"cache revision raised",
         [](ClipboardHistoryStore& s) {
             s.resetUIStateForAccountSwitch();
             // Reloading the groups brings back the same user, tabs and selection after the reset.
             s.loadGroups();
         }},
        {"no longer beside the shown tab",
         [&](ClipboardHistoryStore& s) { s.switchGroup(tabs[3]); }},
        // Last: it deletes the group for good.
        {"group deleted",
         [&](ClipboardHistoryStore& s) {
             // A is deleted in storage before the groups are reloaded, so A is no longer a tab
             // when its preload finishes.
             persistence->real().softDeleteGroup(tabs[1], userA);
             s.loadGroups();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        persistence->holdAsyncReads();
        s.loadFirstPage();  // temp shown: A is preloaded
        ASSERT_FALSE(persistence->asyncReadsIdle()) << "A's preload waits";
        c.change(s);

        persistence->releaseAsyncReads();
        ASSERT_TRUE(waitForAsyncReads());

        EXPECT_FALSE(s.groupPageCache().contains(tabs[1]));
        // Whatever the change, the cache holds at most three pages: the shown tab and its two
        // neighbours.
        EXPECT_LE(s.groupPageCache().size(), 3);
    }
}

TEST_F(ClipboardHistoryStorePageCacheTest, FailedPreloadIsLoggedAndTriedAgainLater) {
    const auto tabs = makeTabs({"A"});
    auto& s = makeStore();
    // Failing the count alone is enough to make A's preload fail, so a preload needs both its
    // count and its items.
    persistence->fail("countItemsAsync");
    SystemLog::Capture log;
    s.loadFirstPage();
    waitForPreloads();
    EXPECT_FALSE(s.groupPageCache().contains(tabs[1]));
    // The failure is logged exactly once, with the group id and the error, and no page is stored
    // for A.
    EXPECT_EQ(log.count("ClipboardHistoryStore: preloadGroupPage failed group=" + tabs[1] +
                        " error=SQLite error"),
              1);

    persistence->heal("countItemsAsync");
    // After the count works again, an explicit preload around temp stores A's page.
    s.preloadAdjacentGroups(temp());
    waitForPreloads();
    EXPECT_TRUE(s.groupPageCache().contains(tabs[1]));
}

TEST_F(ClipboardHistoryStorePageCacheTest, IncrementalUpdatesEditOnlyExistingPages) {
    auto& s = makeStore();
    auto page = seedItems(100);
    std::reverse(page.begin(), page.end());
    const auto fresh = textItem("fresh");

    s.applyIncrementalCacheUpdate(temp(), fresh, std::nullopt);
    // An update for a group with no cached page creates no page.
    EXPECT_TRUE(s.groupPageCache().isEmpty());

    s.cacheGroupPage(temp(), page, 100);
    s.applyIncrementalCacheUpdate(temp(), fresh, std::nullopt);
    auto entry = s.groupPageCache()[temp()];
    ASSERT_EQ(entry.items.size(), 100u);
    EXPECT_EQ(entry.items.front().id, fresh.id);
    // The new item goes first and the page stays at 100 items, so one item falls off the end. The
    // total rises from 100 to 101.
    EXPECT_EQ(entry.totalCount, 101);

    // A promotion: the old copy leaves, the promoted one goes first.
    auto promoted = page[50];
    // Passing the same id as the removed id moves the item: its old copy leaves and it goes to the
    // front. The total stays at 101.
    s.applyIncrementalCacheUpdate(temp(), promoted, promoted.id);
    entry = s.groupPageCache()[temp()];
    EXPECT_EQ(entry.items.front().id, promoted.id);
    EXPECT_EQ(entry.totalCount, 101);

    // Already present: the page keeps its copy.
    auto changed = promoted;
    changed.textContent = QStringLiteral("changed");
    // No id is removed and the id is already on the page, so the page keeps its stored copy and
    // ignores the new text.
    s.applyIncrementalCacheUpdate(temp(), changed, std::nullopt);
    entry = s.groupPageCache()[temp()];
    EXPECT_EQ(entry.items.front().textContent, promoted.textContent);
    EXPECT_EQ(entry.totalCount, 101);

    // The total is 0 while the page holds one item. Removing that item leaves the total at 0
    // rather than going negative.
    s.cacheGroupPage(temp(), {page[0]}, 0);
    s.applyIncrementalCacheUpdate(temp(), std::nullopt, page[0].id);
    EXPECT_EQ(s.groupPageCache()[temp()].totalCount, 0);
    EXPECT_TRUE(s.groupPageCache()[temp()].items.empty());
}

TEST_F(ClipboardHistoryStorePageCacheTest, PageOfAGroupAwayFromTheSelectedTabIsNotKept) {
    const auto tabs = makeTabs({"A", "B", "C"});
    auto& s = makeStore();
    // cacheGroupPage refuses a group that is not beside the selected tab. A is beside temp, so its
    // page is kept.
    s.cacheGroupPage(tabs[3], {}, 0);  // no wrap-around: C is not beside the temporary group
    EXPECT_FALSE(s.groupPageCache().contains(tabs[3]));
    s.cacheGroupPage(tabs[1], {}, 0);
    EXPECT_TRUE(s.groupPageCache().contains(tabs[1]));
}

TEST_F(ClipboardHistoryStorePageCacheTest, ThumbnailWarmUpDecodesImagesAndIsCancelledBySwitches) {
    // Decodes end when the test says, so the switch surely comes first.
    ControlledDecodes decodes;
    DecodeGate gate;
    ThumbnailImageCache controlled(decodes.step(), gate);
    ClipboardHistoryStore s(persistence, userA, 100000, true, TemporaryRetentionLevel::forever_(),
                            controlled, clock);
    std::vector<ClipboardItem> items;
    for (int i = 0; i < 3; ++i) {
        ClipboardItem item = textItem(QString());
        item.contentType = ContentType::image;
        item.thumbnailData = QByteArray("thumbnail") + QByteArray::number(i);
        items.push_back(item);
    }
    items.push_back(textItem("no thumbnail"));

    s.prewarmThumbnails(items);
    // Only the three image items with thumbnail data start a decode. The plain text item starts
    // none.
    EXPECT_EQ(decodes.started(), 3) << "only the images";
    decodes.finishAll(imageOfSize(2, 2));
    settle();
    EXPECT_EQ(controlled.count(), 3);

    s.prewarmThumbnails({textItem("text only")});
    // A list with no images starts no new decode.
    EXPECT_EQ(decodes.started(), 3);

    // A switch of the list cancels the warm-up: what it decoded is not kept.
    controlled.invalidateAll();
    s.prewarmThumbnails(items);
    ASSERT_EQ(decodes.started(), 6);
    // The filter change happens while all three decodes are still open, so their results are not
    // stored and the cache count stays at 0.
    setFilterAndWait(s, ListFilter::search("x", userA));
    decodes.finishAll(imageOfSize(2, 2));
    settle();
    EXPECT_EQ(controlled.count(), 0);
}

}  // namespace
}  // namespace corvantile::test

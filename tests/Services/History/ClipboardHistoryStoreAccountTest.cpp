// The history store follows the signed-in account; asynchronous first pages.
#include "ClipboardHistoryStoreTestFixture.h"

#include "support/FakeAuthState.h"

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

// Adds only the Spies helper to the shared history-store fixture.
class ClipboardHistoryStoreAccountTest : public HistoryStoreTest {
protected:
    // Every published signal of the store, by name.
    struct Spies {
        // Attaches one QSignalSpy to each signal listed. all() sums their counts, so a test can
        // assert that none of these signals was emitted at all.
        explicit Spies(ClipboardHistoryStore& s)
            : items(&s, &ClipboardHistoryStore::visibleItemsChanged),
              groups(&s, &ClipboardHistoryStore::groupsChanged),
              total(&s, &ClipboardHistoryStore::totalFilteredCountChanged),
              groupTotal(&s, &ClipboardHistoryStore::currentGroupTotalCountChanged),
              version(&s, &ClipboardHistoryStore::listVersionChanged),
              filterTick(&s, &ClipboardHistoryStore::filterSwitched),
              groupTick(&s, &ClipboardHistoryStore::groupSwitched) {}
        int all() const {
            return int(items.count() + groups.count() + total.count() + groupTotal.count() +
                       version.count() + filterTick.count() + groupTick.count());
        }
        QSignalSpy items, groups, total, groupTotal, version, filterTick, groupTick;
    };
};

TEST_F(ClipboardHistoryStoreAccountTest, SwitchingToTheSameUserChangesNothing) {
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    Spies spies(s);
    // Counts synchronous page reads so far. Comparing it afterwards shows whether the update
    // triggered a reload.
    const int reads = persistence->calls("fetchItems");

    s.updateUserId(userA);

    EXPECT_EQ(spies.all(), 0);
    EXPECT_EQ(persistence->calls("fetchItems"), reads);
}

TEST_F(ClipboardHistoryStoreAccountTest, SwitchToAnotherUserResetsEverythingAndLoadsTheirHistory) {
    // Gives user A 120 items, more than the 100 that fill one page. A search filter and an editing
    // id are then set, so the reset to B's temporary group has something to clear.
    seedItems(120, temp(), userA, "a");
    const auto bGroup = seedGroup("B 的分组", 1, userB);
    const auto bItems = seedItems(5, temp(), userB, "b");
    auto& s = makeStore();
    s.loadFirstPage();
    setFilterAndWait(s, ListFilter::search("a", userA));
    s.setEditingItemId(s.visibleItems().front().id);
    const auto version = s.listVersion();
    const auto groupTick = s.groupSwitchTick();
    const auto filterTick = s.filterSwitchTick();
    const auto revision = s.groupPageCacheRevision();

    s.updateUserId(userB);

    EXPECT_EQ(s.userId(), userB);
    // The user switch advances listVersion by exactly three; the group and filter ticks move by
    // one each.
    EXPECT_EQ(s.listVersion(), version + 3);
    EXPECT_EQ(s.groupSwitchTick(), groupTick + 1);
    EXPECT_EQ(s.filterSwitchTick(), filterTick + 1);
    EXPECT_GT(s.groupPageCacheRevision(), revision);
    EXPECT_EQ(s.currentGroupId(), temp());
    EXPECT_EQ(s.currentFilter(), ListFilter::group(temp()));
    EXPECT_FALSE(s.editingItemId().has_value());
    EXPECT_FALSE(s.suppressListAnimationsForSearchFilter());
    ASSERT_EQ(s.visibleItems().size(), 5u);
    // The last seeded item for B is shown first, so the page is ordered newest first.
    EXPECT_EQ(s.visibleItems().front().id, bItems.back().id);
    EXPECT_EQ(s.totalFilteredCount(), 5);
    // B has the temporary group plus the one seeded group, which comes second.
    ASSERT_EQ(s.groups().size(), 2u);
    EXPECT_EQ(s.groups()[1].id, bGroup.id);
    // The page cache may keep entries under several keys, but after the switch every cached item
    // must belong to B.
    for (const auto& key : s.groupPageCache().keys()) {
        for (const auto& item : s.groupPageCache()[key].items) {
            EXPECT_EQ(item.userId, userB);
        }
    }
}

TEST_F(ClipboardHistoryStoreAccountTest, SwitchToNobodyEmptiesEverythingAndLoadsNothing) {
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    const auto version = s.listVersion();
    const int reads = persistence->calls("fetchItems");
    const int ensures = persistence->calls("ensureSystemTemporaryGroup");

    s.updateUserId(QString());

    // Signing out advances listVersion by two. It does not read items and does not create a
    // temporary group.
    EXPECT_EQ(s.listVersion(), version + 2);
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_TRUE(s.groups().empty());
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.currentGroupTotalCount(), 0);
    EXPECT_EQ(s.currentGroupId(), temp());
    EXPECT_TRUE(s.groupPageCache().isEmpty());
    EXPECT_EQ(persistence->calls("fetchItems"), reads);
    EXPECT_EQ(persistence->calls("ensureSystemTemporaryGroup"), ensures);
}

// A view that follows the current group (the tab bar scrolls its tab into
// view) hears of it only when it changes: a switch back to the temporary
// group at sign-out is news only when another group was showing.
TEST_F(ClipboardHistoryStoreAccountTest, TheCurrentGroupIsAnnouncedOnlyWhenItChanges) {
    const auto mine = seedGroup("我的分组", 1, userA);
    auto& s = makeStore();
    s.loadFirstPage();
    QSignalSpy announced(&s, &ClipboardHistoryStore::currentGroupIdChanged);

    s.updateUserId(QString());
    // The temporary group was already current, so signing out announces nothing.
    EXPECT_EQ(announced.count(), 0) << "the temporary group was showing already";

    s.updateUserId(userA);
    s.loadFirstPage();
    s.switchGroup(mine.id);
    ASSERT_EQ(s.currentGroupId(), mine.id);
    EXPECT_EQ(announced.count(), 1);
    s.updateUserId(QString());
    EXPECT_EQ(s.currentGroupId(), temp());
    // Signing out from a custom group moves back to the temporary group and announces it once.
    EXPECT_EQ(announced.count(), 2);
}

TEST_F(ClipboardHistoryStoreAccountTest, BootstrapAdoptsTheSignedInUserAndFollowsSignIns) {
    seedItems(2, temp(), userA, "a");
    seedItems(4, temp(), userB, "b");
    auto& s = makeStore(QString());
    FakeAuthState auth(userA);

    s.bootstrap(auth);
    ASSERT_EQ(s.userId(), userA);
    EXPECT_EQ(s.visibleItems().size(), 2u);

    struct Case {
        const char* name;
        QVariantMap userInfo;
        QString expectedUser;
    };
    // A missing userId or a non-text userId keeps the current user. Only a text userId switches to
    // another account.
    const Case cases[] = {
        {"no user id", {}, userA},
        {"user id of another type", {{"userId", 42}}, userA},
        {"text user id", {{"userId", userB}}, userB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationCenter::defaultCenter().post(NotificationName::userDidLogin, c.userInfo);
        // The login notification is posted before processEvents() runs, and the user id is checked
        // only after that.
        QCoreApplication::processEvents();
        EXPECT_EQ(s.userId(), c.expectedUser);
    }
    EXPECT_EQ(s.visibleItems().size(), 4u);
}

TEST_F(ClipboardHistoryStoreAccountTest, BootstrapWhileSignedOutKeepsTheEmptyUser) {
    auto& s = makeStore(QString());
    FakeAuthState auth;
    s.bootstrap(auth);
    EXPECT_TRUE(s.userId().isEmpty());
    // Bootstrapping while signed out loads nothing, so listVersion stays 0.
    EXPECT_EQ(s.listVersion(), 0u);
}

// --- Asynchronous first page ----------------------------------------------------------------

TEST_F(ClipboardHistoryStoreAccountTest, AsyncFirstPageShowsPageCountsAndCachesIt) {
    // 130 items against a 100-item page: the page shows 100 while both totals report the full 130.
    // Only the async path runs, so fetchItems stays at 0.
    seedItems(130);
    auto& s = makeStore();
    Spies spies(s);

    awaitTask(s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), false,
                                   std::nullopt));

    EXPECT_EQ(s.visibleItems().size(), 100u);
    EXPECT_EQ(s.totalFilteredCount(), 130);
    EXPECT_EQ(s.currentGroupTotalCount(), 130);
    EXPECT_EQ(spies.version.count(), 1);
    EXPECT_TRUE(s.groupPageCache().contains(temp()));
    EXPECT_EQ(persistence->calls("fetchItems"), 0);
}

TEST_F(ClipboardHistoryStoreAccountTest, AsyncFirstPageOfAStaleSnapshotChangesNothing) {
    const auto custom = seedGroup("工作", 1);
    seedItems(3);
    seedItems(2, custom.id);
    struct Case {
        const char* name;
        bool failRead;
        std::function<void(ClipboardHistoryStore&)> change;
    };
    const Case cases[] = {
        {"filter changed", false,
         [](ClipboardHistoryStore& s) { s.setFilter(ListFilter::search("item", userA)); }},
        {"group changed", false, [&](ClipboardHistoryStore& s) { s.switchGroup(custom.id); }},
        {"user changed", false, [](ClipboardHistoryStore& s) { s.updateUserId(userB); }},
        {"filter changed, read failed", true,
         [](ClipboardHistoryStore& s) { s.setFilter(ListFilter::search("item", userA)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        // Async reads are held until the state has changed, so the load finishes with a snapshot
        // that is out of date.
        persistence->holdAsyncReads();
        // A search started by the change stays out of the way until the end.
        persistence->holdSearches();
        if (c.failRead) {
            persistence->fail("fetchItemsAsync");
        }
        auto load = s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), false,
                                         std::nullopt);
        c.change(s);
        const auto shown = ids(s.visibleItems());
        const auto total = s.totalFilteredCount();
        // The spies and the log capture start after the change, so they see only what the stale
        // load does.
        Spies spies(s);
        SystemLog::Capture log;

        persistence->releaseAsyncReads();
        awaitTask(std::move(load));

        persistence->heal("fetchItemsAsync");
        EXPECT_EQ(spies.all(), 0);
        EXPECT_EQ(ids(s.visibleItems()), shown);
        EXPECT_EQ(s.totalFilteredCount(), total);
        EXPECT_EQ(log.count("loadFirstPageAsync failed"), 0);
        // The held search is released and awaited so the next case starts with no search pending.
        persistence->releaseSearches();
        ASSERT_TRUE(waitForSearch());
    }
}

TEST_F(ClipboardHistoryStoreAccountTest, SilentReloadWithTheSameIdsLeavesTheListAlone) {
    seedItems(30);
    auto& s = makeStore();
    s.loadFirstPage();
    Spies spies(s);

    // A silent reload of identical ids emits neither the list, count nor version signals.
    awaitTask(s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), true,
                                   std::nullopt));

    EXPECT_EQ(spies.items.count(), 0);
    EXPECT_EQ(spies.total.count(), 0);
    EXPECT_EQ(spies.groupTotal.count(), 0);
    EXPECT_EQ(spies.version.count(), 0);
}

TEST_F(ClipboardHistoryStoreAccountTest,
       LoudReloadWithTheSamePreviousIdsReplacesWithoutNewListVersion) {
    seedItems(30);
    auto& s = makeStore();
    s.loadFirstPage();
    Spies spies(s);

    // Passing the current items as the previous ids makes the reload announce the items but keep
    // the same listVersion.
    awaitTask(s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), false,
                                   s.visibleItems()));

    EXPECT_EQ(spies.items.count(), 1);
    EXPECT_EQ(spies.version.count(), 0);
}

TEST_F(ClipboardHistoryStoreAccountTest, FailedCountFallsBackToThePageLength) {
    seedItems(150);
    auto& s = makeStore();
    // The count query fails, so both totals fall back to the 100-item length of the page just
    // read.
    persistence->fail("countItemsAsync");

    awaitTask(s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), false,
                                   std::nullopt));

    EXPECT_EQ(s.visibleItems().size(), 100u);
    EXPECT_EQ(s.totalFilteredCount(), 100);
    EXPECT_EQ(s.currentGroupTotalCount(), 100);
}

TEST_F(ClipboardHistoryStoreAccountTest, FailedPageReadClearsTheListAndIsLogged) {
    seedItems(5);
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        auto& s = makeStore();
        s.loadFirstPage();
        const auto version = s.listVersion();
        persistence->fail("fetchItemsAsync");
        SystemLog::Capture log;

        awaitTask(s.loadFirstPageAsync(s.currentFilter(), s.currentGroupId(), s.userId(), silent,
                                       std::nullopt));

        persistence->heal("fetchItemsAsync");
        EXPECT_TRUE(s.visibleItems().empty());
        EXPECT_EQ(s.totalFilteredCount(), 0);
        // The group's count, which the file still gives.
        EXPECT_EQ(s.currentGroupTotalCount(), 5);
        // The cleared list bumps listVersion only on a loud load; the log line appears once in
        // both modes.
        EXPECT_EQ(s.listVersion(), silent ? version : version + 1);
        EXPECT_EQ(log.count("ClipboardHistoryStore: loadFirstPageAsync failed — SQLite error"), 1);
    }
}

}  // namespace
}  // namespace corvantile::test

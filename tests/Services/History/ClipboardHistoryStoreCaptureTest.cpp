// Capture add, duplicate promotion and the temporary group's limits.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Models/DeviceInfo.h"
#include "Services/PasteboardService.h"
#include "support/FakeFrontApplication.h"
#include "support/FakePasteboard.h"
#include "support/LegacySchemas.h"

#include <cstring>
#include <new>

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

class ClipboardHistoryStoreCaptureTest : public HistoryStoreTest {
protected:
    // Sets up the base fixture first and only then registers the observer. The lambda captures
    // `this`, so TearDown must remove the observer before the fixture goes away.
    void SetUp() override {
        HistoryStoreTest::SetUp();
        observer = NotificationCenter::defaultCenter().addObserver(
            NotificationName::localClipboardDidChange,
            [this](const Notification&) { ++changeNotices; });
    }
    void TearDown() override {
        // Releases any lookups a test left held, so no add stays parked on a duplicate lookup.
        // This happens before the observer and the base fixture are torn down.
        persistence->releaseDuplicateLookups();
        NotificationCenter::defaultCenter().removeObserver(observer);
        HistoryStoreTest::TearDown();
    }

    // Reads the count straight from the real persistence, so it does not depend on the store's
    // visible list, its page cache or its cached totals.
    qint64 liveCount(const QString& groupId, const QString& userId = userA) {
        return persistence->real().countItems(groupId, userId);
    }

    // Whether another copy like `item` is dropped because the same copy is
    // still being stored: such an add ends without looking for a duplicate.
    // A copy that is not dropped is stored (or promotes) as usual.
    bool copyIsDroppedAsInFlight(ClipboardHistoryStore& s, const ClipboardItem& item) {
        // The copy gets a fresh id but keeps the same duplicateKey, so only the key can link it to
        // the earlier copy.
        ClipboardItem copy = item;
        copy.id = UUIDv7Generator::generate();
        // If the tally of findDuplicate calls is unchanged after the add, the add ended before any
        // lookup, which is how an in-flight key shows. When the copy is not dropped, this helper
        // itself stores or promotes, and callers must count that row.
        const int lookups = persistence->calls("findDuplicate");
        awaitTask(s.addInternal(copy));
        return persistence->calls("findDuplicate") == lookups;
    }

    // Zero until SetUp registers the observer; TearDown hands it back to the same center.
    NotificationCenter::ObserverToken observer = 0;
    // Counts every localClipboardDidChange notice since the last reset. Tests set it to 0 just
    // before the add they measure.
    std::atomic<int> changeNotices{0};
};

TEST_F(ClipboardHistoryStoreCaptureTest, NewCopyGoesFirstWithCounts) {
    // Three seeded rows plus the new copy give the 4 expected in the list, in both totals and in
    // the group cache below.
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    // Captured before the add: inserting a new card must raise listVersion by exactly one.
    const auto version = s.listVersion();
    auto item = textItem("hello");
    item.userId.clear();  // stamped with the signed-in user

    awaitTask(s.addInternal(item));

    ASSERT_EQ(s.visibleItems().size(), 4u);
    EXPECT_EQ(s.visibleItems().front().id, item.id);
    EXPECT_EQ(s.visibleItems().front().userId, userA);
    EXPECT_EQ(s.totalFilteredCount(), 4);
    EXPECT_EQ(s.currentGroupTotalCount(), 4);
    EXPECT_EQ(s.listVersion(), version + 1);
    // The page cache of the temporary group is updated as well, with the new card first, matching
    // the visible list.
    EXPECT_EQ(s.groupPageCache()[temp()].items.front().id, item.id);
    EXPECT_EQ(persistence->real().fetchItem(item.id, userA)->userId, userA);
    // Once the add has completed, its key has left the in-flight set, so a further copy reaches
    // the duplicate lookup and promotes the stored card instead of being dropped.
    EXPECT_FALSE(copyIsDroppedAsInFlight(s, item)) << "the key is released";
}

TEST_F(ClipboardHistoryStoreCaptureTest, CopyWhoseKeyIsInFlightIsDropped) {
    auto& s = makeStore();
    s.loadFirstPage();
    // Holding lookups parks the first add at findDuplicate, so its key is still in flight when the
    // second add arrives.
    persistence->holdDuplicateLookups();
    const auto first = textItem("same text");
    const auto second = textItem("same text");
    // An empty key is not tracked (see EmptyKeyIsNotTrackedButStillLookedUp), so this test needs
    // real text to get a non-empty key.
    ASSERT_FALSE(first.duplicateKey.isEmpty());

    auto firstAdd = s.addInternal(first);
    auto secondAdd = s.addInternal(second);

    // The second add is already complete while the first is still held: it was dropped before it
    // ever reached a lookup.
    EXPECT_TRUE(secondAdd.isReady());
    persistence->releaseDuplicateLookups();
    awaitTask(std::move(firstAdd));
    EXPECT_EQ(liveCount(temp()), 1);
    // A single lookup in total shows that only the first add queried the database.
    EXPECT_EQ(persistence->calls("findDuplicate"), 1);
    EXPECT_FALSE(copyIsDroppedAsInFlight(s, first)) << "the key is released";
    EXPECT_EQ(liveCount(temp()), 1) << "the later copy promoted the first";
}

TEST_F(ClipboardHistoryStoreCaptureTest, PromotionMovesTheExistingCardFirstStampedWithOneNotice) {
    const auto seeded = seedItems(5);
    // seedItems returns the oldest first, and the list shows newest first, so this card starts at
    // the bottom.
    const auto& existing = seeded.front();  // the oldest: last card
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_EQ(s.visibleItems().back().id, existing.id);
    // Advancing one minute makes the promotion's stamp differ from every seeded time, so
    // `lastModifiedAt == clock.nowMs()` proves that a new stamp was written.
    clock.advance(60'000);
    auto copy = textItem(*existing.textContent);
    // Reset after loading so the count reflects only the notices posted by this add; promotion
    // must post exactly one.
    changeNotices = 0;

    awaitTask(s.addInternal(copy));

    ASSERT_EQ(s.visibleItems().size(), 5u);
    EXPECT_EQ(s.visibleItems().front().id, existing.id);
    EXPECT_EQ(s.totalFilteredCount(), 5);
    EXPECT_EQ(s.currentGroupTotalCount(), 5);
    EXPECT_EQ(changeNotices, 1);
    // No insert happens: promotion rewrites the existing row in place and does not add a second
    // card.
    EXPECT_EQ(persistence->calls("insertItem"), 0);
    const auto row = persistence->real().fetchItem(existing.id, userA);
    ASSERT_TRUE(row);
    // The row takes the copy's createdAt, the current clock time, this device's OS and id, dirty =
    // 1 and sortOrder 0.
    EXPECT_EQ(row->createdAt, copy.createdAt);
    EXPECT_EQ(row->lastModifiedAt, clock.nowMs());
    EXPECT_EQ(row->lastModifiedDeviceOS, DeviceInfo::deviceOS());
    EXPECT_EQ(row->lastModifiedDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(row->dirty, 1);
    EXPECT_EQ(row->sortOrder, 0);
    EXPECT_EQ(s.visibleItems().front().createdAt, copy.createdAt);
    EXPECT_EQ(s.visibleItems().front().dirty, 1);
    // The database order agrees with the list: the promoted row is the first one fetched for the
    // temporary group.
    EXPECT_EQ(persistence->real().fetchItems(temp(), userA, 0, 1).front().id, existing.id);
    EXPECT_EQ(s.groupPageCache()[temp()].items.front().id, existing.id);
    EXPECT_EQ(s.groupPageCache()[temp()].totalCount, 5);
}

TEST_F(ClipboardHistoryStoreCaptureTest, WithDuplicatesAllowedTheSameCopyIsStoredTwice) {
    auto& s = makeStore();
    // With duplicates allowed, the lookup is skipped entirely (0 findDuplicate calls), and each
    // copy is inserted as its own row.
    s.setIgnoresDuplicateEntries(false);
    s.loadFirstPage();
    awaitTask(s.addInternal(textItem("twice")));
    awaitTask(s.addInternal(textItem("twice")));
    EXPECT_EQ(liveCount(temp()), 2);
    EXPECT_EQ(persistence->calls("findDuplicate"), 0);
}

TEST_F(ClipboardHistoryStoreCaptureTest, ItemOpenInTheEditorIsNeverPromoted) {
    const auto seeded = seedItems(2);
    const auto& edited = seeded.front();
    auto& s = makeStore();
    s.loadFirstPage();
    // The card open in the editor is excluded from promotion. The matching copy is stored as a
    // third row, and the edited row keeps its original timestamps.
    s.setEditingItemId(edited.id);

    awaitTask(s.addInternal(textItem(*edited.textContent)));

    EXPECT_EQ(liveCount(temp()), 3);
    const auto row = persistence->real().fetchItem(edited.id, userA);
    EXPECT_EQ(row->createdAt, edited.createdAt);
    EXPECT_EQ(row->lastModifiedAt, edited.lastModifiedAt);
    EXPECT_EQ(s.visibleItems().size(), 3u);
}

TEST_F(ClipboardHistoryStoreCaptureTest, DuplicateInACustomGroupIsReplacedOnlyWhenPlain) {
    struct Case {
        const char* name;
        std::optional<QString> title;
        VisibilityType visibility;
        bool replaced;
    };
    // The title lives in sourceFileName. std::nullopt and an empty QString both count as untitled;
    // any title or any visibility other than public keeps the old item.
    const Case cases[] = {
        {"untitled public", std::nullopt, VisibilityType::public_, true},
        {"empty title public", QString(), VisibilityType::public_, true},
        {"titled", QStringLiteral("标题"), VisibilityType::public_, false},
        {"private", std::nullopt, VisibilityType::private_, false},
        {"semi-private", std::nullopt, VisibilityType::semiPrivate, false},
    };
    // Each case gets its own freshly seeded group, so the rows of earlier cases cannot match as
    // duplicates.
    int caseIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++caseIndex;
        // The case index both numbers the group name and is passed as the second argument to
        // seedGroup.
        const auto group = seedGroup(QStringLiteral("G%1").arg(caseIndex), caseIndex);
        auto old = textItem("shared text", group.id);
        old.sourceFileName = c.title;
        old.visibilityType = c.visibility;
        persistence->real().insertItem(old);
        // A new store per case, switched to that case's group, so the list and listVersion start
        // from that group alone.
        auto& s = makeStore();
        s.switchGroup(group.id);
        const auto version = s.listVersion();

        const auto fresh = textItem("shared text", group.id);
        awaitTask(s.addInternal(fresh));

        // The group holds one live row either way. A replacement soft-deletes the old row and
        // inserts the fresh one; otherwise the fresh copy is not stored.
        EXPECT_EQ(liveCount(group.id), 1);
        const QString survivor = c.replaced ? fresh.id : old.id;
        ASSERT_EQ(s.visibleItems().size(), 1u);
        EXPECT_EQ(s.visibleItems().front().id, survivor);
        EXPECT_EQ(persistence->real().fetchItem(old.id, userA)->isDeleted, c.replaced ? 1 : 0);
        // The version moves only when the visible list actually changed, i.e. on a replacement.
        EXPECT_EQ(s.listVersion(), c.replaced ? version + 1 : version);
        EXPECT_EQ(s.currentGroupTotalCount(), 1);
    }
}

TEST_F(ClipboardHistoryStoreCaptureTest, ItemsOfOtherUsersOrWithNobodySignedInAreDropped) {
    {
        // An empty user id means nobody is signed in; the add must then insert nothing at all.
        auto& s = makeStore(QString());
        awaitTask(s.addInternal(textItem("signed out")));
        EXPECT_EQ(persistence->calls("insertItem"), 0);
    }
    auto& s = makeStore();
    s.loadFirstPage();
    SystemLog::Capture log;
    // The item belongs to userB while the store is userA's: it is dropped, and the log line names
    // the item id and both user ids.
    const auto foreign = textItem("foreign", temp(), userB);

    awaitTask(s.addInternal(foreign));

    EXPECT_EQ(persistence->calls("insertItem"), 0);
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_TRUE(log.contains("ClipboardHistoryStore.addInternal: dropped cross-user item id=" +
                             foreign.id + " item.userId=" + userB + " store.userId=" + userA));
}

TEST_F(ClipboardHistoryStoreCaptureTest, TemporaryGroupLimitsApplyAfterEveryStore) {
    const auto group = seedGroup("工作", 1);
    auto& s = makeStore();
    // A limit of 3 items and one-day retention for the temporary group; makeStore builds the store
    // before any rows exist.
    s.setMaximumHistoryCount(3);
    s.setTemporaryRetentionLevel(TemporaryRetentionLevel::day(1));
    auto ancient = textItem("ancient");
    // Two days old, this item is beyond the one-day retention and is also the oldest of the four
    // temporary rows.
    ancient.createdAt = clock.nowMs() - 2LL * 24 * 3600 * 1000;
    persistence->real().insertItem(ancient);
    seedItems(3);
    s.loadFirstPage();
    ASSERT_EQ(liveCount(temp()), 4);

    // The add goes to a custom group, yet the temporary group is still trimmed: the two-day-old
    // row is soft-deleted, leaving 3.
    awaitTask(s.addInternal(textItem("into a custom group", group.id)));
    EXPECT_EQ(liveCount(temp()), 3);
    EXPECT_EQ(persistence->real().fetchItem(ancient.id, userA)->isDeleted, 1);

    // A fourth temporary row is stored and then trimmed back to the maximum of 3, with the new
    // card first on screen.
    awaitTask(s.addInternal(textItem("newest")));
    EXPECT_EQ(liveCount(temp()), 3);
    EXPECT_EQ(s.visibleItems().size(), 3u);
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_EQ(s.visibleItems().front().textContent, QStringLiteral("newest"));
}

TEST_F(ClipboardHistoryStoreCaptureTest, AddFinishingAfterAnAccountSwitchChangesNothing) {
    // userB gets two items of its own, so the list after the switch is not empty and a stray
    // change to it would show.
    seedItems(2, temp(), userB);
    auto& s = makeStore();
    s.loadFirstPage();
    persistence->holdDuplicateLookups();
    // The add starts under userA and stays parked on the held lookup.
    auto add = s.addInternal(textItem("late"));
    s.updateUserId(userB);
    // Snapshots of the list, the signals and the cache, taken after the switch, against which the
    // late add is measured.
    const auto shown = ids(s.visibleItems());
    QSignalSpy items(&s, &ClipboardHistoryStore::visibleItemsChanged);
    QSignalSpy version(&s, &ClipboardHistoryStore::listVersionChanged);
    QSignalSpy total(&s, &ClipboardHistoryStore::totalFilteredCountChanged);
    const auto cached = ids(s.groupPageCache()[temp()].items);

    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));

    // The late add emits none of the three signals once it completes.
    EXPECT_EQ(items.count() + version.count() + total.count(), 0);
    EXPECT_EQ(ids(s.visibleItems()), shown);
    EXPECT_EQ(ids(s.groupPageCache()[temp()].items), cached);
    // The database work still completed under the user it was started for.
    EXPECT_EQ(liveCount(temp(), userA), 1);
}

TEST_F(ClipboardHistoryStoreCaptureTest, AddFinishingAfterAResetOfTheSameAccountChangesNothing) {
    seedItems(2);
    auto& s = makeStore();
    s.loadFirstPage();
    persistence->holdDuplicateLookups();
    auto add = s.addInternal(textItem("late"));
    // The reset and reload keep the same user but start a new list. An add begun before the reset
    // must not touch that list.
    s.resetUIStateForAccountSwitch();
    s.loadFirstPage();
    const auto shown = ids(s.visibleItems());
    QSignalSpy version(&s, &ClipboardHistoryStore::listVersionChanged);

    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));

    EXPECT_EQ(ids(s.visibleItems()), shown);
    EXPECT_EQ(version.count(), 0);
    // The cached total stays 2: the late row is not counted into the reloaded cache, even though
    // it was started under the same account.
    EXPECT_EQ(s.groupPageCache()[temp()].totalCount, 2);
}

// The program can quit, and a test end, while an add is still on its worker:
// the worker then must not read the store's clock, which is gone with the
// store. The clock's memory is overwritten here, as reused memory would be.
TEST_F(ClipboardHistoryStoreCaptureTest, AnAddOutlivingTheStoreAndItsClockStillCompletes) {
    // The seeded card carries "same text", so the copy made below shares its duplicateKey and
    // takes the promotion path.
    const auto earlier = seedItems(1, temp(), userA, "same text").front();
    // Raw aligned storage lets the test run the clock's destructor and then overwrite its bytes
    // while the memory itself stays valid.
    alignas(ManualClock) unsigned char clockMemory[sizeof(ManualClock)];
    // Set 5000 ms after the earlier card was made, so the promotion stamp identifies the time this
    // clock showed at the add.
    auto* ownClock = new (clockMemory) ManualClock(earlier.createdAt + 5000);
    auto ownStore = std::make_unique<ClipboardHistoryStore>(
        persistence, userA, 100000, true, TemporaryRetentionLevel::forever_(), thumbnails,
        *ownClock, ClipboardHistoryStore::PageLoader{});
    persistence->holdDuplicateLookups();
    const ClipboardItem copy = textItem(*earlier.textContent);
    ASSERT_EQ(copy.duplicateKey, earlier.duplicateKey);
    // The add is parked on the held lookup before the store and its clock go away.
    auto add = ownStore->addInternal(copy);

    // First the store is destroyed, then the clock, and then the clock's bytes are filled with
    // 0xA5, so any later read of the clock would return garbage.
    ownStore.reset();
    ownClock->~ManualClock();
    std::memset(clockMemory, 0xA5, sizeof clockMemory);
    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));

    // The earlier card was promoted at the time of the copy.
    const auto promoted = persistence->real().fetchItem(earlier.id, userA);
    ASSERT_TRUE(promoted);
    // The stamp equals `earlier.createdAt + 5000`, the clock's value when addInternal was called:
    // the time is read up front, before the worker runs.
    EXPECT_EQ(promoted->lastModifiedAt, earlier.createdAt + 5000);
    EXPECT_EQ(liveCount(temp()), 1);
}

TEST_F(ClipboardHistoryStoreCaptureTest, KeyOfAnOldAccountIsNotReleasedFromTheNewOne) {
    auto& s = makeStore();
    // userA's add parks on the lookup, keeping userA's key in flight.
    persistence->holdDuplicateLookups();
    auto oldAdd = s.addInternal(textItem("same text"));
    s.updateUserId(userB);
    const ClipboardItem copyOfB = textItem("same text", temp(), userB);
    auto newAdd = s.addInternal(copyOfB);
    // The same text under userB is not dropped, so in-flight keys are kept per account.
    ASSERT_FALSE(newAdd.isReady()) << "the new account tracks its own copies";
    ASSERT_TRUE(copyIsDroppedAsInFlight(s, copyOfB));

    // Only the old account's add finishes: the new one's key stays in flight.
    persistence->holdDuplicateLookupsOnlyFor(userB);
    awaitTask(std::move(oldAdd));
    // userA's add finishing did not release userB's identical key.
    EXPECT_TRUE(copyIsDroppedAsInFlight(s, copyOfB));

    persistence->releaseDuplicateLookups();
    awaitTask(std::move(newAdd));
    EXPECT_FALSE(copyIsDroppedAsInFlight(s, copyOfB));
}

TEST_F(ClipboardHistoryStoreCaptureTest, AddAfterSwitchingAwayUpdatesTheCacheButNotTheList) {
    const auto group = seedGroup("工作", 1);
    seedItems(2);
    const auto groupItems = seedItems(1, group.id, userA, "custom");
    auto& s = makeStore();
    s.loadFirstPage();
    // Lets the first page's async reads settle, so the later wait observes only the group switch.
    ASSERT_TRUE(waitForAsyncReads());
    persistence->holdDuplicateLookups();
    const auto copy = textItem("while away");
    auto add = s.addInternal(copy);
    // The group switch happens while the add to the temporary group is still parked.
    s.switchGroupAsync(group.id);
    ASSERT_TRUE(waitForAsyncReads());  // the silent reload finds the same card
    const auto version = s.listVersion();

    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));

    // The screen keeps showing the custom group's single card and its version.
    EXPECT_EQ(ids(s.visibleItems()), QStringList{groupItems.front().id});
    EXPECT_EQ(s.listVersion(), version);
    ASSERT_TRUE(s.groupPageCache().contains(temp()));
    // The temporary group's cache gains the copy at its front and a total of 3: two seeded rows
    // plus the copy.
    EXPECT_EQ(s.groupPageCache()[temp()].items.front().id, copy.id);
    EXPECT_EQ(s.groupPageCache()[temp()].totalCount, 3);
}

TEST_F(ClipboardHistoryStoreCaptureTest, SearchShownDuringAPromotionLosesTheOldCardOnly) {
    // All three rows contain "needle", so all of them match the search below.
    const auto seeded = seedItems(3, temp(), userA, "needle");
    auto& s = makeStore();
    s.loadFirstPage();
    setFilterAndWait(s, ListFilter::search("needle", userA));
    ASSERT_EQ(s.visibleItems().size(), 3u);
    const auto groupTotal = s.currentGroupTotalCount();
    persistence->holdDuplicateLookups();
    // A copy of the oldest needle row, so this add promotes that row.
    auto add = s.addInternal(textItem(*seeded.front().textContent));
    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));

    // The shown search is another list: the promoted card is not put back.
    // The recount afterwards restores the true totals.
    EXPECT_EQ(s.visibleItems().size(), 2u);
    // 3 is every needle row, the promoted one included.
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_EQ(s.currentGroupTotalCount(), groupTotal);
}

TEST_F(ClipboardHistoryStoreCaptureTest, FailedWritesAreLoggedAndLeaveTheScreenAlone) {
    struct Case {
        const char* operation;
        const char* logLine;
        bool duplicate;
    };
    // An insert failure is reached with new text, and a promotion failure with a duplicate of a
    // seeded row.
    const Case cases[] = {
        {"insertItem", "ClipboardHistoryStore: insertItem failed — SQLite error", false},
        {"promoteItemAsLatest", "ClipboardHistoryStore: promoteItemAsLatest failed — SQLite error",
         true},
    };
    const auto seeded = seedItems(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto& s = makeStore();
        s.loadFirstPage();
        const auto shown = ids(s.visibleItems());
        const auto version = s.listVersion();
        // The named persistence call fails until heal. Healing comes before the helper's add, so
        // that add succeeds.
        persistence->fail(c.operation);
        SystemLog::Capture log;
        changeNotices = 0;

        const auto item =
            textItem(c.duplicate ? *seeded.front().textContent : QStringLiteral("new text"));
        awaitTask(s.addInternal(item));

        persistence->heal(c.operation);
        // Exactly one log line for the failed write; the list, the version and the notices stay
        // untouched.
        EXPECT_EQ(log.count(c.logLine), 1);
        EXPECT_EQ(ids(s.visibleItems()), shown);
        EXPECT_EQ(s.listVersion(), version);
        EXPECT_EQ(changeNotices, 0);
        // The key is released on failure too, so a later copy is not dropped.
        EXPECT_FALSE(copyIsDroppedAsInFlight(s, item)) << "the key is released";
    }
}

TEST_F(ClipboardHistoryStoreCaptureTest, FailedLookupStoresTheCopyAsNew) {
    const auto seeded = seedItems(1);
    auto& s = makeStore();
    // With the lookup failing, no duplicate is known, so the copy becomes a second row instead of
    // promoting the seeded one.
    persistence->fail("findDuplicate");
    awaitTask(s.addInternal(textItem(*seeded.front().textContent)));
    EXPECT_EQ(liveCount(temp()), 2);
}

TEST_F(ClipboardHistoryStoreCaptureTest, EmptyKeyIsNotTrackedButStillLookedUp) {
    auto& s = makeStore();
    s.loadFirstPage();
    // Empty text gives an empty duplicateKey, as the assert checks.
    auto first = textItem(QString());
    ASSERT_TRUE(first.duplicateKey.isEmpty());
    persistence->holdDuplicateLookups();
    auto add = s.addInternal(first);
    // Both adds are parked on the lookup: with an empty key there is nothing to drop on.
    auto concurrent = s.addInternal(textItem(QString()));
    EXPECT_FALSE(concurrent.isReady()) << "an empty key is not tracked, so nothing is dropped";
    persistence->releaseDuplicateLookups();
    awaitTask(std::move(add));
    awaitTask(std::move(concurrent));
    // Both adds ran a lookup, so the empty key is still queried.
    EXPECT_EQ(persistence->calls("findDuplicate"), 2);
    // Taken as a baseline because two concurrent empty copies may end as one or two rows.
    const qint64 stored = liveCount(temp());

    // Looked up like any other key: a later empty copy promotes a stored one.
    const auto second = textItem(QString());
    awaitTask(s.addInternal(second));

    EXPECT_EQ(liveCount(temp()), stored);
    // The count is unchanged and the front card is not the new one, so the copy promoted a stored
    // row.
    EXPECT_NE(s.visibleItems().front().id, second.id);
}

// An item carried over from an earlier version, copied again, is found as
// the duplicate: the copy promotes it instead of adding a second card.
TEST(ClipboardHistoryStoreMigratedCaptureTest, ACopyOfAMigratedTextPromotesTheMigratedItem) {
    // Each writer produces a database in one legacy layout; the whole check repeats per layout
    // with its own environment.
    for (const auto write :
         {&LegacySchemas::writeV1CamelCase, &LegacySchemas::writeSealedWithPlainTextKeys}) {
        StoreTestEnvironment env;
        write(env.databasePath);
        auto persistence = std::make_shared<SQLitePersistence>(env.databasePath, env.blobsRoot);
        // The text each legacy writer is expected to hold; it is looked up among the migrated
        // rows.
        const QString text = write == &LegacySchemas::writeV1CamelCase
                                 ? QStringLiteral("abc")
                                 : QStringLiteral("copied twice");
        // Rows as migrated, before any capture, for the user id "local".
        const std::vector<ClipboardItem> before = persistence->fetchAllItems(
            ClipboardGroup::systemTemporaryId(), QStringLiteral("local"));
        const auto migrated =
            std::find_if(before.begin(), before.end(),
                         [&](const ClipboardItem& i) { return i.textContent == text; });
        ASSERT_NE(migrated, before.end());

        // A fixed clock, so the promoted row's createdAt can be compared with nowMs.
        ManualClock clock(1'800'000'000'000);
        ThumbnailImageCache thumbnails{[](const QByteArray&) { return std::optional<QImage>(); }};
        ClipboardHistoryStore store(persistence, QStringLiteral("local"), 1000, true,
                                    TemporaryRetentionLevel::forever_(), thumbnails, clock);
        auto pasteboard = std::make_shared<FakePasteboard>();
        // The copy is built by PasteboardService from the fake pasteboard, so its duplicateKey
        // comes from the capture path rather than from textItem.
        PasteboardService service(pasteboard, EncryptionKeyStore::shared(), clock,
                                  std::make_shared<FakeFrontApplication>());
        pasteboard->setText(text);
        const std::optional<ClipboardItem> copy = service.makeClipboardItem();
        ASSERT_TRUE(copy.has_value());
        awaitTask(store.addInternal(*copy));

        const std::vector<ClipboardItem> after = persistence->fetchAllItems(
            ClipboardGroup::systemTemporaryId(), QStringLiteral("local"));
        // No row was added, and the migrated item now comes first with the capture time.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(after.front().id, migrated->id);
        EXPECT_EQ(after.front().createdAt, clock.nowMs());
        // Handles events queued during the add before the store and the environment of this
        // iteration are destroyed.
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace corvantile::test

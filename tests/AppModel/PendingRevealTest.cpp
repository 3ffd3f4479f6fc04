// "Jump to position": waiting for an item to be loaded, page by page, over a
// real store.
#include "AppModel/PendingReveal.h"
#include "Services/History/ClipboardHistoryStoreTestFixture.h"

#include <QSignalSpy>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The fixture adds only the seeding helper below; the store, persistence, clock, user and waiting
// helpers it uses come from HistoryStoreTest.
class PendingRevealTest : public HistoryStoreTest {
protected:
    // `count` items in the temporary group, the store showing its first page.
    QStringList seededList(int count) {
        // Items are written before the store exists, so the store's first page is read from the
        // seeded rows rather than built by additions.
        seedItems(count);
        makeStore();
        store->loadFirstPage();
        // The ids come from the real persistence in its own order from offset 0, so an index into
        // this list is the position the reveal is expected to report for that item.
        return ids(persistence->real().fetchItems(temp(), userA, 0, count));
    }
};

// With 100 visible after the first page, index 349 lies on the fourth page (300 to 399), so the
// reveal must ask for three more pages, 100 to 200 to 300 to 400, before it can report 349.
TEST_F(PendingRevealTest, AnItemOnTheFourthPageIsLoadedAndFound) {
    const QStringList order = seededList(400);
    ASSERT_EQ(store->visibleItems().size(), 100u);
    PendingReveal reveal(*store, clock);
    QSignalSpy found(&reveal, &PendingReveal::found);

    reveal.begin(order[349]);
    EXPECT_TRUE(reveal.isWatching());
    EXPECT_TRUE(reveal.hasTimeout());

    ASSERT_TRUE(waitFor([&] { return found.count() == 1; }));
    EXPECT_EQ(found.front().front().toLongLong(), 349);
    EXPECT_EQ(store->visibleItems().size(), 400u) << "three more pages";
    // Once found, the reveal clears its item, stops watching, drops its time-out and resets its
    // expansion count, so nothing from this reveal fires later.
    EXPECT_EQ(reveal.itemId(), std::nullopt);
    EXPECT_FALSE(reveal.isWatching());
    EXPECT_FALSE(reveal.hasTimeout());
    EXPECT_EQ(reveal.expansionCount(), 0);
}

// Even an item already on the first page is not reported inside begin; found is only sent after
// the event loop has run once.
TEST_F(PendingRevealTest, ALoadedItemIsFoundOneTurnLater) {
    const QStringList order = seededList(5);
    PendingReveal reveal(*store, clock);
    QSignalSpy found(&reveal, &PendingReveal::found);
    reveal.begin(order[3]);
    EXPECT_EQ(found.count(), 0) << "looked at from the event loop";
    drainEvents();
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found.front().front().toLongLong(), 3);
}

// An id that is in no page keeps the reveal expanding until all 250 are loaded (100, then 200,
// then 250); then it gives up without found and cancels its time-out.
TEST_F(PendingRevealTest, AVanishedItemIsGivenUpOnceEveryPageIsLoaded) {
    seededList(250);
    PendingReveal reveal(*store, clock);
    QSignalSpy found(&reveal, &PendingReveal::found);

    reveal.begin(QStringLiteral("deleted meanwhile"));
    ASSERT_TRUE(waitFor([&] { return !reveal.itemId().has_value(); }));
    EXPECT_EQ(store->visibleItems().size(), 250u);
    EXPECT_EQ(found.count(), 0);
    EXPECT_FALSE(reveal.hasTimeout());
}

// The held loader makes every later page request hang, so only the test clock can end the wait:
// still waiting at 4999 ms, cleared at exactly 5000 ms.
TEST_F(PendingRevealTest, TheWaitEndsFiveSecondsAfterItBegan) {
    seedItems(150);
    auto control = std::make_shared<LoaderControl>();
    makeStore(userA, loaderFor(control));
    store->loadFirstPage();
    control->hold = true;  // the next page never comes
    PendingReveal reveal(*store, clock);
    QSignalSpy found(&reveal, &PendingReveal::found);

    reveal.begin(QStringLiteral("somewhere later"));
    drainEvents();
    EXPECT_EQ(reveal.expansionCount(), 2) << "one page asked for; the second ask waits on it";
    EXPECT_TRUE(store->isExpandingTail());
    clock.advance(4999);
    EXPECT_TRUE(reveal.itemId().has_value());
    clock.advance(1);
    EXPECT_EQ(reveal.itemId(), std::nullopt);
    EXPECT_FALSE(reveal.isWatching());

    // Releasing the held page after the time-out must not bring a late found, since the reveal has
    // already stopped watching.
    control->releaseAll();
    ASSERT_TRUE(waitFor([&] { return !store->isExpandingTail(); }));
    drainEvents();
    EXPECT_EQ(found.count(), 0);
}

// The target at index 220 is on the third page; the second page is held so that a new item can
// arrive while it is being read.
TEST_F(PendingRevealTest, APageDroppedBecauseTheListChangedIsAskedForAgain) {
    seedItems(250);
    auto control = std::make_shared<LoaderControl>();
    makeStore(userA, loaderFor(control));
    store->loadFirstPage();
    const QStringList order = ids(persistence->real().fetchItems(temp(), userA, 0, 250));
    control->hold = true;
    PendingReveal reveal(*store, clock);
    QSignalSpy found(&reveal, &PendingReveal::found);

    reveal.begin(order[220]);
    drainEvents();
    ASSERT_TRUE(store->isExpandingTail());
    // A copy lands on top while the second page is read: that page no longer
    // continues the list and is dropped without changing it.
    awaitTask(store->addInternal(textItem(QStringLiteral("copied meanwhile"))));
    control->hold = false;
    control->releaseAll();

    // The new item sits above every other, so the target moves from 220 to 221, and it is only
    // reached if the dropped page was requested again.
    ASSERT_TRUE(waitFor([&] { return found.count() == 1; }));
    EXPECT_EQ(found.front().front().toLongLong(), 221) << "one item above it now";
}

// With no first page loaded there is no count to prove the item absent, so the reveal keeps
// waiting instead of giving up.
TEST_F(PendingRevealTest, NothingCountedYetMeansWaitingAndANewRevealReplacesTheOld) {
    makeStore();  // nothing loaded, nothing counted
    PendingReveal reveal(*store, clock);
    reveal.begin(QStringLiteral("first"));
    drainEvents();
    EXPECT_EQ(reveal.itemId(), "first") << "the first page may still come";

    // Times traced: the second begin at 3000 ms restarts the time-out; 2000 ms later (5000 ms
    // after the first begin) it is still pending, and 3000 ms after that (5000 ms after the second
    // begin) it ends.
    clock.advance(3000);
    reveal.begin(QStringLiteral("second"));
    clock.advance(2000);
    EXPECT_EQ(reveal.itemId(), "second") << "the first reveal's time-out went with it";
    clock.advance(3000);
    EXPECT_EQ(reveal.itemId(), std::nullopt);
}

}  // namespace

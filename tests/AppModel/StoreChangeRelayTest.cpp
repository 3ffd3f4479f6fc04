// The relay of the history store's change notices, on a real store.
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/StoreChangeRelay.h"

#include <QSignalSpy>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class StoreChangeRelayTest : public HistoryStoreTest {
protected:
    // Events queued while the store is made are drained here, so they are handled before any relay
    // exists and cannot count in the tests.
    void SetUp() override {
        HistoryStoreTest::SetUp();
        makeStore();
        drainEvents();
    }
};

// With the panel hidden, three store changes produce no model notice, only one pending flag.
// takePendingStoreUpdate() returns it once and then clears it.
TEST_F(StoreChangeRelayTest, AHiddenPanelGetsNoNoticesAndOneDeferredUpdate) {
    StoreChangeRelay relay(*store);
    QSignalSpy notices(&relay, &StoreChangeRelay::modelNoticeNeeded);

    store->loadFirstPage();
    store->loadGroups();
    store->refreshCountsAfterCleanup();
    // Handled a turn later, never inside the store's own call.
    EXPECT_FALSE(relay.hasPendingStoreUpdate());
    drainEvents();

    EXPECT_EQ(notices.count(), 0);
    EXPECT_TRUE(relay.hasPendingStoreUpdate());
    EXPECT_TRUE(relay.takePendingStoreUpdate());
    EXPECT_FALSE(relay.takePendingStoreUpdate());
}

// With the panel visible, each store change becomes a queued model notice. Nothing arrives until
// the event loop runs, and no pending flag is left.
TEST_F(StoreChangeRelayTest, AVisiblePanelGetsOneNoticePerStoreChange) {
    StoreChangeRelay relay(*store);
    relay.setPanelVisible(true);
    QSignalSpy notices(&relay, &StoreChangeRelay::modelNoticeNeeded);
    QSignalSpy visibleItems(store.get(), &ClipboardHistoryStore::visibleItemsChanged);
    QSignalSpy groups(store.get(), &ClipboardHistoryStore::groupsChanged);

    store->loadGroups();
    store->loadFirstPage();
    // The store's two signals are counted as the number of changes the relay has to pass on; more
    // than one is required so that per-change relaying is actually tested.
    const int storeNotices = visibleItems.count() + groups.count();
    ASSERT_GT(storeNotices, 1);
    EXPECT_EQ(notices.count(), 0);
    drainEvents();

    EXPECT_GE(notices.count(), storeNotices);
    EXPECT_FALSE(relay.hasPendingStoreUpdate());
}

// The relay is destroyed while its notice is still queued, so draining the events afterwards must
// not reach the lambda.
TEST_F(StoreChangeRelayTest, NothingArrivesOnceTheRelayIsGone) {
    bool delivered = false;
    {
        StoreChangeRelay relay(*store);
        relay.setPanelVisible(true);
        QObject::connect(&relay, &StoreChangeRelay::modelNoticeNeeded, [&] { delivered = true; });
        store->loadGroups();
    }
    drainEvents();
    EXPECT_FALSE(delivered);
}

}  // namespace

// The search read in flight on its own: which load may still apply after
// others started or were cancelled, and the worker's read of a real SQLite
// store.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Services/History/SearchLoad.h"

#include <functional>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Each case runs steps on a fresh load slot; `first` and `second` are the
// numbers of the loads it started (0: not started).
TEST(SearchLoadTest, OnlyTheNewestLoadApplies) {
    struct Case {
        const char* label;
        std::function<void(SearchLoad&, SearchLoad::Ticket&, SearchLoad::Ticket&)> steps;
        bool firstCurrent;
        bool firstStopped;
        bool secondCurrent;
        bool inFlight;
    };
    using Ticket = SearchLoad::Ticket;
    const std::vector<Case> cases = {
        {"one load running", [](SearchLoad& l, Ticket& a, Ticket&) { a = l.start(); }, true, false,
         false, true},
        {"one load over",
         [](SearchLoad& l, Ticket& a, Ticket&) {
             a = l.start();
             l.finish(a.generation);
         },
         false, false, false, false},
        {"cancelled",
         [](SearchLoad& l, Ticket& a, Ticket&) {
             a = l.start();
             l.cancel();
         },
         false, true, false, false},
        {"replaced by a newer one",
         [](SearchLoad& l, Ticket& a, Ticket& b) {
             a = l.start();
             b = l.start();
         },
         false, true, true, true},
        {"the stale one ends after the newer started",
         [](SearchLoad& l, Ticket& a, Ticket& b) {
             a = l.start();
             b = l.start();
             l.finish(a.generation);
         },
         false, true, true, true},
        {"the newer one ends",
         [](SearchLoad& l, Ticket& a, Ticket& b) {
             a = l.start();
             b = l.start();
             l.finish(b.generation);
         },
         false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SearchLoad load;
        Ticket first;
        Ticket second;
        c.steps(load, first, second);
        EXPECT_EQ(load.isCurrent(first.generation), c.firstCurrent);
        EXPECT_EQ(first.stop.stop_requested(), c.firstStopped);
        if (second.generation != 0) {
            EXPECT_EQ(load.isCurrent(second.generation), c.secondCurrent);
            EXPECT_FALSE(second.stop.stop_requested());
            EXPECT_GT(second.generation, first.generation);
        }
        EXPECT_EQ(load.isInFlight(), c.inFlight);
    }
}

class SearchLoadReadTest : public HistoryStoreTest {};

// One scan brings the first page and the total of the search over every
// group of the user, and the count of the selected group.
TEST_F(SearchLoadReadTest, ReadsThePageTheTotalAndTheGroupCount) {
    const auto work = seedGroup("Work", 1);
    seedItems(3, temp(), userA, QStringLiteral("apple"));
    seedItems(2, work.id, userA, QStringLiteral("apple pie"));
    seedItems(4, temp(), userA, QStringLiteral("pear"));
    seedItems(2, temp(), userB, QStringLiteral("apple"));

    const auto result = SearchLoad::read(*persistence, QStringLiteral("apple"),
                                         PrivateItemSearch::ownTitleOnly, work.id, userA, 4);
    EXPECT_EQ(result.page.items.size(), 4u);
    for (const auto& item : result.page.items) {
        EXPECT_TRUE(item.textContent->startsWith(QStringLiteral("apple")));
        EXPECT_EQ(item.userId, userA);
    }
    EXPECT_EQ(result.page.totalCount, 5);
    EXPECT_EQ(result.groupTotal, 2);

    persistence->fail("countItems");
    EXPECT_THROW(SearchLoad::read(*persistence, QStringLiteral("apple"),
                                  PrivateItemSearch::ownTitleOnly, work.id, userA, 4),
                 db::DatabaseError);
}

}  // namespace

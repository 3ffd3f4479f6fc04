// The selection moves through the card strip.
#include "AppModel/CardSelection.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace corvantile;

namespace {

TEST(CardSelectionTest, MovesStopAtTheEndsAndDoNothingOnAnEmptyStrip) {
    enum class Move { next, previous, pageNext, pagePrevious };
    struct Case {
        Move move;
        qint64 index;
        qint64 count;
        qint64 pageSize;
        std::optional<qint64> expected;
    };
    const std::vector<Case> cases{
        // Three cards, the third selected: it stays, but it is a move.
        {Move::next, 2, 3, 5, 2},
        {Move::next, 0, 3, 5, 1},
        {Move::previous, 0, 3, 5, 0},
        {Move::previous, 2, 3, 5, 1},
        // Ten cards, pages of four.
        {Move::pagePrevious, 1, 10, 4, 0},
        {Move::pageNext, 8, 10, 4, 9},
        {Move::pageNext, 1, 10, 4, 5},
        {Move::pagePrevious, 9, 10, 4, 5},
        // No whole card on screen: the page moves do nothing.
        {Move::pageNext, 1, 10, 0, std::nullopt},
        {Move::pagePrevious, 5, 10, 0, std::nullopt},
        // An empty strip.
        {Move::next, 0, 0, 5, std::nullopt},
        {Move::previous, 0, 0, 5, std::nullopt},
        {Move::pageNext, 0, 0, 5, std::nullopt},
        // A selection left beyond a list that shrank comes back to its end.
        {Move::next, 7, 3, 5, 2},
        // Extreme values neither overflow nor escape the list.
        {Move::pageNext, 1, 10, std::numeric_limits<qint64>::max(), 9},
        {Move::next, std::numeric_limits<qint64>::max(), 10, 5, 9},
        {Move::pagePrevious, std::numeric_limits<qint64>::min(), 10, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.move) << " from " << c.index << " of " << c.count
                                        << ", page " << c.pageSize);
        std::optional<qint64> result;
        switch (c.move) {
            case Move::next:
                result = CardSelection::next(c.index, c.count);
                break;
            case Move::previous:
                result = CardSelection::previous(c.index, c.count);
                break;
            case Move::pageNext:
                result = CardSelection::pageNext(c.index, c.count, c.pageSize);
                break;
            case Move::pagePrevious:
                result = CardSelection::pagePrevious(c.index, c.count, c.pageSize);
                break;
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(CardSelectionTest, AfterARemovalTheSelectionStaysOnACard) {
    EXPECT_EQ(CardSelection::afterRemoval(1, 3), 1);
    EXPECT_EQ(CardSelection::afterRemoval(3, 3), 2) << "the last card was removed";
    EXPECT_EQ(CardSelection::afterRemoval(0, 0), 0) << "the only card was removed";
}

}  // namespace

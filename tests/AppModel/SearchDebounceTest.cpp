// The search field's debounce on a manual clock.
#include "AppModel/SearchDebounce.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace corvantile;

namespace {

// Fixture that appends every settled value, in order, to settled, with the clock advanced only by
// hand.
class SearchDebounceTest : public ::testing::Test {
protected:
    SearchDebounceTest() {
        QObject::connect(&debounce, &SearchDebounce::settled,
                         [this](const QString& text) { settled << text; });
    }

    // Each step: milliseconds to wait, then the text typed (none: only wait).
    void run(std::initializer_list<std::pair<qint64, std::optional<QString>>> steps) {
        for (const auto& [wait, text] : steps) {
            clock.advance(wait);
            // A nullopt step only moves the clock, which lets a pending wait run out without a new
            // submit.
            if (text) debounce.submit(*text);
        }
    }

    ManualClock clock;
    SearchDebounce debounce{clock};
    QStringList settled;
};

TEST_F(SearchDebounceTest, DeliversTheLastValue200msAfterTheLastChange) {
    // Each change comes 50 ms after the last and restarts the wait. The clock ends at 150 ms and
    // delivery is due at 350 ms, which the next two advances straddle.
    run({{0, "c"}, {50, "co"}, {50, "cod"}, {50, "code"}});
    clock.advance(199);
    EXPECT_TRUE(settled.isEmpty());
    clock.advance(1);
    EXPECT_EQ(settled, QStringList{"code"});
    EXPECT_FALSE(debounce.isWaiting());
}

TEST_F(SearchDebounceTest, TheFirstValueCountsEvenWhenEmpty) {
    debounce.submit(QString());
    clock.advance(200);
    EXPECT_EQ(settled, QStringList{""});
}

TEST_F(SearchDebounceTest, ACharacterTypedAndDeletedWithinTheWaitGivesOneStep) {
    // "a" is replaced within its wait, so only the final "" is delivered, and it is delivered only
    // once, as the later 1000 ms advance shows.
    run({{0, ""}, {100, "a"}, {100, ""}});
    clock.advance(199);
    EXPECT_TRUE(settled.isEmpty());
    clock.advance(1);
    EXPECT_EQ(settled, QStringList{""});
    clock.advance(1000);
    EXPECT_EQ(settled.size(), 1);
}

TEST_F(SearchDebounceTest, ARepeatedValueNeitherRestartsNorDelivers) {
    run({{0, "x"}, {150, "x"}});
    clock.advance(50);  // 200 ms after the first "x"
    EXPECT_EQ(settled, QStringList{"x"});

    // The same text again after it was delivered is still a repeat.
    run({{500, "x"}});
    clock.advance(1000);
    EXPECT_EQ(settled, QStringList{"x"});

    // "y" settles 200 ms after it is typed. The following "x" differs from the last delivered "y",
    // so it counts again and settles 200 ms later; the nullopt step only waits.
    run({{0, "y"}, {200, "x"}, {200, std::nullopt}});
    EXPECT_EQ(settled, (QStringList{"x", "y", "x"}));
}

// A debounce destroyed with a value pending leaves no timer on its clock and delivers nothing.
TEST_F(SearchDebounceTest, NothingIsDeliveredAfterTheDebounceIsGone) {
    ManualClock own;
    QStringList delivered;
    {
        SearchDebounce shortLived(own);
        QObject::connect(&shortLived, &SearchDebounce::settled,
                         [&](const QString& text) { delivered << text; });
        shortLived.submit("gone");
    }
    own.advance(500);
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(own.pendingTimers(), 0);
}

}  // namespace

// The privacy-password rules of copying, deleting, changing visibility and
// emptying the temporary group, each as one table.
#include "AppModel/ProtectedItemRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvantile;

namespace {

using Rules = ProtectedItemRules;

// The three password states every table draws on: none set, set but still locked, and set and
// unlocked.
constexpr PasswordState none{false, false};
constexpr PasswordState locked{true, false};
constexpr PasswordState unlocked{true, true};

// Builds the SCOPED_TRACE label so a failing row names its case; for example private_ with locked
// gives "private, locked". Any visibility other than public_ and semiPrivate is printed as
// "private".
std::string describe(VisibilityType visibility, PasswordState password) {
    const char* level = visibility == VisibilityType::public_       ? "public"
                        : visibility == VisibilityType::semiPrivate ? "semi-private"
                                                                    : "private";
    const char* state = !password.isSet       ? "no password"
                        : password.isUnlocked ? "unlocked"
                                              : "locked";
    return std::string(level) + ", " + state;
}

TEST(ProtectedItemRulesTest, CopyAsksOnlyForPrivateCardsAndTheAccountComesFirst) {
    using Step = Rules::CopyStep;
    struct Case {
        VisibilityType visibility;
        PasswordState password;
        Step expected;
    };
    // Only private cards depend on the password: with none, copying is refused; locked asks for
    // it; unlocked copies. Public and semi-private cards copy in every listed state.
    const std::vector<Case> cases{
        {VisibilityType::public_, none, Step::copy},
        {VisibilityType::public_, locked, Step::copy},
        {VisibilityType::semiPrivate, none, Step::copy},
        {VisibilityType::semiPrivate, locked, Step::copy},
        {VisibilityType::private_, none, Step::refusedWithoutPassword},
        {VisibilityType::private_, locked, Step::askPassword},
        {VisibilityType::private_, unlocked, Step::copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.visibility, c.password));
        // With QString() as the account message, the expected step comes from the table alone.
        EXPECT_EQ(Rules::copy(c.visibility, QString(), c.password), c.expected);
        // Whatever the card and the password, a refused account wins.
        EXPECT_EQ(Rules::copy(c.visibility, QStringLiteral("请先登录后使用"), c.password),
                  Step::refusedByAccount);
    }
}

TEST(ProtectedItemRulesTest, DeleteConfirmsFirstThenAsksForProtectedCardsWhileLocked) {
    using Step = Rules::DeleteStep;
    // The three columns are remove() with the confirmation setting on, remove() with it off, and
    // removeConfirmed() after the user has confirmed.
    struct Case {
        VisibilityType visibility;
        PasswordState password;
        Step withConfirmation;
        Step withoutConfirmation;
        Step onceConfirmed;
    };
    // Public cards never involve the password. Protected cards with no password are refused by
    // both remove() calls, yet removeConfirmed() removes them. Locked protected cards are
    // confirmed first and ask for the password only after that. Unlocked ones act like public
    // cards.
    const std::vector<Case> cases{
        {VisibilityType::public_, none, Step::confirm, Step::remove, Step::remove},
        {VisibilityType::public_, locked, Step::confirm, Step::remove, Step::remove},
        {VisibilityType::public_, unlocked, Step::confirm, Step::remove, Step::remove},
        {VisibilityType::semiPrivate, none, Step::refusedWithoutPassword,
         Step::refusedWithoutPassword, Step::remove},
        {VisibilityType::semiPrivate, locked, Step::confirm, Step::askPassword, Step::askPassword},
        {VisibilityType::semiPrivate, unlocked, Step::confirm, Step::remove, Step::remove},
        {VisibilityType::private_, none, Step::refusedWithoutPassword, Step::refusedWithoutPassword,
         Step::remove},
        {VisibilityType::private_, locked, Step::confirm, Step::askPassword, Step::askPassword},
        {VisibilityType::private_, unlocked, Step::confirm, Step::remove, Step::remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.visibility, c.password));
        // The bool is the confirmation setting. With it on, every listed case except a protected
        // card without a password gets confirm first.
        EXPECT_EQ(Rules::remove(c.visibility, true, c.password), c.withConfirmation);
        EXPECT_EQ(Rules::remove(c.visibility, false, c.password), c.withoutConfirmation);
        EXPECT_EQ(Rules::removeConfirmed(c.visibility, c.password), c.onceConfirmed);
    }
}

TEST(ProtectedItemRulesTest, EveryVisibilityChangeNeedsAPasswordToExist) {
    using Step = Rules::VisibilityStep;
    struct Case {
        VisibilityType from;
        VisibilityType to;
        PasswordState password;
        Step expected;
    };
    // A change to the same visibility is unchanged even with no password, so that check comes
    // before any password rule. A real change with no password is refused, a locked one asks, and
    // an unlocked one applies.
    const std::vector<Case> cases{
        {VisibilityType::private_, VisibilityType::private_, none, Step::unchanged},
        {VisibilityType::public_, VisibilityType::public_, locked, Step::unchanged},
        {VisibilityType::private_, VisibilityType::public_, none, Step::refusedWithoutPassword},
        {VisibilityType::public_, VisibilityType::semiPrivate, none, Step::refusedWithoutPassword},
        {VisibilityType::public_, VisibilityType::private_, locked, Step::askPassword},
        {VisibilityType::private_, VisibilityType::public_, locked, Step::askPassword},
        {VisibilityType::semiPrivate, VisibilityType::private_, unlocked, Step::apply},
    };
    for (const Case& c : cases) {
        // The trace shows both ends, for example "private, no password → public, no password".
        SCOPED_TRACE(describe(c.from, c.password) + " → " + describe(c.to, c.password));
        EXPECT_EQ(Rules::changeVisibility(c.from, c.to, c.password), c.expected);
    }
}

TEST(ProtectedItemRulesTest, ClearingTheTemporaryGroup) {
    using Step = Rules::ClearStep;
    struct Request {
        qint64 count;
        bool holdsProtected;
        bool isPasswordSet;
        Step expected;
    };
    // A count of zero or -1 is empty whatever the other flags. A positive count holding protected
    // items with no password set is refused. Any other positive count goes to confirmation.
    const std::vector<Request> requests{
        {0, false, false, Step::empty},   {0, true, false, Step::empty},
        {-1, false, true, Step::empty},   {3, true, false, Step::refusedWithoutPassword},
        {3, false, false, Step::confirm}, {3, true, true, Step::confirm},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.count);
        EXPECT_EQ(Rules::requestClear(r.count, r.holdsProtected, r.isPasswordSet), r.expected);
    }
    // After confirmation only a locked password asks; with none or unlocked the group is cleared.
    EXPECT_EQ(Rules::confirmClear(none), Step::clear);
    EXPECT_EQ(Rules::confirmClear(locked), Step::askPassword);
    EXPECT_EQ(Rules::confirmClear(unlocked), Step::clear);
}

}  // namespace

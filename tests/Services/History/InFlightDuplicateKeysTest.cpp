// The keys of the captures being stored: one claim per key at a time, and a
// claim made before an account switch never frees a key of the new account.
#include "Services/History/InFlightDuplicateKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using corvantile::InFlightDuplicateKeys;

namespace {

TEST(InFlightDuplicateKeysTest, ClaimsReleasesAndAccountSwitches) {
    struct Case {
        const char* label;
        std::function<void(InFlightDuplicateKeys&)> steps;
        bool claimsKeyAgain;  // a claim of "k" after the steps succeeds
    };
    const std::vector<Case> cases = {
        {"nothing held", [](InFlightDuplicateKeys&) {}, true},
        {"held", [](InFlightDuplicateKeys& keys) { ASSERT_TRUE(keys.claim("k")); }, false},
        {"released",
         [](InFlightDuplicateKeys& keys) {
             const auto claim = keys.claim("k");
             ASSERT_TRUE(claim);
             keys.release(*claim);
         },
         true},
        {"another key held", [](InFlightDuplicateKeys& keys) { ASSERT_TRUE(keys.claim("j")); },
         true},
        {"freed by an account switch",
         [](InFlightDuplicateKeys& keys) {
             ASSERT_TRUE(keys.claim("k"));
             keys.clear();
         },
         true},
        {"claimed again after the switch, then the old claim ends",
         [](InFlightDuplicateKeys& keys) {
             const auto before = keys.claim("k");
             ASSERT_TRUE(before);
             keys.clear();
             ASSERT_TRUE(keys.claim("k"));
             keys.release(*before);
         },
         false},
        {"the new account's own claim ends",
         [](InFlightDuplicateKeys& keys) {
             keys.clear();
             const auto claim = keys.claim("k");
             ASSERT_TRUE(claim);
             keys.release(*claim);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        InFlightDuplicateKeys keys;
        c.steps(keys);
        EXPECT_EQ(keys.contains("k"), !c.claimsKeyAgain);
        EXPECT_EQ(keys.claim("k").has_value(), c.claimsKeyAgain);
    }
}

}  // namespace

/*
 * Checks that hasSearchQuery() follows the search text at once and is true only when the text
 * holds a character other than spaces, tabs or line breaks.
 */
#include "AppModel/AppModelTestSupport.h"

using namespace corvantile;
using namespace corvantile::test;

namespace {

class HasSearchQueryTest : public AppModelFixture {};

TEST_F(HasSearchQueryTest, CountsOnlyTextBeyondWhiteSpaceAndLineBreaks) {
    auto& m = makeModel();
    const struct {
        const char* text;
        bool query;
    } cases[] = {
        {"", false}, {"   ", false},    {"\n\t \r\n", false},
        {"a", true}, {"  密码 ", true}, {"\nx\n", true},
    };
    for (const auto& c : cases) {
        // The trace names the text of a failing case, since one loop runs all six.
        SCOPED_TRACE(c.text);
        m.setSearchText(QString::fromUtf8(c.text));
        // At once, not after the search's debounce.
        EXPECT_EQ(m.hasSearchQuery(), c.query);
    }
}

}  // namespace

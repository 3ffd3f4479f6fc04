#include "Views/Color.h"

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

struct HexCase {
    const char* input;
    int red, green, blue, alpha;
};

TEST(Color, FromHexReadsThreeSixAndEightDigitFormsAndFallsBackToOpaqueBlack) {
    const HexCase cases[] = {
        {"#FF3B30", 255, 59, 48, 255},
        {"FF3B30", 255, 59, 48, 255},
        {"#ff3b30", 255, 59, 48, 255},
        {"  #FF3B30 \n", 255, 59, 48, 255},  // blanks trimmed along with the #
        {"#ABC", 0xAA, 0xBB, 0xCC, 255},
        {"#80FF0000", 255, 0, 0, 128},  // eight digits: alpha first
        {"12345", 0, 0, 0, 255},
        {"1234567", 0, 0, 0, 255},
        {"", 0, 0, 0, 255},
        {"#", 0, 0, 0, 255},
        {"GHIJKL", 0, 0, 0, 255},    // six characters, nothing scannable
        {"FF-3B-30", 0, 0, 255, 0},  // inner hyphens stay: 8 characters, only "FF" scans
        {"#12G456", 0, 0, 0x12, 255},
        {"##00FF00##", 0, 255, 0, 255},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.input);
        const QColor color = Color::colorFromHex(QString::fromUtf8(c.input));
        EXPECT_EQ(color.spec(), QColor::Rgb);
        EXPECT_EQ(color.red(), c.red);
        EXPECT_EQ(color.green(), c.green);
        EXPECT_EQ(color.blue(), c.blue);
        EXPECT_EQ(color.alpha(), c.alpha);
    }
}

TEST(Color, LengthCountsCharactersAsReadNotCodeUnits) {
    // One letter with a combining accent is one character: "AB" + "C\u0301" has
    // three, and the scan stops at the accent.
    const QColor accented =
        Color::colorFromHex(QString::fromUtf8("AB"
                                              "C\xCC\x81"));
    EXPECT_EQ(accented.red(), 0xAA);
    EXPECT_EQ(accented.green(), 0xBB);
    EXPECT_EQ(accented.blue(), 0xCC);

    // A letter outside the BMP is one character too, and is kept by the trim.
    const QColor astral = Color::colorFromHex(QString::fromUtf8("#AB\xF0\x9D\x90\x80"));  // U+1D400
    // Three characters; "AB" scans as 0xAB, read as three one-digit channels.
    EXPECT_EQ(astral.red(), 0);
    EXPECT_EQ(astral.green(), 0xAA);
    EXPECT_EQ(astral.blue(), 0xBB);
}

}  // namespace

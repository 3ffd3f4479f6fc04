#include "Views/Style/Color.h"
#include "Views/Style/FusionAppearance.h"

#include <QApplication>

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

namespace {

using corvantile::Color;

struct SystemColourCase {
    const char* name;
    QColor (*colour)(Color::Appearance);
    QRgb light;
    QRgb dark;
};

TEST(Color, SystemColoursHaveALightAndADarkForm) {
    const SystemColourCase cases[] = {
        {"red", &Color::systemRed, qRgb(255, 59, 48), qRgb(255, 69, 58)},
        {"green", &Color::systemGreen, qRgb(52, 199, 89), qRgb(48, 209, 88)},
        {"orange", &Color::systemOrange, qRgb(255, 149, 0), qRgb(255, 159, 10)},
        {"accent", &Color::systemAccent, qRgb(0, 122, 255), qRgb(10, 132, 255)},
        {"window", &Color::windowBackground, qRgb(0xF2, 0xF2, 0xF5), qRgb(0x2B, 0x2B, 0x2E)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour(Color::Appearance::light).rgba(), c.light);
        EXPECT_EQ(c.colour(Color::Appearance::dark).rgba(), c.dark);
    }
    // Labels are black on light and white on dark, primary above secondary
    // above tertiary.
    using A = Color::Appearance;
    EXPECT_EQ(Color::label(A::light).rgb(), qRgb(0, 0, 0));
    EXPECT_EQ(Color::label(A::dark).rgb(), qRgb(255, 255, 255));
    for (A a : {A::light, A::dark}) {
        EXPECT_GT(Color::label(a).alphaF(), Color::secondaryLabel(a).alphaF());
        EXPECT_GT(Color::secondaryLabel(a).alphaF(), Color::tertiaryLabel(a).alphaF());
        EXPECT_LT(Color::popoverMaterial(a).alpha(), 255);
        EXPECT_GT(Color::popoverMaterial(a).alpha(), 200);
    }
}

TEST(Color, WithOpacityScalesAlpha) {
    EXPECT_NEAR(Color::withOpacity(QColor(255, 0, 0, 128), 0.5).alphaF(), 0.25, 0.01);
    EXPECT_NEAR(Color::withOpacity(Qt::white, 0.16).alphaF(), 0.16, 0.01);
}

}  // namespace

namespace {

TEST(Color, CurrentAppearanceFollowsTheApplicationPalette) {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(corvantile::FusionAppearance::darkPalette());
    EXPECT_EQ(corvantile::Color::currentAppearance(), corvantile::Color::Appearance::dark);
    EXPECT_EQ(corvantile::Color::systemRed().rgb(), qRgb(255, 69, 58));
    QApplication::setPalette(corvantile::FusionAppearance::lightPalette());
    EXPECT_EQ(corvantile::Color::currentAppearance(), corvantile::Color::Appearance::light);
    QApplication::setPalette(before);
}

}  // namespace

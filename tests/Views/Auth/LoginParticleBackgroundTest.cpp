/*
 * Checks the sign-in particle background as pure geometry and painting. Each centre drifts on a
 * sine and cosine around a table position scaled to the canvas. Scale leaves centres unchanged,
 * while canvasSize and origin move them. Millisecond timestamps become reference seconds. Lines
 * join centres nearer than 190 with fading opacity. A painted dot and the blurred copy have the
 * expected colour and alpha. The same file checks LoginView's static e-mail rule and lockout
 * countdown text. Every drift case uses the fixed moment kT, so each run computes the same
 * positions.
 */
#include "Views/Auth/LoginParticleBackground.h"
#include "Views/Auth/LoginView.h"
#include "Views/Style/Color.h"

#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace corvantile;
using namespace corvantile::test;

namespace {

constexpr double kT = 700'000'000.25;  // a fixed moment, seconds since 2001

TEST(LoginParticleBackground, CentresFollowTheDriftFormulas) {
    LoginParticleBackground field;
    const QSizeF size(420, 360);
    const auto centres = field.centres(kT, size);
    for (int i = 0; i < LoginParticleBackground::particleCount; ++i) {
        const auto& p = LoginParticleBackground::particles()[i];
        // x is width × p.x plus a sine of amplitude 24. y is height × p.y plus a cosine of
        // amplitude 18, running at 0.8 of the particle's speed.
        EXPECT_NEAR(centres[i].x(), 420 * p.x + 24 * std::sin(p.speed * kT + p.phase), 1e-6) << i;
        EXPECT_NEAR(centres[i].y(), 360 * p.y + 18 * std::cos(p.phase + 0.8 * p.speed * kT), 1e-6)
            << i;
    }
    // The first particle of the table, by hand.
    EXPECT_NEAR(centres[0].x(), 42 + 24 * std::sin(0.42 * kT), 1e-6);
    // Here 42 = 420 × 0.1 and 64.8 = 360 × 0.18, so the first particle has x 0.1, y 0.18, speed
    // 0.42 and phase 0.
    EXPECT_NEAR(centres[0].y(), 64.8 + 18 * std::cos(0.8 * 0.42 * kT), 1e-6);
}

TEST(LoginParticleBackground, ScaleLeavesCentresAndOriginAndCanvasMoveThem) {
    LoginParticleBackground sharp;
    LoginParticleBackground enlarged;
    // Scale is meant only for how large things are drawn, so the enlarged field must report
    // identical centres.
    enlarged.scale = 1.8;
    EXPECT_EQ(sharp.centres(kT, {420, 360}), enlarged.centres(kT, {420, 360}));

    // The card's copy: the full form's canvas, shifted by the card's corner.
    LoginParticleBackground card;
    // With canvasSize set, the size passed to centres (372 × 190) no longer positions the
    // particles. A full-canvas centre at (100, 200) lands at (76, 90) after the origin (24, 110)
    // is subtracted.
    card.canvasSize = QSizeF(420, 360);
    card.origin = QPointF(24, 110);
    const auto full = sharp.centres(kT, {420, 360});
    const auto shifted = card.centres(kT, {372, 190});
    for (int i = 0; i < LoginParticleBackground::particleCount; ++i)
        EXPECT_EQ(shifted[i], full[i] - QPointF(24, 110)) << i;
}

TEST(LoginParticleBackground, ReferenceSecondsCountFrom2001) {
    // A timestamp of 978307200000 ms maps to zero, and 1500 ms later maps to 1.5 s.
    EXPECT_DOUBLE_EQ(LoginParticleBackground::referenceSeconds(978'307'200'000), 0);
    EXPECT_DOUBLE_EQ(LoginParticleBackground::referenceSeconds(978'307'201'500), 1.5);
}

TEST(LoginParticleBackground, LinesJoinCentresCloserThan190) {
    LoginParticleBackground field;
    const std::optional<qreal> near = field.lineOpacity({0, 0}, {189, 0});
    ASSERT_TRUE(near);
    // Opacity is (1 − distance/190) × 0.34 × field opacity. At 189 that leaves 1/190 of 0.34. At
    // 95 it is 0.5 × 0.34, scaled here by 0.95. At exactly 190 and at 500 (the 300-400 pair) there
    // is no line.
    EXPECT_NEAR(*near, (1.0 / 190) * 0.34, 1e-12);
    EXPECT_FALSE(field.lineOpacity({0, 0}, {190, 0}));
    EXPECT_FALSE(field.lineOpacity({0, 0}, {300, 400}));
    field.opacity = 0.95;
    EXPECT_NEAR(*field.lineOpacity({0, 0}, {0, 95}), 0.5 * 0.34 * 0.95, 1e-12);
}

TEST(LoginParticleBackground, ADotsCentreIsPaintedInTheAccent) {
    LoginParticleBackground field;
    QImage image(420, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The painter is scoped so it finishes painting before the image's pixels are read.
        QPainter painter(&image);
        field.paint(painter, kT, image.size());
    }
    const QPoint centre = field.centres(kT, image.size())[0].toPoint();
    const QColor pixel = pixelAt(image, centre);
    // Accent at 0.78 over white; the faint lines that leave the dot are
    // painted over it and may deepen the centre a little.
    const QColor accent = Color::shelfAccent();
    // Each channel must equal 0.78 of the accent plus 0.22 of white, within 10. For example, an
    // accent red of 100 expects about 78 + 56 = 134.
    EXPECT_NEAR(pixel.red(), 0.78 * accent.red() + 0.22 * 255, 10);
    EXPECT_NEAR(pixel.green(), 0.78 * accent.green() + 0.22 * 255, 10);
    EXPECT_NEAR(pixel.blue(), 0.78 * accent.blue() + 0.22 * 255, 10);
}

TEST(LoginParticleBackground, TheBlurredCopyIsSoftAndTransparentAway) {
    LoginParticleBackground card;
    card.canvasSize = QSizeF(420, 360);
    card.scale = 1.8;
    card.blurRadius = 18;
    card.opacity = 0.95;
    const QImage image = card.renderBlurred(kT, {420, 360});
    const QPoint centre =
        (card.centres(kT, {420, 360})[5] * LoginParticleBackground::blurredResolution).toPoint();
    const QColor atDot = pixelAt(image, centre);
    EXPECT_GT(atDot.alpha(), 0);
    // Spread out: far weaker than the sharp dot's 0.70 × 0.95.
    EXPECT_LT(atDot.alphaF(), 0.5);
}

// ---------------------------------------------------------------- e-mail rule

TEST(LoginEmailRule, Table) {
    // 124 letters plus the four characters "@b.c" give exactly 128.
    const QString local128 = QString(124, u'a') + QStringLiteral("@b.c");
    ASSERT_EQ(local128.size(), 128);
    struct Case {
        QString email;
        bool valid;
        const char* label;
    };
    const std::vector<Case> cases = {
        {local128, true, "128 characters"},
        {QStringLiteral("a") + local128, false, "129 characters"},
        {QStringLiteral(" ") + local128, true, "128 with a leading space"},
        {QStringLiteral(" a@b.c\t"), true, "leading space, trailing tab"},
        {QStringLiteral("a@b.c\n"), false, "trailing line break"},
        {QStringLiteral("a b@c.d"), false, "inner space"},
        {QStringLiteral("a@@b"), true, "adjacent at signs count as one"},
        {QStringLiteral("a@b@c"), false, "two at signs with text between"},
        {QStringLiteral("@a"), false, "leading at sign"},
        {QStringLiteral("a@"), false, "trailing at sign"},
        {QStringLiteral("ab.c"), false, "no at sign"},
        {QStringLiteral("a\u00A0@b.c"), false, "no-break space inside"},
        {QStringLiteral("\u3000a@b.c"), true, "ideographic space trimmed"},
        {QString(), false, "empty"},
    };
    // Each case's label is printed on failure, so the failing row of the table can be found.
    for (const Case& c : cases) EXPECT_EQ(LoginView::isEmailValid(c.email), c.valid) << c.label;
}

TEST(LoginEmailRule, CountdownText) {
    // The seconds split into whole minutes and remaining seconds without zero padding: 900 gives
    // 15 and 0, 61 gives 1 and 1.
    EXPECT_EQ(LoginView::countdownText(900), QStringLiteral("账号已锁定 15 分 0 秒"));
    EXPECT_EQ(LoginView::countdownText(61), QStringLiteral("账号已锁定 1 分 1 秒"));
    EXPECT_EQ(LoginView::countdownText(59), QStringLiteral("账号已锁定 0 分 59 秒"));
}

}  // namespace

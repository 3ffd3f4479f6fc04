// The painting helpers the views share: continuous rounded shapes, the
// pre-blurred shadow, the pixel filters and the application icon mark.
#include "Views/Controls/AppIconMark.h"
#include "Views/Style/Color.h"
#include "Views/Style/ImageFilters.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"

#include "support/Screenshots.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Premultiplied ARGB filled with transparent, so any pixel a helper leaves untouched reads alpha
// 0.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(RoundedShape, RoundsOnlyTheGivenCornersAndCapsRadiiAtHalfTheSide) {
    // top(14) rounds only the two top corners. Points one pixel in from those corners fall outside
    // the curve, while the bottom corners stay square.
    const QPainterPath sheet = RoundedShape::path(QRectF(0, 0, 200, 100), CornerRadii::top(14));
    EXPECT_FALSE(sheet.contains(QPointF(1, 1)));
    EXPECT_FALSE(sheet.contains(QPointF(199, 1)));
    EXPECT_TRUE(sheet.contains(QPointF(0.5, 99.5)));
    EXPECT_TRUE(sheet.contains(QPointF(199.5, 99.5)));
    // (14, 14) is the centre of the top-left arc and lies inside the shape.
    EXPECT_TRUE(sheet.contains(QPointF(14, 14)));

    // A radius beyond half the side gives a capsule-like end, not a
    // self-crossing outline.
    const QPainterPath pill = RoundedShape::path(QRectF(0, 0, 100, 20), 50);
    // The radius 50 exceeds half the height of 20, yet the bounding rect still equals the
    // rectangle, because the radius is capped.
    EXPECT_TRUE(pill.contains(QPointF(50, 10)));
    EXPECT_FALSE(pill.contains(QPointF(1, 1)));
    EXPECT_EQ(pill.boundingRect(), QRectF(0, 0, 100, 20));
}

TEST(SoftShadow, FallsOffOutsideTheShapeAndMatchesADirectBlur) {
    // Cleared first so that the cache size checked at the end counts only this shadow.
    SoftShadow::clearCache();
    const QRectF shape(40, 40, 300, 120);
    QImage sliced = canvas(380, 200);
    {
        QPainter painter(&sliced);
        SoftShadow::paint(painter, shape, CornerRadii::all(14), QColor(0, 0, 0, 255), 12);
    }
    // Deep inside: the full colour; at the edge about half; past the reach
    // of three deviations nothing.
    EXPECT_GE(pixelAt(sliced, {190, 100}).alpha(), 250);
    // The shape's top edge is at y 40. With a blur of 12, alpha there is about half, under 12 one
    // blur radius out, and zero 19 pixels out.
    EXPECT_NEAR(pixelAt(sliced, {190, 40}).alpha(), 128, 20);
    EXPECT_LT(pixelAt(sliced, {190, 40 - 12}).alpha(), 12);
    EXPECT_EQ(pixelAt(sliced, {190, 40 - 19}).alpha(), 0);

    // The same shadow blurred in one piece.
    QImage direct = canvas(380, 200);
    {
        QPainter painter(&direct);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(RoundedShape::path(shape, 14), QColor(0, 0, 0, 255));
    }
    // The reference blurs the whole filled shape in one pass. The sampled points above, inside a
    // corner, to the left and near the bottom-right must match it within 6.
    ImageFilters::blur(direct, 12);
    for (const QPoint p : {QPoint(190, 30), QPoint(45, 45), QPoint(30, 100), QPoint(335, 155)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        EXPECT_NEAR(pixelAt(sliced, p).alpha(), pixelAt(direct, p).alpha(), 6);
    }
    // One paint leaves exactly one cached shadow.
    EXPECT_EQ(SoftShadow::cacheSize(), 1);
}

TEST(ImageFilters, BlurSpreadsCoverageAndColourShiftsActOnColourOnly) {
    QImage dot = canvas(41, 41);
    // A 5 by 5 opaque white square centred in a 41 by 41 canvas.
    for (int y = 18; y <= 22; ++y)
        for (int x = 18; x <= 22; ++x) dot.setPixelColor(x, y, QColor(255, 255, 255, 255));
    ImageFilters::blur(dot, 8);
    // Blurring spreads the square: its centre loses coverage, x 27 (five pixels past its edge)
    // gains some, and the far corner stays empty.
    EXPECT_LT(dot.pixelColor(20, 20).alpha(), 200);
    EXPECT_GT(dot.pixelColor(27, 20).alpha(), 0);
    EXPECT_EQ(dot.pixelColor(0, 0).alpha(), 0);

    QImage red = canvas(4, 4);
    red.fill(QColor(255, 0, 0, 128));
    QImage grey = red;
    // With all three arguments at zero, the red turns grey: its channels end up within 2 of each
    // other while alpha stays at 128.
    ImageFilters::adjustColors(grey, 0, 0, 0);
    const QColor g = grey.pixelColor(1, 1);
    EXPECT_NEAR(g.red(), g.green(), 2);
    EXPECT_NEAR(g.green(), g.blue(), 2);
    EXPECT_NEAR(g.alpha(), 128, 1);

    QImage bright = red;
    // These arguments take the red to white. pixelColor returns unpremultiplied values, so alpha
    // 128 does not darken the compared rgb.
    ImageFilters::adjustColors(bright, 0, 1, 1);
    EXPECT_EQ(bright.pixelColor(1, 1).rgb(), qRgb(255, 255, 255));

    QImage turned = red;
    // A first argument of 120 shifts red's hue so that green ends up above red.
    ImageFilters::adjustColors(turned, 120, 1, 0);
    const QColor t = turned.pixelColor(1, 1);
    EXPECT_GT(t.green(), t.red());
}

TEST(AppIconMark, ShowsTheArtworkOrTheMonogramFallbackInARoundedSquare) {
    useViewFonts();
    AppIconMark artwork;
    artwork.resize(56, 56);
    // The default mark finds its artwork. The top-left pixel is clear because of the rounded
    // square, while (28, 10) is fully covered.
    EXPECT_TRUE(artwork.showsArtwork());
    const QImage art = grabImage(artwork);
    EXPECT_EQ(pixelAt(art, {0, 0}).alpha(), 0);
    EXPECT_EQ(pixelAt(art, {28, 10}).alpha(), 255);

    // A path to a resource that does not exist makes the mark fall back to the monogram.
    AppIconMark fallback(nullptr, QStringLiteral(":/icons/missing.svg"));
    fallback.resize(80, 56);  // the mark keeps a centred square of 56
    EXPECT_FALSE(fallback.showsArtwork());
    const QImage mono = grabImage(fallback);
    saveScreenshot(mono, QStringLiteral("app-icon-mark-fallback"));
    // At 80 by 56 the centred square spans x 12 to 68, so x 5 is clear, and (40, 4) shows the
    // accent fill.
    EXPECT_EQ(pixelAt(mono, {5, 28}).alpha(), 0);
    EXPECT_EQ(pixelAt(mono, {40, 4}).rgb(), Color::systemAccent().rgb());
    // White letters in the middle band.
    bool white = false;
    // Scans the middle row for any pure white pixel belonging to the letters.
    for (int x = 20; x < 60; ++x)
        white = white || pixelAt(mono, {x, 28}).rgb() == qRgb(255, 255, 255);
    EXPECT_TRUE(white);
}

// The mark keeps its pixels between paints, yet an image file that changed
// is read again, and a scaled painter still gets crisp vector drawing.
TEST(AppIconMark, AChangedImageFileIsDrawnAnew) {
    TempDir dir;
    const QString path = dir.filePath("mark.svg");
    // Writes a 10 by 10 SVG filled with the given colour, then sets its modification time.
    const auto writeSquare = [&](const char* colour, const QDateTime& when) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                              R"(<rect width="10" height="10" fill=")") +
                   colour + "\"/></svg>");
        file.close();
        // The file is closed first so the written bytes are flushed, then reopened because setting
        // a file time needs an open file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    // The times are set explicitly, the second 30 seconds after the first, so the two writes carry
    // distinct modification times however fast they run.
    const QDateTime first = QDateTime::currentDateTime().addSecs(-60);
    writeSquare("#ff0000", first);
    AppIconMark mark(nullptr, path);
    mark.resize(40, 40);
    EXPECT_EQ(pixelAt(grabImage(mark), {20, 20}).rgb(), qRgb(255, 0, 0));
    // A second grab goes through the kept pixels and must still be red.
    EXPECT_EQ(pixelAt(grabImage(mark), {20, 20}).rgb(), qRgb(255, 0, 0));

    writeSquare("#0000ff", first.addSecs(30));
    // After the rewrite, the mark must notice the changed file and draw blue.
    EXPECT_EQ(pixelAt(grabImage(mark), {20, 20}).rgb(), qRgb(0, 0, 255));

    QImage scaled = canvas(80, 80);
    {
        QPainter painter(&scaled);
        painter.scale(2, 2);
        // Drawn into a 40 by 40 logical rect under a 2x scale, the mark covers 80 by 80 device
        // pixels. Its centre at (40, 40) must be blue and the corner outside the rounded square
        // must be clear.
        AppIconMark::paintMark(painter, QRectF(0, 0, 40, 40), path);
    }
    EXPECT_EQ(scaled.pixelColor(40, 40).rgb(), qRgb(0, 0, 255));
    EXPECT_EQ(scaled.pixelColor(0, 0).alpha(), 0);  // the rounded corner
}

}  // namespace

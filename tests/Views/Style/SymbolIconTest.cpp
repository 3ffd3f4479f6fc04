/*
 * Tests SymbolIcon's static functions: rendering a named symbol into a pixmap, painting it into a
 * rectangle and building an icon, plus its cache of rendered pixmaps. The cache is shared by every
 * test, so the cache test clears it before counting entries as one key part at a time changes.
 */
#include "Views/Style/SymbolIcon.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

// Every test draws this one symbol, so the pixel probes below depend on its shape.
const QString kWarning = QStringLiteral("exclamationmark.triangle.fill");

TEST(SymbolIcon, DrawsTheSymbolShapeInTheGivenColourWithItsCutOutsClear) {
    const QColor red(255, 59, 48);
    const QImage image = SymbolIcon::pixmap(kWarning, 48, red).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    // Solid part of the triangle, left of the exclamation mark.
    const QColor solid = image.pixelColor(14, 36);
    // Comparing rgb() ignores alpha, so the next line checks separately that the solid part is
    // fully opaque and not blended.
    EXPECT_EQ(solid.rgb(), red.rgb());
    EXPECT_EQ(solid.alpha(), 255);
    // The exclamation mark's bar is cut out, as is everything outside.
    EXPECT_EQ(image.pixelColor(24, 24).alpha(), 0);
    // The point (1, 1) lies outside the triangle, so it stays transparent.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(SymbolIcon, RendersAtThePixelRatioAndPaintsFittedIntoARect) {
    // A logical size of 16 at ratio 2.0 gives 32 by 32 device pixels.
    const QPixmap sharp = SymbolIcon::pixmap(kWarning, 16, Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);

    QImage canvas(40, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // The symbol is fitted into a 20 by 20 square centred in the 40 by 20 rect, so it spans x = 10
    // to 30.
    SymbolIcon::paint(painter, QRectF(0, 0, 40, 20), kWarning, Qt::blue);
    painter.end();
    // Centred square of 20: nothing left of x = 10.
    for (int y = 0; y < 20; ++y) EXPECT_EQ(canvas.pixelColor(8, y).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(15, 16).rgb(), QColor(Qt::blue).rgb());
}

TEST(SymbolIcon, CachesByNameSizeColourAndRatioAndGivesNothingForAMissingSymbol) {
    // Other tests have already filled the shared cache, so it is emptied first and the count
    // starts at zero.
    SymbolIcon::clearCache();
    const QPixmap first = SymbolIcon::pixmap(kWarning, 16, Qt::red);
    // An equal cacheKey shows that the second call returned the cached pixmap instead of rendering
    // again.
    EXPECT_EQ(SymbolIcon::pixmap(kWarning, 16, Qt::red).cacheKey(), first.cacheKey());
    EXPECT_EQ(SymbolIcon::cacheSize(), 1);
    SymbolIcon::pixmap(kWarning, 16, Qt::green);
    SymbolIcon::pixmap(kWarning, 17, Qt::red);
    SymbolIcon::pixmap(kWarning, 16, Qt::red, 2.0);
    // Green, size 17 and ratio 2.0 each differ from the first key in one part: 1 + 3 = 4 entries.
    EXPECT_EQ(SymbolIcon::cacheSize(), 4);

    EXPECT_TRUE(SymbolIcon::exists(kWarning));
    EXPECT_FALSE(SymbolIcon::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::red).isNull());
    // A missing symbol gives a null pixmap and adds no cache entry.
    EXPECT_EQ(SymbolIcon::cacheSize(), 4);
}

TEST(SymbolIcon, IconRendersEachRequestedSize) {
    const QIcon icon = SymbolIcon::icon(kWarning, Qt::red);
    const QPixmap small = icon.pixmap(QSize(16, 16));
    const QPixmap large = icon.pixmap(QSize(64, 64));
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(large.size(), QSize(64, 64));
}

}  // namespace

#include "support/CardsOnScreen.h"

#include <QPair>

#include <algorithm>
#include <cstdlib>

namespace corvantile::test {

namespace {

bool isBannerBlue(QRgb pixel) {
    // The public banner's colour, sRGB (0.12, 0.51, 0.96).
    return std::abs(qRed(pixel) - 31) <= 12 && std::abs(qGreen(pixel) - 130) <= 12 &&
           std::abs(qBlue(pixel) - 245) <= 12;
}

}  // namespace

QList<QRect> cardsOnScreen(const QImage& shot, const QRect& panel) {
    const auto runsOf = [&](int y) {
        QList<QPair<int, int>> runs;
        int start = -1;
        for (int x = panel.left(); x <= panel.right() + 1; ++x) {
            const bool blue = x <= panel.right() && isBannerBlue(shot.pixel(x, y));
            if (blue && start < 0) start = x;
            if (!blue && start >= 0) {
                if (x - start >= 150) runs.append({start, x - start});
                start = -1;
            }
        }
        return runs;
    };
    // The first row with a banner's width of blue (or a selection ring's top
    // edge); the row below it that crosses the most banners without their
    // titles' letters.
    int y = panel.top();
    while (y < panel.bottom() && runsOf(y).isEmpty()) ++y;
    QList<QPair<int, int>> best;
    int bestRow = y, bestWidth = 0;
    for (int row = y; row < std::min(y + 46, panel.bottom()); ++row) {
        const QList<QPair<int, int>> runs = runsOf(row);
        int width = 0;
        for (const auto& run : runs) width += run.second;
        if (runs.size() > best.size() || (runs.size() == best.size() && width > bestWidth)) {
            best = runs;
            bestRow = row;
            bestWidth = width;
        }
    }
    QList<QRect> cards;
    for (const auto& [left, width] : best) {
        // Up the banner's left edge, left of its title.
        int top = bestRow;
        while (top > panel.top() && isBannerBlue(shot.pixel(left + 8, top - 1))) --top;
        cards.append(QRect(left - 2, top - 4, width + 4, width + 4));
    }
    return cards;
}

}  // namespace corvantile::test

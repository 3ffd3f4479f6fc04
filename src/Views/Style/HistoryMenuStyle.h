#pragma once

#include <QtGlobal>

namespace corvantile {

// Layout measures of the bottom-sheet panel and its cards, in points. Every
// panel, card, sign-in and settings view takes its measures from here.
struct HistoryMenuStyle {
    HistoryMenuStyle() = delete;

    // Default panel height, and the reference height that card and strip
    // sizes scale from.
    static constexpr qreal bottomSheetHeight = 360;
    // Added to the panel height while the permission banner shows.
    static constexpr qreal accessibilityBannerHeight = 56;
    static constexpr qreal bottomSheetCornerRadius = 14;
    static constexpr qreal outerPadding = 8;
    static constexpr qreal sectionSpacing = 8;
    static constexpr qreal cardSpacing = 10;
    static constexpr qreal cardCornerRadius = 12;
    static constexpr qreal cardWidth = 260;
    static constexpr qreal cardHeight = 260;
    static constexpr qreal railHorizontalInset = 14;
    static constexpr qreal railVerticalInset = 6;
    static constexpr qreal iconContainerSize = 24;
};

}  // namespace corvantile

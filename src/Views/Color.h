#pragma once

#include <QColor>
#include <QString>

namespace corvantile {

// Colour helpers shared by the panel, cards, sign-in and settings views.
struct Color {
    Color() = delete;

    // An sRGB colour from 3 ("#ABC"), 6 ("#FF3B30") or 8 ("#80FF0000", alpha
    // first) hexadecimal digits, with or without "#". Characters that are not
    // letters or digits are trimmed from both ends only; digits are read from
    // the start up to the first non-hexadecimal character. Any other length
    // gives opaque black. Stored group colours go through here, so it never
    // fails.
    static QColor colorFromHex(const QString& hex);

    // Accent of the panel, its overlays, cards, tabs, editor and windows.
    static QColor shelfAccent();
    // Warm accent of card banners and visibility badges.
    static QColor shelfWarm();
    // Card border: white at opacity 0.1.
    static QColor cardStroke();
};

}  // namespace corvantile

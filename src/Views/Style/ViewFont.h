#pragma once

#include <QFont>
#include <QString>

namespace corvantile {

// The fonts of the panel and its windows. Sizes are given as the views
// specify them and used as pixels, so a layout measured in points keeps its
// proportions at any screen density (device pixel ratio does the rest).
// Text is set in Noto Sans CJK, whose Chinese and Latin glyphs share one
// design; "monospaced" is the desktop's fixed-pitch font.
struct ViewFont {
    ViewFont() = delete;

    // Fractional sizes round to the nearest whole pixel (12.5 → 13).
    static QFont system(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospaced(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // "Noto Sans CJK SC".
    static QString family();
};

}  // namespace corvantile

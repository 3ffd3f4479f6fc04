#pragma once

#include <QImage>

namespace corvantile {

// Pixel work the views need where the desktop offers no compositor effects:
// a Gaussian-like blur for pre-rendered shadows and for a card dissolving,
// and the colour shifts of that dissolve. Everything works on premultiplied
// ARGB images in place; callers keep images small (a card, a shadow mask).
class ImageFilters {
public:
    ImageFilters() = delete;

    // Blurs with a Gaussian of standard deviation radius ÷ 2 (a blur radius
    // as the views specify it), approximated by three box blurs. Pixels
    // beyond the edges count as transparent. A radius below 0.5 does
    // nothing. The image becomes Format_ARGB32_Premultiplied.
    static void blur(QImage& image, qreal radius);

    // Rotates hues by `hueDegrees`, scales saturation by `saturation` (1
    // keeps it, 0 is grey) and adds `brightness` (0 to 1) to each colour
    // channel, in that order; alpha is kept.
    static void adjustColors(QImage& image, qreal hueDegrees, qreal saturation, qreal brightness);
};

}  // namespace corvantile

#pragma once

#include "Views/Style/RoundedShape.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace corvantile {

// The soft drop shadow of a rounded rectangle (sheets, overlay cards, the
// toast), drawn from a pre-blurred nine-slice image: the blur is computed
// once per corner shape, colour, blur radius and pixel ratio, and any size
// of rectangle is drawn from it by stretching its straight middle. Blur
// radius as the views specify it (a Gaussian of deviation radius ÷ 2).
// Main thread.
class SoftShadow {
public:
    SoftShadow() = delete;

    // Paints the shadow that `rect` with `radii` casts, shifted by `offset`.
    // Painted beneath the shape itself: draw the shape afterwards.
    static void paint(QPainter& painter, const QRectF& rect, const CornerRadii& radii,
                      const QColor& color, qreal blurRadius, QPointF offset = {});

    // How far the shadow reaches beyond the shape (before the offset).
    static qreal reach(qreal blurRadius);

    static int cacheSize();
    static void clearCache();
};

}  // namespace corvantile

#pragma once

#include <QPainterPath>
#include <QRectF>

namespace corvantile {

// Corner radii of a rounded rectangle, clockwise from the top left.
struct CornerRadii {
    qreal topLeft = 0;
    qreal topRight = 0;
    qreal bottomRight = 0;
    qreal bottomLeft = 0;

    static CornerRadii all(qreal radius) { return {radius, radius, radius, radius}; }
    static CornerRadii top(qreal radius) { return {radius, radius, 0, 0}; }
    friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

// Rounded rectangles with "continuous" corners: the curve eases out of the
// straight edge instead of meeting it with a kink, as the desktop's sheets,
// cards and buttons are drawn. A radius is capped at half the shorter side.
class RoundedShape {
public:
    RoundedShape() = delete;

    static QPainterPath path(const QRectF& rect, const CornerRadii& radii);
    static QPainterPath path(const QRectF& rect, qreal radius) {
        return path(rect, CornerRadii::all(radius));
    }
    // A capsule: both ends fully round.
    static QPainterPath capsule(const QRectF& rect);
};

}  // namespace corvantile

#include "Views/Style/RoundedShape.h"

#include <algorithm>

namespace corvantile {

namespace {

// How far along each edge a continuous corner of radius r begins, and where
// its control points sit, as fractions of r. A circular arc would begin at r
// with controls 0.552 r from its ends; the continuous corner starts earlier
// and pulls its controls towards the corner.
constexpr qreal kExtent = 1.2;
constexpr qreal kControl = 0.62;

// Adds the corner at `corner`, coming in along `in` and leaving along `out`
// (unit vectors), for the radius r; the path is at the corner's start.
void addCorner(QPainterPath& path, QPointF corner, QPointF in, QPointF out, qreal extent) {
    const QPointF start = corner - in * extent;
    const QPointF end = corner + out * extent;
    const QPointF c1 = start + in * (extent * kControl);
    const QPointF c2 = end - out * (extent * kControl);
    if (path.currentPosition() != start) path.lineTo(start);
    path.cubicTo(c1, c2, end);
}

}  // namespace

QPainterPath RoundedShape::path(const QRectF& rect, const CornerRadii& radii) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    auto extentOf = [half](qreal radius) { return std::clamp(radius * kExtent, 0.0, half); };
    const qreal tl = extentOf(radii.topLeft);
    const qreal tr = extentOf(radii.topRight);
    const qreal br = extentOf(radii.bottomRight);
    const qreal bl = extentOf(radii.bottomLeft);

    const QPointF right(1, 0), down(0, 1), left(-1, 0), up(0, -1);
    path.moveTo(rect.left() + tl, rect.top());
    if (tr > 0) {
        addCorner(path, rect.topRight(), right, down, tr);
    } else {
        path.lineTo(rect.topRight());
    }
    if (br > 0) {
        addCorner(path, rect.bottomRight(), down, left, br);
    } else {
        path.lineTo(rect.bottomRight());
    }
    if (bl > 0) {
        addCorner(path, rect.bottomLeft(), left, up, bl);
    } else {
        path.lineTo(rect.bottomLeft());
    }
    if (tl > 0) {
        addCorner(path, rect.topLeft(), up, right, tl);
    } else {
        path.lineTo(rect.topLeft());
    }
    path.closeSubpath();
    return path;
}

QPainterPath RoundedShape::capsule(const QRectF& rect) {
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace corvantile

/*
 * Draws blurred rounded-rectangle shadows by nine-slicing. renderSlices() blurs one small square
 * shape whose middle row and column are one pixel wide. paint() stretches that middle across any
 * larger target and copies the corners at their own size. Rendered slices live in a process-wide
 * QCache keyed by radii, colour, blur and pixel ratio; the rectangle's size and offset only affect
 * placement, so they are left out. Targets too small for the slices are blurred individually on
 * each call and not cached.
 */
#include "Views/Style/SoftShadow.h"

#include "Views/Style/ImageFilters.h"

#include <QCache>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace corvantile {

namespace {

struct NineSlice {
    QPixmap pixmap;  // device pixels
    int margin = 0;  // shadow reach outside the shape, logical pixels
    int corner = 0;  // slice size of each corner, logical pixels
};

QCache<QString, NineSlice>& cache() {
    // Holds up to 64 entries at cost 1 each; the cache owns and deletes them.
    static QCache<QString, NineSlice> instance(64);
    return instance;
}

QString keyOf(const CornerRadii& radii, const QColor& color, qreal blur, qreal dpr) {
    return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
        .arg(radii.topLeft)
        .arg(radii.topRight)
        .arg(radii.bottomRight)
        .arg(radii.bottomLeft)
        .arg(color.rgba(), 0, 16)
        .arg(blur)
        .arg(dpr);
}

// Renders the shadow of a shape just big enough that every corner's blur is
// complete and the middle row and column are each one uniform pixel wide.
NineSlice* renderSlices(const CornerRadii& radii, const QColor& color, qreal blur, qreal dpr) {
    auto* slices = new NineSlice;
    slices->margin = int(std::ceil(SoftShadow::reach(blur)));
    const qreal largest =
        std::max({radii.topLeft, radii.topRight, radii.bottomRight, radii.bottomLeft});
    // Continuous corners reach a little beyond their radius.
    const int cornerExtent = int(std::ceil(largest * 1.25));
    // For blur 10 and radii 12: margin 15, cornerExtent 15, corner 45, shapeSide 61, side 91, so
    // the middle is 91 − 2·45 = 1. Side − 2·corner reduces to 1 for any inputs.
    slices->corner = 2 * slices->margin + cornerExtent;
    const int shapeSide = 2 * (cornerExtent + slices->margin) + 1;
    const int side = shapeSide + 2 * slices->margin;

    QImage image(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        painter.fillPath(
            RoundedShape::path(QRectF(slices->margin, slices->margin, shapeSide, shapeSide), radii),
            color);
    }
    // The blur works in device pixels, so its radius scales with dpr like the image does.
    ImageFilters::blur(image, blur * dpr);
    slices->pixmap = QPixmap::fromImage(std::move(image));
    slices->pixmap.setDevicePixelRatio(dpr);
    return slices;
}

}  // namespace

// Three deviations of radius ÷ 2 come to 1.5 × radius; a negative radius gives 0.
qreal SoftShadow::reach(qreal blurRadius) {
    // Three deviations hold all but a trace of a Gaussian.
    return 1.5 * std::max<qreal>(blurRadius, 0);
}

void SoftShadow::paint(QPainter& painter, const QRectF& rect, const CornerRadii& radii,
                       const QColor& color, qreal blurRadius, QPointF offset) {
    if (rect.isEmpty() || color.alpha() == 0) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = keyOf(radii, color, blurRadius, dpr);
    NineSlice* slices = cache().object(key);
    if (!slices) {
        slices = renderSlices(radii, color, blurRadius, dpr);
        cache().insert(key, slices);
    }
    const QRectF target = rect.translated(offset).adjusted(-slices->margin, -slices->margin,
                                                           slices->margin, slices->margin);
    const qreal k = slices->corner;
    // Each corner slice needs k pixels on both sides, plus at least one pixel for the middle.
    if (target.width() < 2 * k + 1 || target.height() < 2 * k + 1) {
        // Too small for slices: blur this one shape directly.
        QImage image((target.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            // The shape sits at margin inside the image, at its own size, leaving room for the
            // blur on every side.
            p.fillPath(RoundedShape::path(
                           QRectF(QPointF(slices->margin, slices->margin), rect.size()), radii),
                       color);
        }
        ImageFilters::blur(image, blurRadius * dpr);
        image.setDevicePixelRatio(dpr);
        painter.drawImage(target.topLeft(), image);
        return;
    }
    const qreal side = slices->pixmap.width() / dpr;
    const qreal middle = side - 2 * k;
    // Source and target edges of the three columns and rows.
    const qreal sx[4] = {0, k, k + middle, side};
    const qreal tx[4] = {target.left(), target.left() + k, target.right() - k, target.right()};
    const qreal ty[4] = {target.top(), target.top() + k, target.bottom() - k, target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF source(sx[column] * dpr, sx[row] * dpr,
                                (sx[column + 1] - sx[column]) * dpr, (sx[row + 1] - sx[row]) * dpr);
            const QRectF to(tx[column], ty[row], tx[column + 1] - tx[column],
                            ty[row + 1] - ty[row]);
            painter.drawPixmap(to, slices->pixmap, source);
        }
    }
}

int SoftShadow::cacheSize() {
    return int(cache().count());
}

void SoftShadow::clearCache() {
    cache().clear();
}

}  // namespace corvantile

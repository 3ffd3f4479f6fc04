/*
 * Computes the geometry and the image filtering for one frame of a removed card's dissolve. paint
 * puts the pieces together: it checks opacity and applies the combined transform from transform().
 * It then draws either the raw snapshot at progress 0, or the padded, blurred and recoloured image
 * from filtered(), with the target rect widened by the same padding so the card's content keeps
 * its size.
 */
#include "Views/Strip/CardDissolveModifier.h"

#include "Views/Style/ImageFilters.h"
#include "Views/Style/SoftShadow.h"

#include <QMatrix4x4>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

// Conjugates t by translations so it acts about point rather than the origin: QTransform applies
// left to right, so the point is moved to the origin, transformed, then moved back.
QTransform about(const QPointF& point, const QTransform& t) {
    return QTransform::fromTranslate(-point.x(), -point.y()) * t *
           QTransform::fromTranslate(point.x(), point.y());
}

}  // namespace

QTransform CardDissolveModifier::transform(const QRectF& cardRect) const {
    const qreal p = progress;
    const QPointF centre = cardRect.center();
    const QPointF bottomCentre(centre.x(), cardRect.bottom());
    // Perspective as strong as a vanishing point 0.9 card sides away.
    const qreal distance = std::max(cardRect.width(), cardRect.height()) / 0.9;
    QMatrix4x4 tip;
    // QMatrix4x4::rotate takes degrees and normalises the axis; at progress 1 the card tips by 95
    // degrees.
    tip.rotate(float(95 * p), 1.0f, 0.35f, 0.0f);
    const QTransform tipped = about(bottomCentre, tip.toTransform(float(distance)));
    const QTransform turned = about(centre, QTransform().rotate(-18 * p));
    const qreal s = 1 - 0.75 * p;
    const QTransform shrunk = about(centre, QTransform::fromScale(s, s));
    const QTransform moved = QTransform::fromTranslate(-30 * p, 140 * p);
    // Applied in this order: tipped about the bottom centre, turned and shrunk about the rect's
    // centre, and moved last so the offset itself is not scaled or turned.
    return tipped * turned * shrunk * moved;
}

QImage CardDissolveModifier::filtered(const QImage& snapshot, qreal* padding) const {
    const qreal p = progress;
    const qreal dpr = snapshot.devicePixelRatio();
    const qreal blur = 10 * p;
    // Padding in logical pixels, rounded up; the canvas grows by padding times dpr on each side so
    // the blur has room and is not clipped at the edges.
    const qreal pad = std::ceil(SoftShadow::reach(blur));
    QImage image((QSizeF(snapshot.size()) + QSizeF(2 * pad * dpr, 2 * pad * dpr)).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The painter is scoped so it has ended before the image is filtered in place.
        painter.drawImage(QPointF(pad * dpr, pad * dpr), snapshot);
    }
    ImageFilters::blur(image, blur * dpr);
    ImageFilters::adjustColors(image, 120 * p, 1 - 0.6 * p, 0.35 * p);
    // The ratio is set after filtering so drawImage maps the padded image back to logical size.
    image.setDevicePixelRatio(dpr);
    if (padding) *padding = pad;
    return image;
}

void CardDissolveModifier::paint(QPainter& painter, const QImage& snapshot,
                                 const QRectF& cardRect) const {
    // Nothing is drawn once fully faded (progress 1 gives opacity 0) or without a snapshot.
    if (opacity() <= 0 || snapshot.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies into any opacity the caller set instead of replacing it.
    painter.setOpacity(painter.opacity() * opacity());
    painter.setTransform(transform(cardRect), true);
    if (progress <= 0) {
        painter.drawImage(cardRect, snapshot);
    } else {
        qreal padding = 0;
        const QImage image = filtered(snapshot, &padding);
        // The padded image covers cardRect grown by the padding on every side, so its centre part
        // still lines up with cardRect.
        painter.drawImage(cardRect.adjusted(-padding, -padding, padding, padding), image);
    }
    painter.restore();
}

}  // namespace corvantile

#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

class QPainter;

namespace corvantile {

// How a removed card dissolves, at a progress p from 0 (untouched) to 1
// (gone): it tips back about its bottom edge in perspective (95 p degrees
// about the axis (1, 0.35, 0)), turns by −18 p degrees, shrinks to
// 1 − 0.75 p, moves by (−30 p, 140 p), blurs by 10 p, shifts its hues by
// 120 p degrees, loses 0.6 p of its saturation, brightens by 0.35 p and
// fades to 1 − p². It is drawn from a snapshot of the card, since the card
// itself has left the strip.
struct CardDissolveModifier {
    qreal progress = 0;

    // Maps the card's own coordinates (its rect at `cardRect`) to where the
    // dissolving card is drawn.
    QTransform transform(const QRectF& cardRect) const;
    qreal opacity() const { return 1 - progress * progress; }
    // The snapshot with the blur and colour shifts applied; the returned
    // image is larger by `padding` (logical pixels) on every side so the blur
    // can spread.
    QImage filtered(const QImage& snapshot, qreal* padding) const;
    // Draws the dissolving snapshot of the card that occupied `cardRect`.
    void paint(QPainter& painter, const QImage& snapshot, const QRectF& cardRect) const;
};

}  // namespace corvantile

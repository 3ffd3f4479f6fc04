#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QtGlobal>

#include <array>
#include <optional>

class QPainter;

namespace corvantile {

// The decoration behind the sign-in form: nine slowly drifting accent dots
// with faint halos, joined by faint lines when two come close. Every frame
// follows from the time alone, so the field keeps no state; the form draws it
// twice, sharp over its backdrop and blurred with larger dots inside its
// card, shifted so that both copies line up.
class LoginParticleBackground {
public:
    struct Particle {
        double x;      // rest position, fraction of the canvas width
        double y;      // rest position, fraction of the canvas height
        qreal radius;  // dot radius before scaling
        double speed;  // angular speed of the drift, radians per second
        double phase;  // radians
        double alpha;  // the dot's opacity before the field's opacity
    };
    static constexpr int particleCount = 9;
    using Centres = std::array<QPointF, particleCount>;

    // The frame interval: fifteen frames a second.
    static constexpr qint64 frameIntervalMs = 66;
    // Two centres closer than this are joined by a line.
    static constexpr qreal lineDistance = 190;
    // The blurred copy is drawn and blurred at this fraction of its size:
    // after a blur of 18 nothing finer than a few points is left to lose.
    static constexpr qreal blurredResolution = 1.0 / 3.0;

    // The size the fractions refer to; none: the drawing's own size.
    std::optional<QSizeF> canvasSize;
    // Subtracted from every position, so a copy drawn in a smaller area
    // lines up with the full field.
    QPointF origin;
    // Multiplies the dot radii only (not positions, halo width or lines).
    qreal scale = 1;
    qreal blurRadius = 0;
    // Multiplies the opacity of everything drawn.
    double opacity = 1;
    bool showsLines = true;

    static const std::array<Particle, particleCount>& particles();
    // Seconds since 2001-01-01 00:00 UTC, the drift's time base.
    static double referenceSeconds(qint64 nowMs);

    // The dots' centres at time `t` in a drawing of `drawingSize`.
    Centres centres(double t, QSizeF drawingSize) const;
    // The line between two centres and its opacity; none from 190 apart on.
    std::optional<qreal> lineOpacity(QPointF first, QPointF second) const;

    // Draws the frame at time `t` into a drawing of `drawingSize` at the
    // painter's origin, without the blur.
    void paint(QPainter& painter, double t, QSizeF drawingSize) const;
    // The frame with its blur, at reduced resolution and transparent
    // elsewhere: draw it stretched over a `drawingSize` rectangle.
    QImage renderBlurred(double t, QSizeF drawingSize) const;
};

}  // namespace corvantile

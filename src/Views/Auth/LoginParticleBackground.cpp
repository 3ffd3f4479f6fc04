/*
 * Draws the drifting-dot decoration from time alone. centres() turns a time in seconds into nine
 * positions from a fixed table. paint() copies a cached sprite for each dot and joins close pairs
 * with filled quads. renderBlurred() runs paint() into a third-size image and blurs it. The only
 * state kept between frames is the sprite cache in dotSprite; callers set the public fields on an
 * instance before painting.
 */
#include "Views/Auth/LoginParticleBackground.h"

#include "Views/Style/Color.h"
#include "Views/Style/ImageFilters.h"

#include <QHash>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace corvantile {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 kReferenceDateMs = 978'307'200'000;

// A dot with its halo, drawn once per size, opacity, colour and pixel
// scale and then copied into every frame: stroking antialiased circles
// each frame costs more than the rest of the frame together.
QImage dotSprite(qreal radius, qreal alpha, const QColor& accent, qreal pixelScale) {
    // The key joins radius, opacity, accent RGBA and pixel scale, so a change in any one of them
    // draws a new sprite.
    static QHash<QString, QImage> cache;
    const QString key =
        QStringLiteral("%1/%2/%3/%4").arg(radius).arg(alpha).arg(accent.rgba()).arg(pixelScale);
    const auto found = cache.constFind(key);
    // QImage is implicitly shared, so a cache hit returns a cheap copy.
    if (found != cache.constEnd()) return *found;
    // The halo's stroke reaches 1.5 beyond radius + 2.
    const qreal half = radius + 4;
    // The side is in device pixels and is at least 1: radius 4 at pixel scale 2 gives ceil(32) =
    // 32.
    const int pixels = qMax(1, qCeil(2 * half * pixelScale));
    QImage sprite(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    {
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the logical 2 * half square onto the whole pixel grid, so rounding up in pixels
        // only enlarges the drawing slightly.
        painter.scale(pixels / (2 * half), pixels / (2 * half));
        const QPointF centre(half, half);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::withOpacity(accent, alpha));
        painter.drawEllipse(centre, radius, radius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Color::withOpacity(accent, alpha * 0.18), 3));
        painter.drawEllipse(centre, radius + 2, radius + 2);
    }
    // Once more than 64 sprites are held, the whole cache is dropped before inserting; the next
    // frames rebuild only what they use.
    if (cache.size() > 64) cache.clear();
    cache.insert(key, sprite);
    return sprite;
}

// A straight line of `width` as a filled quadrilateral with flat ends:
// filling is far cheaper than stroking a pen of fractional width.
QPolygonF lineQuad(QPointF from, QPointF to, qreal width) {
    const QPointF along = to - from;
    const qreal length = std::hypot(along.x(), along.y());
    // Coincident endpoints give an empty polygon, which draws nothing, instead of dividing by
    // zero.
    if (length <= 0) return {};
    // Half the width along the unit normal: a horizontal segment of width 1.15 gets (0, 0.575), so
    // the quad spans 0.575 on each side.
    const QPointF normal(-along.y() / length * width / 2, along.x() / length * width / 2);
    return QPolygonF({from + normal, to + normal, to - normal, from - normal});
}

}  // namespace

const std::array<LoginParticleBackground::Particle, LoginParticleBackground::particleCount>&
LoginParticleBackground::particles() {
    // Built once on first call and shared by every instance. Columns follow Particle: x, y,
    // radius, speed, phase, alpha.
    static const std::array<Particle, particleCount> table = {{
        {0.10, 0.18, 4.0, 0.42, 0.0, 0.78},
        {0.22, 0.78, 3.2, 0.56, 1.1, 0.52},
        {0.36, 0.30, 3.6, 0.38, 2.0, 0.62},
        {0.50, 0.88, 2.8, 0.62, 0.6, 0.46},
        {0.64, 0.20, 3.4, 0.50, 2.8, 0.58},
        {0.78, 0.62, 4.2, 0.34, 1.7, 0.70},
        {0.90, 0.36, 3.0, 0.52, 3.4, 0.50},
        {0.15, 0.52, 2.6, 0.68, 4.0, 0.42},
        {0.84, 0.12, 3.2, 0.40, 4.7, 0.52},
    }};
    return table;
}

double LoginParticleBackground::referenceSeconds(qint64 nowMs) {
    // Example: kReferenceDateMs + 1500 gives 1.5 seconds. Earlier times give negative values,
    // which sin and cos accept.
    return double(nowMs - kReferenceDateMs) / 1000.0;
}

LoginParticleBackground::Centres LoginParticleBackground::centres(double t,
                                                                  QSizeF drawingSize) const {
    const QSizeF canvas = canvasSize.value_or(drawingSize);
    Centres result;
    for (int i = 0; i < particleCount; ++i) {
        const Particle& p = particles()[i];
        // Each dot swings up to 24 points sideways and 18 vertically around its rest point; the
        // vertical term runs at 0.8 of the speed, so the path does not close into an ellipse.
        // Example: x 0.10 on a 400-wide canvas rests at 40.
        result[i] = QPointF(
            canvas.width() * p.x + 24 * std::sin(p.speed * t + p.phase) - origin.x(),
            canvas.height() * p.y + 18 * std::cos(p.phase + 0.8 * p.speed * t) - origin.y());
    }
    return result;
}

std::optional<qreal> LoginParticleBackground::lineOpacity(QPointF first, QPointF second) const {
    const qreal d = std::hypot(first.x() - second.x(), first.y() - second.y());
    // The negated test also rejects a NaN distance. At d = 95 the result is (1 - 0.5) * 0.34 =
    // 0.17 times opacity.
    if (!(d < lineDistance)) return std::nullopt;
    return (1 - d / lineDistance) * 0.34 * opacity;
}

void LoginParticleBackground::paint(QPainter& painter, double t, QSizeF drawingSize) const {
    const QColor accent = Color::shelfAccent();
    const Centres centre = centres(t, drawingSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Device pixels per point, the device's pixel ratio included.
    const qreal pixelScale = painter.deviceTransform().m11();
    for (int i = 0; i < particleCount; ++i) {
        const Particle& p = particles()[i];
        const qreal r = scale * p.radius;
        const qreal half = r + 4;
        painter.drawImage(QRectF(centre[i] - QPointF(half, half), QSizeF(2 * half, 2 * half)),
                          dotSprite(r, opacity * p.alpha, accent, pixelScale));
    }
    // Lines are filled quads, so only the brush carries each line's opacity.
    painter.setPen(Qt::NoPen);
    if (showsLines) {
        for (int i = 0; i < particleCount; ++i) {
            // Starting j at i + 1 tests each pair once: 36 pairs for nine dots.
            for (int j = i + 1; j < particleCount; ++j) {
                const std::optional<qreal> alpha = lineOpacity(centre[i], centre[j]);
                if (!alpha) continue;
                painter.setBrush(Color::withOpacity(accent, *alpha));
                painter.drawPolygon(lineQuad(centre[i], centre[j], 1.15));
            }
        }
    }
    painter.restore();
}

QImage LoginParticleBackground::renderBlurred(double t, QSizeF drawingSize) const {
    // Example: a 300 by 200 card gives a 100 by 67 image (ceil of 66.7); an empty size still
    // yields 1 pixel.
    const QSize pixels(qMax(1, qCeil(drawingSize.width() * blurredResolution)),
                       qMax(1, qCeil(drawingSize.height() * blurredResolution)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // paint then works in full-size units, and its pixelScale comes out at a third, so the
        // sprites are rendered small too.
        painter.scale(blurredResolution, blurredResolution);
        paint(painter, t, drawingSize);
    }
    // The radius is passed in image pixels: 18 points becomes 6.
    ImageFilters::blur(image, blurRadius * blurredResolution);
    return image;
}

}  // namespace corvantile

/*
 * Loads monochrome SVG symbols from resources and renders them as tinted pixmaps. pixmap() is the
 * single rendering entry and caches by name, size, colour and pixel ratio. paint() centres a
 * rendered symbol in a rectangle. icon() wraps the same path in a QIconEngine, so every requested
 * icon size is rendered fresh from the SVG.
 */
#include "Views/Style/SymbolIcon.h"

#include <QCache>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace corvantile {

namespace {

QCache<QString, QPixmap>& cache() {
    static QCache<QString, QPixmap> instance(256);
    return instance;
}

QPixmap render(const QString& name, qreal pixelSize, const QColor& color, qreal dpr) {
    QSvgRenderer renderer(SymbolIcon::resourcePath(name));
    if (!renderer.isValid()) return {};
    // Device-pixel side, rounded up and at least 1: size 16 at ratio 1.5 gives 24.
    const int side = qMax(1, int(std::ceil(pixelSize * dpr)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF box = renderer.viewBoxF().size();
    // With no view box, the SVG's default size gives the aspect ratio; the box is then fitted into
    // the square and centred.
    if (box.isEmpty()) box = QSizeF(renderer.defaultSize());
    box.scale(side, side, Qt::KeepAspectRatio);
    renderer.render(&painter,
                    QRectF(QPointF((side - box.width()) / 2, (side - box.height()) / 2), box));
    // Keep the drawing's coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    // Painting ends before the image is converted, since the painter still targets it.
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// Renders each requested size afresh (through the cache), so the icon stays
// sharp in any button.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        SymbolIcon::paint(*painter, rect, m_name, colorFor(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return SymbolIcon::pixmap(m_name, qMin(size.width(), size.height()), colorFor(mode));
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        if (mode != QIcon::Disabled) return m_color;
        QColor dimmed = m_color;
        // Disabled icons use the same colour at 35 % of its alpha.
        dimmed.setAlphaF(dimmed.alphaF() * 0.35f);
        return dimmed;
    }

    QString m_name;
    QColor m_color;
};

}  // namespace

QString SymbolIcon::resourcePath(const QString& name) {
    return QStringLiteral(":/icons/symbols/%1.svg").arg(name);
}

bool SymbolIcon::exists(const QString& name) {
    return QFile::exists(resourcePath(name));
}

QPixmap SymbolIcon::pixmap(const QString& name, qreal pixelSize, const QColor& color,
                           qreal devicePixelRatio) {
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name)
                            .arg(pixelSize)
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    // QPixmap is implicitly shared, so returning the cached one copies no pixels.
    if (const QPixmap* cached = cache().object(key)) return *cached;
    QPixmap rendered = render(name, pixelSize, color, devicePixelRatio);
    // Failed renders are not cached, so a missing symbol is tried again on each call.
    if (!rendered.isNull()) cache().insert(key, new QPixmap(rendered));
    return rendered;
}

void SymbolIcon::paint(QPainter& painter, const QRectF& rect, const QString& name,
                       const QColor& color) {
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap symbol = pixmap(name, side, color, dpr);
    if (symbol.isNull()) return;
    // The square is the largest one centred in rect. The pixmap's device-pixel source is drawn
    // into it, slightly rescaled when side × dpr was rounded up.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(square, symbol, QRectF(symbol.rect()));
}

QIcon SymbolIcon::icon(const QString& name, const QColor& color) {
    return QIcon(new SymbolIconEngine(name, color));
}

int SymbolIcon::cacheSize() {
    return int(cache().count());
}

void SymbolIcon::clearCache() {
    cache().clear();
}

}  // namespace corvantile

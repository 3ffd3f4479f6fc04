#include "Views/Style/CorvantileAppIcon.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>

// Outside the namespace: the icon's artwork is a resource of the static UI
// library, which a program that never drew an icon mark has not registered.
static void registerIconResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done);
}

namespace corvantile {

namespace {

QString appSvg() {
    return QStringLiteral(":/icons/app.svg");
}

QPixmap render(QSvgRenderer& renderer, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

// The artwork rendered large and cropped to its opaque part; null when the
// file cannot be read. Rendered once per file for the life of the process.
const QImage& trimmedArtwork(const QString& path) {
    static QHash<QString, QImage> cache;
    auto found = cache.constFind(path);
    if (found != cache.constEnd()) return *found;
    QImage trimmed;
    QSvgRenderer renderer(path);
    if (renderer.isValid()) {
        constexpr int kSide = 1024;
        QImage full(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        full.fill(Qt::transparent);
        {
            QPainter painter(&full);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
        int left = kSide, top = kSide, right = -1, bottom = -1;
        for (int y = 0; y < kSide; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(full.constScanLine(y));
            for (int x = 0; x < kSide; ++x) {
                if (qAlpha(line[x]) < 128) continue;
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
        if (right >= left && bottom >= top)
            trimmed = full.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
    }
    return *cache.insert(path, trimmed);
}

}  // namespace

QPixmap CorvantileAppIcon::nsImage(qreal size) {
    registerIconResources();
    return nsImage(size, appSvg());
}

QPixmap CorvantileAppIcon::nsImage(qreal size, const QString& artworkPath) {
    const QImage& artwork = trimmedArtwork(artworkPath);
    const int side = int(std::ceil(size));
    if (artwork.isNull() || side <= 0) return {};
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal inset = 0.1 * size;
    const QRectF frame(inset, inset, size - 2 * inset, size - 2 * inset);
    painter.setClipPath(RoundedShape::path(frame, 0.2237 * frame.width()));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(frame, artwork);
    return pixmap;
}

QIcon CorvantileAppIcon::menuBarTemplate(qreal size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 2.0;
    const int pixels = int(std::ceil(size * ratio));
    if (pixels <= 0) return {};
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF square(0, 0, size, size);
        painter.fillPath(RoundedShape::path(square, 0.26 * size), Qt::black);
        QFont font = ViewFont::system(0.54 * size, QFont::Black);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Drawing the letters takes them out of the square.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawText(square, Qt::AlignCenter, QStringLiteral("CV"));
    }
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}

QIcon CorvantileAppIcon::appIcon() {
    // Read once for all sizes: this runs at start-up.
    QSvgRenderer renderer(appSvg());
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128, 256, 512}) icon.addPixmap(render(renderer, size));
    return icon;
}

QIcon CorvantileAppIcon::trayIcon() {
    // Nothing tints the tray's images on this desktop, and a tray may be light
    // or dark: the icon brings its own contrast, white letters on the app
    // icon's saturated square, as the desktop's trays expect.
    registerIconResources();
    QSvgRenderer renderer(appSvg());
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(render(renderer, size));
    return icon;
}

}  // namespace corvantile

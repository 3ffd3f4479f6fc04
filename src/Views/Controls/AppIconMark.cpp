#include "Views/Controls/AppIconMark.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

// Outside the namespace: registers the resources of the static UI library.
static void registerUiResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done);
}

namespace corvantile {

AppIconMark::AppIconMark(QWidget* parent, QString imagePath)
    : QWidget(parent), m_imagePath(std::move(imagePath)) {
    registerUiResources();
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

QString AppIconMark::defaultImagePath() {
    return QStringLiteral(":/icons/app.svg");
}

bool AppIconMark::showsArtwork() const {
    return QSvgRenderer(m_imagePath).isValid();
}

namespace {

void drawMark(QPainter& painter, const QRectF& square, const QString& imagePath) {
    const qreal side = square.width();
    const QPainterPath clip = RoundedShape::path(square, 0.22 * side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(clip);
    QSvgRenderer renderer(imagePath);
    if (renderer.isValid()) {
        renderer.render(&painter, square);
    } else {
        painter.fillPath(clip, Color::systemAccent());
        painter.setPen(Qt::white);
        painter.setFont(ViewFont::system(0.52 * side, QFont::Black));
        painter.drawText(square, Qt::AlignCenter, QStringLiteral("CV"));
    }
    painter.restore();
}

// The mark as pixels, kept by what it is drawn from: reading and drawing the
// vector image costs more than the rest of a header, which repaints with
// every change of the panel's height. A file's time of change is part of
// the key, so a changed image is read again.
QPixmap keptMark(const QString& imagePath, int pixels, qreal dpr) {
    const QFileInfo file(imagePath);
    const QString key =
        QStringLiteral("corvantile-app-mark:%1:%2:%3:%4:%5")
            .arg(imagePath)
            .arg(pixels)
            .arg(dpr)
            .arg(imagePath.startsWith(u':') ? qint64(0) : file.lastModified().toMSecsSinceEpoch())
            .arg(Color::systemAccent().rgba());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = QPixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        drawMark(painter, QRectF(0, 0, pixels, pixels), imagePath);
    }
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

void AppIconMark::paintMark(QPainter& painter, const QRectF& rect, const QString& imagePath) {
    registerUiResources();
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal pixels = side * dpr;
    // Kept pixels only where they land one to one on the device.
    const bool oneToOne =
        painter.worldTransform().type() <= QTransform::TxTranslate && pixels == std::floor(pixels);
    if (!oneToOne) {
        drawMark(painter, square, imagePath);
        return;
    }
    painter.drawPixmap(square.topLeft(), keptMark(imagePath, int(pixels), dpr));
}

void AppIconMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, QRectF(rect()), m_imagePath);
}

}  // namespace corvantile

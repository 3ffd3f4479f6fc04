#include "Views/Controls/AppIconMark.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QPainter>
#include <QSvgRenderer>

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

void AppIconMark::paintMark(QPainter& painter, const QRectF& rect, const QString& imagePath) {
    registerUiResources();
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const QPainterPath clip = RoundedShape::path(square, 0.22 * side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(clip);
    // Read afresh at each drawing: the mark never outlives a changed image.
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

void AppIconMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, QRectF(rect()), m_imagePath);
}

}  // namespace corvantile

/*
 * Helpers for view tests: saving grabs as PNG files under the artefacts folder, reading pixels
 * from grabs at logical positions, and setting the views' font. InstantAnimations switches
 * animations off by setting the view animation duration scale to zero, and puts the previous scale
 * back when it is destroyed.
 */
#include "support/Screenshots.h"

#include "support/TestPaths.h"

#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace corvantile::test {

// mkpath runs on every call and succeeds when the folder already exists. Each save therefore works
// even if the folder was removed in the meantime.
QString screenshotDirectory() {
    const QString path = QDir(paths::artefactsDir()).filePath("screenshots");
    QDir().mkpath(path);
    return path;
}

QString saveScreenshot(const QImage& image, const QString& name) {
    const QString path = QDir(screenshotDirectory()).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

QString saveScreenshot(QWidget& widget, const QString& name) {
    return saveScreenshot(grabImage(widget), name);
}

// Converting to one fixed format keeps pixel reads comparable between grabs, whatever format the
// platform's pixmap uses.
QImage grabImage(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage renderOnTransparency(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, so Qt does not fill the window background. Pixels the widget
    // leaves unpainted stay fully transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Logical coordinates are scaled to device pixels and truncated. At a ratio of 2, the point (10,
// 5) reads the pixel (20, 10).
QColor pixelAt(const QImage& image, QPoint point) {
    const qreal dpr = image.devicePixelRatio();
    const QPoint pixel(int(point.x() * dpr), int(point.y() * dpr));
    return image.pixelColor(pixel);
}

void useViewFonts() {
    QApplication::setFont(ViewFont::system(13));
}

// The current scale is saved before it is set to zero, so nested instances each restore what they
// found.
InstantAnimations::InstantAnimations() : m_previous(ViewAnimation::durationScale()) {
    ViewAnimation::setDurationScale(0);
}

InstantAnimations::~InstantAnimations() {
    ViewAnimation::setDurationScale(m_previous);
}

}  // namespace corvantile::test

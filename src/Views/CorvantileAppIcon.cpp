/*
 * Renders the application's vector icon from its resource file into square pixmaps, singly or as a
 * set of sizes for one icon, and draws a monochrome rounded-square "CV" monogram for the tray. The
 * monogram is drawn in code at each size, its stroke and text scaled to that size.
 */
#include "Views/CorvantileAppIcon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace corvantile {

namespace {

QString appSvg() {
    return QStringLiteral(":/icons/app.svg");
}

QPixmap render(QSvgRenderer& renderer, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // With no target rectangle the image is drawn over the whole pixmap, stretched to the square.
    renderer.render(&painter);
    return pixmap;
}

}  // namespace

QPixmap CorvantileAppIcon::image(int size) {
    QSvgRenderer renderer(appSvg());
    return render(renderer, size);
}

QIcon CorvantileAppIcon::appIcon() {
    // Read once for all sizes: this runs at start-up.
    QSvgRenderer renderer(appSvg());
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64, 128, 256, 512}) icon.addPixmap(render(renderer, size));
    return icon;
}

QPixmap CorvantileAppIcon::monogram(int size, const QColor& color) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = size * 0.06;
    const QRectF frame(inset, inset, size - 2 * inset, size - 2 * inset);
    // The stroke grows with the size but never below 1 px: 16 gives 1.28 and 64 gives 5.12.
    QPen pen(color, qMax(1.0, size * 0.08));
    painter.setPen(pen);
    painter.drawRoundedRect(frame, size * 0.22, size * 0.22);
    QFont font;
    font.setBold(true);
    // Text is 0.46 of the size, at least 6 px: 16 gives 7 px.
    font.setPixelSize(qMax(6, int(size * 0.46)));
    painter.setFont(font);
    painter.drawText(frame, Qt::AlignCenter, QStringLiteral("CV"));
    return pixmap;
}

QIcon CorvantileAppIcon::trayIcon(bool dark) {
    // Light strokes for a dark tray, dark ones otherwise.
    const QColor color = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x20, 0x20, 0x20);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(monogram(size, color));
    return icon;
}

}  // namespace corvantile

/*
 * Wraps one field in padding and paints a rounded background with a one-pixel border behind it;
 * setAlert switches the border between the separator colour and translucent red, repainting only
 * when the state really changes.
 */
#include "Views/Editor/EditorFieldFrame.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"

#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

EditorFieldFrame::EditorFieldFrame(QWidget* field, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(field);
}

void EditorFieldFrame::setAlert(bool alert) {
    if (m_alert == alert) return;
    m_alert = alert;
    update();
}

void EditorFieldFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.fillPath(RoundedShape::path(bounds, cornerRadius), Color::controlBackground());
    // An inner stroke: the line lies wholly inside the shape.
    const QColor stroke =
        m_alert ? Color::withOpacity(Color::systemRed(), 0.5) : Color::separator();
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half a pixel and shrinking the radius by as much centres the 1-pixel pen on a
    // line inside the fill: a 100-wide frame strokes from x 0.5 to 99.5, so its outer edge falls
    // exactly on 0 and 100.
    painter.drawPath(RoundedShape::path(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

}  // namespace corvantile

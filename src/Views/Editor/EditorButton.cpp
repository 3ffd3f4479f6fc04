/*
 * Paints a fixed-size rounded button whose fill, text colour, font and shadow come from the look
 * function, called again at each paint and shadow paint, so a changed look shows at the next
 * repaint. The shadow lives outside the button's rectangle, so the parent paints it through
 * paintShadow in its own coordinates.
 */
#include "Views/Editor/EditorButton.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"

#include <QPainter>

namespace corvantile {

EditorButton::EditorButton(const QString& text, std::function<Look()> look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(buttonWidth, buttonHeight);
}

void EditorButton::paintShadow(QPainter& painter) const {
    // A hidden button casts no shadow; geometry() is in the parent's coordinates, which is what
    // the parent's painter expects.
    if (isHidden()) return;
    const Look l = look();
    SoftShadow::paint(painter, QRectF(geometry()), CornerRadii::all(cornerRadius), l.shadow,
                      l.shadowRadius, QPointF(0, l.shadowOffsetY));
}

void EditorButton::paintEvent(QPaintEvent*) {
    const Look l = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed button dims, as the desktop's plain buttons do.
    if (isDown()) painter.setOpacity(0.75);
    painter.fillPath(RoundedShape::path(QRectF(rect()), cornerRadius), l.fill);
    painter.setFont(l.font);
    painter.setPen(l.text);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace corvantile

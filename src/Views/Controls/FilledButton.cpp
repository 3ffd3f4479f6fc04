/*
 * Paints a text button as a rounded rectangle filled with its style's colour, sized from the
 * text's width and the font's height plus padding. styleFor gives three preset styles by size;
 * setStyle swaps the style and asks layouts to measure again before repainting. The same rounded
 * path fills the button and decides which presses hit it.
 */
#include "Views/Controls/FilledButton.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvantile {

FilledButton::Style FilledButton::styleFor(Size size, QColor fill, QColor text) {
    Style style;
    style.fillColor = std::move(fill);
    style.textColor = std::move(text);
    switch (size) {
        case Size::sheet:
            style.font = ViewFont::system(13);
            style.cornerRadius = 6;
            style.padding = QMarginsF(14, 4, 14, 4);
            break;
        case Size::small:
            style.font = ViewFont::system(11);
            style.cornerRadius = 5;
            style.padding = QMarginsF(10, 3, 10, 3);
            break;
        case Size::overlay:
            style.font = ViewFont::system(12, QFont::DemiBold);
            style.cornerRadius = 8;
            // No side padding here, so the hint is only as wide as the text itself.
            style.padding = QMarginsF(0, 8, 0, 8);
            break;
    }
    return style;
}

FilledButton::FilledButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(std::move(style)) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FilledButton::setStyle(const Style& style) {
    m_style = style;
    // A new font or padding changes sizeHint, so layouts must be told before the repaint.
    updateGeometry();
    update();
}

QSize FilledButton::sizeHint() const {
    const QFontMetricsF metrics(m_style.font);
    const qreal w =
        metrics.horizontalAdvance(text()) + m_style.padding.left() + m_style.padding.right();
    const qreal h = metrics.height() + m_style.padding.top() + m_style.padding.bottom();
    // Rounded up so fractional text width is never cut off: 83.4 px of text plus 14 + 14 padding
    // gives 112.
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_style.fillColor;
    // darker(115) divides the brightness by 1.15; a disabled button also halves the alpha, and
    // both apply when both hold.
    if (isDown()) fill = fill.darker(115);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.fillPath(RoundedShape::path(QRectF(rect()), m_style.cornerRadius), fill);
    painter.setFont(m_style.font);
    painter.setPen(m_style.textColor);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

bool FilledButton::hitButton(const QPoint& position) const {
    // Points in the cut corners fall outside the path, so a press there does not press the button.
    return RoundedShape::path(QRectF(rect()), m_style.cornerRadius).contains(QPointF(position));
}

}  // namespace corvantile

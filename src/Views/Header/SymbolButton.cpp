/*
 * Draws one symbol centred in a fixed square and accepts clicks only inside the square's inscribed
 * circle, through hitButton. A pressed button paints at 60% opacity.
 */
#include "Views/Header/SymbolButton.h"

#include "Views/SymbolIcon.h"

#include <QPainter>

namespace corvantile {

SymbolButton::SymbolButton(QString symbol, qreal symbolSize, QColor color, int side,
                           QWidget* parent)
    : QAbstractButton(parent),
      m_symbol(std::move(symbol)),
      m_symbolSize(symbolSize),
      m_color(std::move(color)),
      m_side(side) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(side, side);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.6);
    const QRectF box(QPointF((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2),
                     QSizeF(m_symbolSize, m_symbolSize));
    SymbolIcon::paint(painter, box, m_symbol, m_color);
}

bool SymbolButton::hitButton(const QPoint& position) const {
    const QPointF centre = QRectF(rect()).center();
    // The 0.5 takes the pixel's centre. With side 20 the centre is (10, 10): pixel (0, 10) lies
    // 9.5 away and hits, while corner pixel (0, 0) lies about 13.4 away and misses.
    const QPointF offset = QPointF(position) + QPointF(0.5, 0.5) - centre;
    const qreal radius = qMin(width(), height()) / 2.0;
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
}

}  // namespace corvantile

/*
 * A small button drawn as one symbol. Its size is the symbol's point size plus the insets, and it
 * asks its colour function for the colour at every paint. It stays out of keyboard focus and shows
 * a pointing-hand cursor, and it dims its symbol while pressed.
 */
#include "Views/Auth/SymbolButton.h"

#include "Views/Color.h"
#include "Views/SymbolIcon.h"

#include <QPainter>

#include <cmath>

namespace corvantile {

SymbolButton::SymbolButton(QString symbol, qreal symbolSize, ColorRole color, QMarginsF insets,
                           QWidget* parent)
    : QAbstractButton(parent),
      m_symbol(std::move(symbol)),
      m_symbolSize(symbolSize),
      m_color(std::move(color)),
      m_insets(insets) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Gives the button its final size right away, so it is already correct when it is placed by
    // hand rather than by a layout.
    resize(sizeHint());
}

void SymbolButton::setSymbol(const QString& symbol) {
    // The same symbol again causes no repaint.
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    update();
}

QSize SymbolButton::sizeHint() const {
    // Rounds up: a 12-point symbol with insets 4, 2, 4, 2 gives 20 by 16, and 12.5 with the same
    // insets gives 21 by 17.
    return QSize(int(std::ceil(m_symbolSize + m_insets.left() + m_insets.right())),
                 int(std::ceil(m_symbolSize + m_insets.top() + m_insets.bottom())));
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Falls back to the label colour when no colour function was given.
    QColor color = m_color ? m_color() : Color::label();
    // A pressed plain button dims its content, as the desktop's do.
    if (isDown()) color = Color::withOpacity(color, 0.6);
    // The symbol square is centred in the whole button, so insets that differ on opposite sides
    // add size without moving the symbol.
    const QRectF area(QRectF(rect()).center() - QPointF(m_symbolSize / 2, m_symbolSize / 2),
                      QSizeF(m_symbolSize, m_symbolSize));
    SymbolIcon::paint(painter, area, m_symbol, color);
}

}  // namespace corvantile

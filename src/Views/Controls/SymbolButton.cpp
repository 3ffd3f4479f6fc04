/*
 * Paints a symbol centred in its rectangle, in a colour read at each painting and dimmed while
 * pressed. The first constructor builds the inset shape: sized from the symbol plus insets,
 * coloured by a function, clickable over the whole rectangle. The second builds the round shape: a
 * fixed square of `side`, a constant colour, clickable only inside the inscribed circle. m_side
 * above zero is what tells the two apart in sizeHint and hitButton.
 */
#include "Views/Controls/SymbolButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"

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
    // Takes its hint size at once, as the round shape does through setFixedSize.
    resize(sizeHint());
}

SymbolButton::SymbolButton(QString symbol, qreal symbolSize, QColor color, int side,
                           QWidget* parent)
    : QAbstractButton(parent),
      m_symbol(std::move(symbol)),
      m_symbolSize(symbolSize),
      m_color([color] { return color; }),
      m_side(side) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(side, side);
}

void SymbolButton::setSymbol(const QString& symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    update();
}

QColor SymbolButton::color() const {
    // An empty function passed to the first constructor falls back to the label colour.
    return m_color ? m_color() : Color::label();
}

QSize SymbolButton::sizeHint() const {
    if (m_side > 0) return {m_side, m_side};
    // Example: a 12-px symbol with 4-px insets all round gives 20 × 20.
    return QSize(int(std::ceil(m_symbolSize + m_insets.left() + m_insets.right())),
                 int(std::ceil(m_symbolSize + m_insets.top() + m_insets.bottom())));
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor shade = color();
    // A pressed plain button dims its content, as the desktop's do.
    if (isDown()) shade = Color::withOpacity(shade, 0.6);
    const QRectF area(QRectF(rect()).center() - QPointF(m_symbolSize / 2, m_symbolSize / 2),
                      QSizeF(m_symbolSize, m_symbolSize));
    SymbolIcon::paint(painter, area, m_symbol, shade);
}

bool SymbolButton::hitButton(const QPoint& position) const {
    if (m_side <= 0) return QAbstractButton::hitButton(position);
    const QPointF centre = QRectF(rect()).center();
    // The +0.5 measures from the pixel's centre. In a 24-px square the centre is (12, 12) and the
    // radius 12: pixel (0, 12) lies 11.5 px out and counts, while (0, 0) lies about 16.3 px out
    // and does not.
    const QPointF offset = QPointF(position) + QPointF(0.5, 0.5) - centre;
    const qreal radius = qMin(width(), height()) / 2.0;
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
}

}  // namespace corvantile

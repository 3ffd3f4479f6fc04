/*
 * Sizes and paints one menu row as a button. sizeHint adds the fixed margins, padding, icon slot
 * and spacing to the label's measured width. Enter and leave events flip the hover flag that
 * paintEvent reads for its accent fill and white ink. A click runs the stored action when one is
 * set.
 */
#include "Views/Header/ContextMenuRow.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvantile {

namespace {
constexpr qreal kOuter = 4;
constexpr qreal kPaddingX = 10;
constexpr qreal kPaddingY = 5;
constexpr qreal kIconWidth = 16;
constexpr qreal kSpacing = 8;

QFont rowFont() {
    return ViewFont::system(13);
}
}  // namespace

ContextMenuRow::ContextMenuRow(QString icon, QString label, bool isDestructive,
                               std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      m_icon(std::move(icon)),
      m_label(std::move(label)),
      m_isDestructive(isDestructive),
      m_action(std::move(action)) {
    // The label also becomes the button's text, so anything that reads the button text sees it.
    setText(m_label);
    // The row never takes keyboard focus, so clicking it leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

QSize ContextMenuRow::sizeHint() const {
    const QFontMetricsF metrics(rowFont());
    // For a label 60 pixels wide: 8 + 20 + 16 + 8 + 60 = 112, then rounded up.
    const qreal w =
        2 * kOuter + 2 * kPaddingX + kIconWidth + kSpacing + metrics.horizontalAdvance(m_label);
    const qreal h = 2 * kPaddingY + metrics.height();
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void ContextMenuRow::enterEvent(QEnterEvent* event) {
    m_isHovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ContextMenuRow::leaveEvent(QEvent* event) {
    m_isHovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ContextMenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outer margin is horizontal only, so the hover fill spans the row's full height.
    const QRectF row = QRectF(rect()).adjusted(kOuter, 0, -kOuter, 0);
    if (m_isHovering) painter.fillPath(RoundedShape::path(row, 5), Color::systemAccent());
    const QColor ink = m_isHovering ? QColor(Qt::white) : Color::label();
    // The symbol is centred in a 16-pixel slot at the left of the padded content, and the label
    // starts 8 pixels after that slot.
    const QRectF content = row.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    const qreal symbol = 13;
    SymbolIcon::paint(painter,
                      QRectF(content.left() + (kIconWidth - symbol) / 2,
                             content.center().y() - symbol / 2, symbol, symbol),
                      m_icon, ink);
    painter.setFont(rowFont());
    painter.setPen(ink);
    painter.drawText(content.adjusted(kIconWidth + kSpacing, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

}  // namespace corvantile

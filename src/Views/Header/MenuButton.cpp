/*
 * Paints one menu row by hand and sizes it from its label. The constructor stores the label, icon
 * and action and routes clicked to the action. Enter and leave events flip m_isHovering, which
 * paintEvent uses to choose an accent fill with white ink or no fill with label ink. sizeHint and
 * paintEvent share the padding, spacing and 14-pixel symbol constants, so the drawn layout matches
 * the hinted size.
 */
#include "Views/Header/MenuButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QPainter>

namespace corvantile {

namespace {

constexpr int kHorizontalPadding = 14;
constexpr int kVerticalPadding = 8;
constexpr int kSpacing = 10;
constexpr qreal kFontSize = 14;

}  // namespace

MenuButton::MenuButton(QString label, QString icon, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      m_label(std::move(label)),
      m_icon(std::move(icon)),
      m_action(std::move(action)) {
    setText(m_label);
    setFont(ViewFont::system(kFontSize));
    setFocusPolicy(Qt::NoFocus);
    // Rows expand to the menu column's full width, and the height stays at the hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty action makes the click do nothing.
        if (m_action) m_action();
    });
}

QSize MenuButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbol = int(kFontSize);
    // Width is 28 + 14 + 10 plus the label advance, so a 56-pixel label gives 108; height is 16
    // plus the larger of the font height and 14.
    return {kHorizontalPadding * 2 + symbol + kSpacing + metrics.horizontalAdvance(m_label),
            kVerticalPadding * 2 + std::max(metrics.height(), symbol)};
}

void MenuButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_isHovering = true;
    update();
}

void MenuButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_isHovering = false;
    update();
}

void MenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isHovering) painter.fillRect(rect(), Color::systemAccent());
    const QColor ink = m_isHovering ? QColor(Qt::white) : Color::label();
    const QRect content = rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding,
                                          -kVerticalPadding);
    const qreal symbol = kFontSize;
    const QRectF symbolRect(content.left(), content.center().y() + 0.5 - symbol / 2, symbol,
                            symbol);
    SymbolIcon::paint(painter, symbolRect, m_icon, ink);
    painter.setPen(ink);
    painter.setFont(font());
    // The text starts after the 14-pixel symbol and the 10-pixel gap, the same widths sizeHint
    // adds.
    const QRect textRect = content.adjusted(int(symbol) + kSpacing, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

}  // namespace corvantile

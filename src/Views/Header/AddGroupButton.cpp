/*
 * Draws a plus sign in a square whose clickable, hoverable area is the inscribed circle, and runs
 * the stored action on each click when one is set. Mouse moves test the pointer against that
 * circle and set the hover state, which animates the hoverOpacity property. That property's setter
 * stores the value and repaints, so each animation step redraws the tinted circle at the new
 * strength.
 */
#include "Views/Header/AddGroupButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewAnimation.h"

#include <QMouseEvent>
#include <QPainter>

namespace corvantile {

namespace {
constexpr qreal kHoverOpacity = 0.08;
constexpr int kHoverFadeMs = 150;
constexpr qreal kSymbolSize = 14;
}  // namespace

AddGroupButton::AddGroupButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(24, 24);
    // Hover follows the circle, not the square, so moves are tracked.
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

void AddGroupButton::setHoverOpacity(qreal opacity) {
    m_hoverOpacity = opacity;
    update();
}

void AddGroupButton::setIsHovering(bool hovering) {
    if (hovering == m_isHovering) return;
    m_isHovering = hovering;
    // Animates the hoverOpacity property declared in the header, so each step goes through
    // setHoverOpacity and repaints.
    ViewAnimation::animate(this, "hoverOpacity", hovering ? kHoverOpacity : 0.0, kHoverFadeMs,
                           ViewAnimation::easeOut());
}

bool AddGroupButton::hitButton(const QPoint& position) const {
    // A pixel is tested at its centre. In a 24 × 24 square the centre is (12, 12): pixel (0, 0)
    // gives an offset of (-11.5, -11.5), a squared distance of 264.5 > 144, outside; pixel (12, 0)
    // gives (0.5, -11.5), 132.5 ≤ 144, inside.
    const QPointF offset = QPointF(position) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    const qreal radius = qMin(width(), height()) / 2.0;
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
}

void AddGroupButton::mouseMoveEvent(QMouseEvent* event) {
    setIsHovering(hitButton(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void AddGroupButton::leaveEvent(QEvent* event) {
    setIsHovering(false);
    QAbstractButton::leaveEvent(event);
}

void AddGroupButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(rect());
    // At zero, as at rest, no circle is drawn.
    if (m_hoverOpacity > 0) {
        painter.setPen(Qt::NoPen);
        // The label colour itself at the hover opacity, not on top of its own.
        QColor fill = Color::label();
        fill.setAlphaF(float(m_hoverOpacity));
        painter.setBrush(fill);
        painter.drawEllipse(square);
    }
    // Centres the symbol: (24 − 14) / 2 puts its box at (5, 5).
    const QRectF box(QPointF((width() - kSymbolSize) / 2, (height() - kSymbolSize) / 2),
                     QSizeF(kSymbolSize, kSymbolSize));
    SymbolIcon::paint(painter, box, QStringLiteral("plus"), Color::label());
}

}  // namespace corvantile

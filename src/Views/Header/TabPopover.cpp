/*
 * Shows a content widget in a frameless popup window placed under an anchor widget, and paints a
 * rounded card with a soft shadow around it. The constructor wraps the content in a fixed-size
 * layout whose margins leave room for the shadow. showBelow sizes the window, positions it and
 * shows it. Closing by any route hides the window, which runs the close callback through
 * notifyClosed and schedules deletion; the destructor calls notifyClosed again, which finds the
 * callback already spent and returns.
 */
#include "Views/Header/TabPopover.h"

#include "Views/Style/Color.h"
#include "Views/Style/OutlineMask.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"

#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace corvantile {

namespace {
// Room around the card for its shadow.
constexpr int kShadowMargin = 10;
constexpr qreal kCornerRadius = 10;
// The card's gap below the tab.
constexpr int kGap = 4;
}  // namespace

TabPopover::TabPopover(QWidget* content, std::function<void()> onClosed, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_content(content),
      m_onClosed(std::move(onClosed)) {
    // The margin around the card must show what lies under the window rather than an opaque fill,
    // so that the shadow can fade into it.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    // With a fixed size constraint the window follows the content's size hint plus the margins,
    // which is what adjustSize in showBelow picks up.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

TabPopover::~TabPopover() {
    notifyClosed();
}

void TabPopover::notifyClosed() {
    if (!m_onClosed) return;
    // The member is emptied before the call, so a later call, such as the destructor's after
    // hideEvent, or a close set off by the callback itself, finds it empty and does not run it
    // twice.
    auto onClosed = std::move(m_onClosed);
    m_onClosed = nullptr;
    onClosed();
}

void TabPopover::showBelow(QWidget& anchor) {
    adjustSize();
    const QPoint bottomCentre = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height()));
    // The card is inset by the shadow margin, so the window's top is lifted by that margin.
    // Example: anchor bottom centre at (500, 300) and width 200 give x 400 and y 300 + 4 - 10 =
    // 294, so the card's top is 304, four pixels below the tab.
    QPoint topLeft(bottomCentre.x() - width() / 2, bottomCentre.y() + kGap - kShadowMargin);
    if (const QScreen* screen = anchor.screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the window inside the screen's available area horizontally; the qMax keeps the
        // upper bound no lower than the left edge, so a window wider than the area is pinned to
        // the left.
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - width())));
        // No room below: above the tab instead.
        if (topLeft.y() + height() > area.bottom() + 1)
            topLeft.setY(anchor.mapToGlobal(QPoint(0, 0)).y() - kGap - height() + kShadowMargin);
    }
    move(topLeft);
    show();
}

QRectF TabPopover::cardRect() const {
    // Both painting and the outline mask use this rectangle: the widget inset by the shadow margin
    // on every side.
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void TabPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a compositor the shadow cannot be translucent: the card alone.
    OutlineMask::apply(*this, RoundedShape::path(cardRect(), kCornerRadius));
}

void TabPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    notifyClosed();
    // Made anew each time it opens.
    deleteLater();
}

void TabPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    SoftShadow::paint(painter, card, CornerRadii::all(kCornerRadius),
                      QColor::fromRgbF(0, 0, 0, 0.25f), 8, QPointF(0, 3));
    painter.fillPath(RoundedShape::path(card, kCornerRadius), Color::windowBackground());
    painter.setPen(QPen(Color::separator(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedShape::path(card.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5));
}

}  // namespace corvantile

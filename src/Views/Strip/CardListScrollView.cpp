/*
 * Scrolls the card strip horizontally. Its position is the value of a hidden horizontal scroll
 * bar, and every change of that value, direct or animated, is re-emitted as boundsChanged.
 * updateDocument sizes the document to all items but lets the clip view reach only the loaded
 * ones. The bar's range follows that limit. A single content widget covers the viewport and is
 * shifted in scrollContentsBy. The wheel handler takes only mostly-horizontal movement.
 */
#include "Views/Strip/CardListScrollView.h"

#include "Views/Strip/HorizontalOnlyClipView.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/ViewAnimation.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace corvantile {

namespace {

// Pixels per notch of a wheel that reports angles only.
constexpr qreal kPixelsPerNotch = 60;

}  // namespace

CardListScrollView::CardListScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setViewport(new HorizontalOnlyClipView);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    // The range stays empty until updateDocument sets a reachable end.
    horizontalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setSingleStep(1);
    // This is the signal the scroll coordinator observes to track scrolling.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &CardListScrollView::boundsChanged);
}

HorizontalOnlyClipView* CardListScrollView::clipView() const {
    return static_cast<HorizontalOnlyClipView*>(viewport());
}

qreal CardListScrollView::contentWidth(qint64 count, qreal cardSide) {
    const qreal inset = 2 * HistoryMenuStyle::railHorizontalInset;
    if (count <= 0) return inset;
    // For example, 3 cards of side 100 take 2 insets + 300 + 2 spacings.
    return inset + cardSide * qreal(count) + HistoryMenuStyle::cardSpacing * qreal(count - 1);
}

void CardListScrollView::updateDocument(qint64 loadedCount, qint64 totalCount, qreal cardSide) {
    const qreal clipWidth = viewport()->width();
    // The document is never narrower than the viewport.
    m_documentWidth = std::max(contentWidth(totalCount, cardSide), clipWidth);
    const qreal loadedWidth = contentWidth(loadedCount, cardSide);
    // With a 400 px viewport and loaded cards 1000 px wide, the reachable end is 600; it never
    // drops below 0.
    clipView()->setMaxAllowedX(std::max(std::min(loadedWidth, m_documentWidth) - clipWidth, 0.0));
    applyRange();
}

void CardListScrollView::applyRange() {
    // Flooring keeps the bar's maximum within the allowed end.
    const int maxX = int(std::floor(clipView()->maxAllowedX()));
    QScrollBar* bar = horizontalScrollBar();
    // An unchanged end is skipped, so a running animation is left alone.
    if (bar->maximum() == maxX) return;
    // An animation is stopped only when the position already lies past the new end.
    if (bar->value() > maxX) ViewAnimation::stop(bar, "value");
    // The bar pulls a position beyond the new end back itself.
    bar->setRange(0, maxX);
}

int CardListScrollView::scrollX() const {
    return horizontalScrollBar()->value();
}

void CardListScrollView::setScrollX(qreal x) {
    // Any running animation is stopped first, so it does not override the direct position.
    ViewAnimation::stop(horizontalScrollBar(), "value");
    horizontalScrollBar()->setValue(int(std::lround(clipView()->constrainX(x))));
}

void CardListScrollView::animateScrollX(qreal x, int ms) {
    const int target = int(std::lround(clipView()->constrainX(x)));
    ViewAnimation::animate(horizontalScrollBar(), "value", target, ms, ViewAnimation::easeInOut());
}

bool CardListScrollView::isAnimatingScroll() const {
    return ViewAnimation::isAnimating(horizontalScrollBar(), "value");
}

void CardListScrollView::setContentWidget(QWidget* content) {
    m_content = content;
    if (content) {
        content->setParent(viewport());
        content->setGeometry(viewport()->rect());
    }
}

void CardListScrollView::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta();
    // A wheel reporting only angles counts 120 units per notch, so one notch moves 60 px.
    if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * kPixelsPerNotch;
    // When both axes are equal, the movement counts as horizontal.
    if (std::abs(delta.y()) > std::abs(delta.x())) {
        // Mostly vertical: not ours; the parent may scroll.
        event->ignore();
        return;
    }
    // Subtracting the delta moves the position left for a positive horizontal delta. The event is
    // accepted even when the delta is zero.
    if (delta.x() != 0) setScrollX(scrollX() - delta.x());
    event->accept();
}

void CardListScrollView::scrollContentsBy(int dx, int) {
    // The content widget stays viewport-sized and is moved by the change in position, not resized
    // to the document.
    if (m_content && dx != 0) m_content->scroll(dx, 0);
}

void CardListScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Keeps the content widget covering the viewport after each resize.
    if (m_content) m_content->setGeometry(viewport()->rect());
}

}  // namespace corvantile

/*
 * Tracks whether the card strip is scrolling, where its window of built cards starts, and scrolls
 * a card into view. Each boundsChanged of the attached scroll view pushes an idle deadline 140 ms
 * ahead and queues one recompute of the window start. A single timer re-arms itself for the time
 * left rather than starting a timer per event. When the deadline passes, isScrollingChanged fires
 * and the start is recomputed once more. The start comes from the view's scrollX and the card size
 * given to setCardSize, which must be positive for any recompute to take effect.
 */
#include "Views/Strip/CardListScrollCoordinator.h"

#include "Views/Strip/CardListScrollView.h"
#include "Views/Style/HistoryMenuStyle.h"

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

constexpr qint64 kScrollIdleMs = 140;
constexpr int kScrollToIndexMs = 200;
// The window starts 10 to 15 positions ahead of the first visible card and
// moves in steps of 6.
constexpr qint64 kLeadPositions = 10;
constexpr qint64 kStartStep = 6;

}  // namespace

CardListScrollCoordinator::CardListScrollCoordinator(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_cardSize(HistoryMenuStyle::cardWidth) {}

void CardListScrollCoordinator::setScrollView(CardListScrollView* scrollView) {
    // Setting the same view again keeps the existing connection instead of adding a second one.
    if (m_scrollView == scrollView) return;
    // The handle is cleared as well as disconnected, because attachBoundsObserver does nothing
    // while a handle is still set.
    disconnect(m_boundsObserver);
    m_boundsObserver = {};
    m_scrollView = scrollView;
    attachBoundsObserver();
}

void CardListScrollCoordinator::attachBoundsObserver() {
    if (!m_scrollView || m_boundsObserver) return;
    m_boundsObserver = connect(m_scrollView, &CardListScrollView::boundsChanged, this, [this] {
        markScrolling();
        scheduleVisibleIndexRecompute();
    });
}

void CardListScrollCoordinator::markScrolling() {
    // The deadline moves on every event, but only the first one arms a check. Events at 0 and 100
    // ms give a check at 140 ms, which sees 100 ms left.
    m_scrollIdleDeadline = m_clock.nowMs() + kScrollIdleMs;
    if (m_isScrolling) return;
    m_isScrolling = true;
    emit isScrollingChanged();
    m_scrollIdleTask = m_clock.singleShot(kScrollIdleMs, this, [this] { checkScrollIdle(); });
}

void CardListScrollCoordinator::checkScrollIdle() {
    const qint64 remaining = m_scrollIdleDeadline - m_clock.nowMs();
    if (remaining > 0) {
        // In that example the check re-arms for the remaining 100 ms, so scrolling ends at 240 ms.
        m_scrollIdleTask = m_clock.singleShot(remaining, this, [this] { checkScrollIdle(); });
        return;
    }
    m_scrollIdleTask.reset();
    m_isScrolling = false;
    emit isScrollingChanged();
    // A final recompute once scrolling settles, so the start matches the resting position.
    recomputeVisibleIndex();
}

void CardListScrollCoordinator::scheduleVisibleIndexRecompute() {
    // Several position changes in one event-loop pass share one queued recompute.
    if (m_recomputePending) return;
    m_recomputePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_recomputePending = false;
            recomputeVisibleIndex();
        },
        Qt::QueuedConnection);
}

qint64 CardListScrollCoordinator::firstVisibleIndexAt(qreal x, qreal cardSize) {
    if (cardSize <= 0) return 0;
    // A position inside the left inset gives a negative offset, which still truncates to card 0.
    const qreal offset = std::max<qreal>(x, 0) - HistoryMenuStyle::railHorizontalInset;
    // Truncated toward zero: anything before the second card is card 0.
    return qint64(offset / (HistoryMenuStyle::cardSpacing + cardSize));
}

qint64 CardListScrollCoordinator::windowStartFor(qint64 firstVisibleIndex) {
    // First visible 0 to 21 gives start 0 or 6, and 25 gives (25 − 10) ÷ 6 = 2, times 6 = 12. From
    // 10 on, the start lies 10 to 15 positions behind.
    return (std::max(firstVisibleIndex, kLeadPositions) - kLeadPositions) / kStartStep * kStartStep;
}

void CardListScrollCoordinator::recomputeVisibleIndex() {
    ++m_recomputeCount;
    // The call is counted even when it returns early here.
    if (!m_scrollView || m_cardSize <= 0) return;
    const qint64 start = windowStartFor(firstVisibleIndexAt(m_scrollView->scrollX(), m_cardSize));
    setVisibleStartIndex(start);
}

void CardListScrollCoordinator::resetVisibleStartIndex() {
    setVisibleStartIndex(0);
}

void CardListScrollCoordinator::setVisibleStartIndex(qint64 index) {
    // Only a real change emits the signal.
    if (index == m_visibleStartIndex) return;
    m_visibleStartIndex = index;
    emit visibleStartIndexChanged();
}

void CardListScrollCoordinator::scrollToIndex(qint64 index, Anchor anchor, bool animated,
                                              qreal cardSize) {
    if (!m_scrollView || index < 0) return;
    const qreal inset = HistoryMenuStyle::railHorizontalInset;
    const qreal cardMinX = inset + (HistoryMenuStyle::cardSpacing + cardSize) * qreal(index);
    const qreal clipWidth = m_scrollView->viewport()->width();
    // For trailing, the card's right edge plus the inset lands at the viewport's right edge. For
    // leading, the card's left edge minus the inset lands at the left edge.
    const qreal target =
        anchor == Anchor::trailing ? cardMinX + cardSize + inset - clipWidth : cardMinX - inset;
    const qreal maxX = std::max(m_scrollView->documentWidth() - clipWidth, 0.0);
    // The target is clamped to between 0 and the document's end. The scroll view then applies its
    // own limit.
    const qreal x = std::min(maxX, std::max(target, 0.0));
    if (animated) {
        m_scrollView->animateScrollX(x, kScrollToIndexMs);
    } else {
        m_scrollView->setScrollX(x);
    }
}

}  // namespace corvantile

#pragma once

#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace corvantile {

class CardListScrollView;

// What the card strip and its scroll view share: whether the strip is
// scrolling, where the window of built cards starts, and how to bring a card
// into view.
//
// Every position change marks the strip as scrolling until 0.14 s after the
// last one (one pending check per scroll, not one timer per event), and asks
// for the window start to be recomputed, at most once per event-loop pass.
// The start moves in steps of 6 positions, 10 to 15 positions before the
// first visible card, so a continuous scroll rebuilds the window rarely.
// Main thread; time through the injected clock.
class CardListScrollCoordinator final : public QObject {
    Q_OBJECT

public:
    enum class Anchor { leading, trailing };

    // `clock` must outlive the coordinator.
    explicit CardListScrollCoordinator(Clock& clock, QObject* parent = nullptr);

    CardListScrollView* scrollView() const { return m_scrollView; }
    // Held weakly; attaches the position observer.
    void setScrollView(CardListScrollView* scrollView);

    qint64 visibleStartIndex() const { return m_visibleStartIndex; }
    bool isScrolling() const { return m_isScrolling; }
    qreal cardSize() const { return m_cardSize; }
    void setCardSize(qreal size) { m_cardSize = size; }
    // How many times the window start was recomputed; for tests.

    void markScrolling();
    void attachBoundsObserver();
    void scheduleVisibleIndexRecompute();
    void recomputeVisibleIndex();
    void resetVisibleStartIndex();
    // Scrolls so that the card at `index` is fully visible: its right edge
    // plus the inset at the right edge (trailing), or its left edge minus the
    // inset at the left edge (leading); animated over 0.2 s or at once.
    void scrollToIndex(qint64 index, Anchor anchor, bool animated, qreal cardSize);

    // The first card whose slot begins at or before the position x.
    static qint64 firstVisibleIndexAt(qreal x, qreal cardSize);
    // The window start for that first visible card.
    static qint64 windowStartFor(qint64 firstVisibleIndex);

signals:
    void visibleStartIndexChanged();
    void isScrollingChanged();

private:
    void setVisibleStartIndex(qint64 index);
    void checkScrollIdle();

    Clock& m_clock;
    QPointer<CardListScrollView> m_scrollView;
    qint64 m_visibleStartIndex = 0;
    bool m_isScrolling = false;
    std::optional<Clock::TimerId> m_scrollIdleTask;
    qint64 m_scrollIdleDeadline = 0;
    qreal m_cardSize;
    QMetaObject::Connection m_boundsObserver;
    bool m_recomputePending = false;
    int m_recomputeCount = 0;
};

}  // namespace corvantile

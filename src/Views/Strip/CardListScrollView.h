#pragma once

#include <QAbstractScrollArea>

namespace corvantile {

class HorizontalOnlyClipView;

// The card strip's scroll view: horizontal only, without scroll bars,
// scrolling a canvas that is never built as a widget (the width of 100,000
// cards is far beyond the largest widget Qt can make). The position runs from
// 0 to the clip view's maxAllowedX; the strip's content view places the
// built cards at their canvas position minus the scroll position.
//
// A wheel or swipe that is more vertical than horizontal is passed on to the
// parent (a plain mouse wheel never scrolls the strip); any other scrolls by
// its horizontal amount. Every change of the position, by the user or by the
// program, is announced by boundsChanged().
class CardListScrollView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CardListScrollView(QWidget* parent = nullptr);

    HorizontalOnlyClipView* clipView() const;

    // The strip's width for n cards of side s: 2 × 14 + s × n + 10 × (n − 1),
    // 28 for none.
    static qreal contentWidth(qint64 count, qreal cardSide);

    // Sizes the canvas for `totalCount` items and limits scrolling to the
    // first `loadedCount` of them, for the card side `cardSide`; a position
    // beyond the new limit is pulled back.
    void updateDocument(qint64 loadedCount, qint64 totalCount, qreal cardSide);
    // max(W(total), the viewport width).
    qreal documentWidth() const { return m_documentWidth; }

    int scrollX() const;
    // Moves to `x` (held to the allowed range) at once, ending a scroll
    // animation.
    void setScrollX(qreal x);
    // Moves to `x` over `ms` milliseconds (scaled), easing in and out.
    void animateScrollX(qreal x, int ms);
    bool isAnimatingScroll() const;

    // The widget that scrolls with the position: the content view.
    void setContentWidget(QWidget* content);

signals:
    void boundsChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyRange();

    QWidget* m_content = nullptr;
    qreal m_documentWidth = 0;
};

}  // namespace corvantile

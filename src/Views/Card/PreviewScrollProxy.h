#pragma once

#include <QPointer>

namespace corvantile {

class ScrollableTextView;

// A card's handle on the text of its open hover preview. The preview
// registers its text view here; the card's wheel filter scrolls through it.
// The handle empties by itself when the text view goes away.
class PreviewScrollProxy {
public:
    void setScrollView(ScrollableTextView* view);
    ScrollableTextView* scrollView() const;

    // Scrolls the text by `deltaY` pixels (positive moves towards the start,
    // as a wheel turned away from the user does), kept within the text.
    // Nothing without a registered view.
    void scroll(qreal deltaY);

private:
    QPointer<ScrollableTextView> m_view;
};

}  // namespace corvantile

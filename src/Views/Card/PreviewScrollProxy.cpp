/*
 * Forwards wheel deltas to the registered text view, negated because scrollByPixels() takes
 * positive values as moving towards the end.
 */
#include "Views/Card/PreviewScrollProxy.h"

#include "Views/Card/ScrollableTextView.h"

namespace corvantile {

void PreviewScrollProxy::setScrollView(ScrollableTextView* view) {
    m_view = view;
}

ScrollableTextView* PreviewScrollProxy::scrollView() const {
    return m_view;
}

void PreviewScrollProxy::scroll(qreal deltaY) {
    if (m_view) m_view->scrollByPixels(-deltaY);
}

}  // namespace corvantile

/*
 * Holds the strip's horizontal scroll limit and clamps requested positions to the range from 0 to
 * that limit; it paints no background of its own.
 */
#include "Views/Strip/HorizontalOnlyClipView.h"

#include <algorithm>

namespace corvantile {

HorizontalOnlyClipView::HorizontalOnlyClipView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

qreal HorizontalOnlyClipView::constrainX(qreal x) const {
    // Example: with maxAllowedX 800, −20 gives 0 and 950 gives 800.
    return std::min(m_maxAllowedX, std::max<qreal>(x, 0));
}

}  // namespace corvantile

#pragma once

#include <QWidget>

namespace corvantile {

// The card strip's viewport: the visible window onto the strip's (virtual)
// canvas. It never scrolls vertically and keeps the horizontal position
// within 0 … maxAllowedX, the end of the loaded cards, however wide the
// canvas that reserves room for every item of the filter.
class HorizontalOnlyClipView final : public QWidget {
    Q_OBJECT

public:
    explicit HorizontalOnlyClipView(QWidget* parent = nullptr);

    qreal maxAllowedX() const { return m_maxAllowedX; }
    void setMaxAllowedX(qreal maxX) { m_maxAllowedX = maxX; }

    // The horizontal position a requested one is held to:
    // min(maxAllowedX, max(x, 0)).
    qreal constrainX(qreal x) const;

private:
    qreal m_maxAllowedX = 0;
};

}  // namespace corvantile

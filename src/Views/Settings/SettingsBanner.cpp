/*
 * Draws the banner frame: the constructor sets the row's spacing and padding, and each paint fills
 * a rounded rectangle and strokes an accent outline over it; callers add the content through
 * contentLayout.
 */
#include "Views/Settings/SettingsBanner.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"

#include <QHBoxLayout>
#include <QPainter>

namespace corvantile {

SettingsBanner::SettingsBanner(QWidget* parent) : QWidget(parent), m_layout(new QHBoxLayout(this)) {
    m_layout->setSpacing(8);
    m_layout->setContentsMargins(14, 10, 14, 10);
    m_layout->setAlignment(Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void SettingsBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(RoundedShape::path(bounds, cornerRadius),
                     Color::withOpacity(Color::controlBackground(), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Color::withOpacity(Color::shelfAccent(), 0.15), 1));
    // Inset by half a pixel with the radius cut by the same half, so the 1-pixel line lies wholly
    // inside and follows the fill's curve.
    painter.drawPath(RoundedShape::path(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

}  // namespace corvantile

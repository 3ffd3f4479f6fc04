/*
 * Paints a modifier key's name inside a thin rounded outline, in a fixed 14-high widget. Its width
 * is the asked width or the name's natural width, whichever is larger. The colour is looked up on
 * every paint.
 */
#include "Views/Settings/ModifierKeyCap.h"

#include "Views/Settings/SettingsRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace corvantile {

namespace {

constexpr int kHorizontalPadding = 4;
constexpr qreal kCornerRadius = 3;

QFont keyFont() {
    return ViewFont::system(9, QFont::DemiBold);
}

}  // namespace

ModifierKeyCap::ModifierKeyCap(const QString& keyName, int width, QWidget* parent)
    : QWidget(parent), m_keyName(keyName), m_width(std::max(width, naturalWidth(keyName))) {
    setObjectName(QStringLiteral("modifierKey:") + keyName);
    // The size is fixed at construction, so the cap never stretches in a layout.
    setFixedSize(sizeHint());
    setAccessibleName(keyName);
}

int ModifierKeyCap::naturalWidth(const QString& keyName) {
    // The text advance in the 9-point semibold font, plus 4 on each side. A name 30 wide gives a
    // cap 38 wide.
    return QFontMetrics(keyFont()).horizontalAdvance(keyName) + 2 * kHorizontalPadding;
}

QSize ModifierKeyCap::sizeHint() const {
    return {m_width, height};
}

void ModifierKeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read at each paint: the cap follows a change between light and dark.
    const QColor tone = settingsToneColor(SettingsTone::secondary);
    // Insetting by half a pixel keeps the 1-pixel outline inside the widget and centred on pixel
    // rows, so it is not cut off at the edges.
    const QRectF cap = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Color::withOpacity(tone, 0.7), 1));
    painter.drawPath(RoundedShape::path(cap, kCornerRadius));
    painter.setPen(tone);
    painter.setFont(keyFont());
    painter.drawText(rect(), Qt::AlignCenter, m_keyName);
}

}  // namespace corvantile

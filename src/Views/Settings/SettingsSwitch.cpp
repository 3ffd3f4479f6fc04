/*
 * Paints the switch and moves its knob: a click turns into toggleRequested for the opposite of the
 * shown value, setOn records the value and animates the knobPosition property, and each paint
 * takes the track colour and the knob's place from that position.
 */
#include "Views/Settings/SettingsSwitch.h"

#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewAnimation.h"

#include <QPainter>

namespace corvantile {

namespace {

constexpr int kSlideMs = 150;
constexpr qreal kKnobInset = 2;

}  // namespace

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!m_on); });
}

void SettingsSwitch::setOn(bool on) {
    // Same value and no slide under way: the knob snaps to its side at once, so a refused request
    // leaves the switch unchanged.
    if (m_on == on && !ViewAnimation::isAnimating(this, "knobPosition")) {
        setKnobPosition(on ? 1 : 0);
        return;
    }
    m_on = on;
    setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
    ViewAnimation::animate(this, "knobPosition", qreal(on ? 1 : 0), kSlideMs,
                           ViewAnimation::easeInOut());
}

void SettingsSwitch::setKnobPosition(qreal position) {
    m_knobPosition = position;
    update();
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(
        QPointF((width() - trackSize.width()) / 2.0, (height() - trackSize.height()) / 2.0),
        QSizeF(trackSize));
    const QColor offTrack = Color::currentAppearance() == Color::Appearance::dark
                                ? QColor::fromRgbF(1, 1, 1, 0.18f)
                                : QColor::fromRgbF(0, 0, 0, 0.12f);
    const QColor onTrack = Color::shelfAccent();
    QColor fill;
    // Each channel is blended by knob position: halfway through a slide the track is midway
    // between the off and on colours.
    fill.setRgbF(offTrack.redF() + (onTrack.redF() - offTrack.redF()) * m_knobPosition,
                 offTrack.greenF() + (onTrack.greenF() - offTrack.greenF()) * m_knobPosition,
                 offTrack.blueF() + (onTrack.blueF() - offTrack.blueF()) * m_knobPosition,
                 offTrack.alphaF() + (onTrack.alphaF() - offTrack.alphaF()) * m_knobPosition);
    if (!isEnabled()) fill = Color::withOpacity(fill, 0.5);
    painter.fillPath(RoundedShape::capsule(track), fill);

    // With the 32 × 18 track, the knob is 14 px across and travels 14 px, from 2 px inside the
    // left end to 2 px inside the right end.
    const qreal knob = track.height() - 2 * kKnobInset;
    const qreal travel = track.width() - 2 * kKnobInset - knob;
    const QRectF knobRect(track.left() + kKnobInset + travel * m_knobPosition,
                          track.top() + kKnobInset, knob, knob);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (hasFocus()) {
        painter.setPen(QPen(Color::withOpacity(Color::shelfAccent(), 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        // The focus ring lies 1 px outside the track.
        painter.drawPath(RoundedShape::capsule(track.adjusted(-1, -1, 1, 1)));
    }
}

}  // namespace corvantile

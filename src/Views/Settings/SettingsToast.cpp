/*
 * Shows a short message in a dark capsule at the top of its parent. setMessage slides it in or out
 * by animating the presence property, and each paint places, fades and draws the capsule from that
 * presence; the widget ignores the mouse, so clicks reach what lies beneath it.
 */
#include "Views/Settings/SettingsToast.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

namespace corvantile {

namespace {

constexpr qreal kHorizontalPadding = 16;
constexpr qreal kVerticalPadding = 10;

QFont toastFont() {
    return ViewFont::system(12, QFont::DemiBold);
}

}  // namespace

SettingsToast::SettingsToast(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SettingsToast::setMessage(const std::optional<QString>& message) {
    if (message) {
        m_text = *message;
        update();
        // A new text while the toast is already presented only repaints; it does not slide in
        // again.
        if (m_presented) return;
        m_presented = true;
        show();
        ViewAnimation::animate(this, "presence", qreal(1), slideMs, ViewAnimation::easeInOut());
        return;
    }
    if (!m_presented) return;
    m_presented = false;
    ViewAnimation::animate(this, "presence", qreal(0), slideMs, ViewAnimation::easeInOut(), [this] {
        // Hidden only if no new message arrived during the slide out.
        if (!m_presented) hide();
    });
}

void SettingsToast::setPresence(qreal presence) {
    m_presence = presence;
    update();
}

QRectF SettingsToast::capsuleRect() const {
    const QFontMetricsF metrics(toastFont());
    const QSizeF size(metrics.horizontalAdvance(m_text) + 2 * kHorizontalPadding,
                      metrics.height() + 2 * kVerticalPadding);
    // The capsule leaves at least 16 px clear on each side of the widget.
    const qreal width = std::min(size.width(), qreal(this->width()) - 32);
    return QRectF(QPointF((this->width() - width) / 2, topInset), QSizeF(width, size.height()));
}

void SettingsToast::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty() || m_presence <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_presence);
    const QRectF capsule = capsuleRect();
    // Slides from wholly above the top edge to its place.
    const qreal hidden = -(capsule.bottom());
    // At presence 0 the capsule's bottom sits on the top edge; a capsule ending at 50 px is moved
    // up 25 px at presence 0.5.
    painter.translate(0, hidden * (1 - m_presence));
    painter.fillPath(RoundedShape::capsule(capsule), QColor::fromRgbF(0, 0, 0, 0.75f));
    painter.setPen(Qt::white);
    painter.setFont(toastFont());
    const QRectF textRect = capsule.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    painter.drawText(
        textRect, Qt::AlignCenter,
        QFontMetricsF(toastFont()).elidedText(m_text, Qt::ElideRight, textRect.width() + 0.5));
}

}  // namespace corvantile

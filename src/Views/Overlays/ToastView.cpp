/*
 * Draws a toast message as a capsule and tracks whether a message is set. setMessage() updates the
 * text and the presented flag. For a sliding style it also shows the widget and animates the
 * "presence" property to 1, or back to 0 and then hides the widget. paintEvent() reads presence
 * for both opacity and vertical offset. A non-sliding style keeps presence at 1, and the widget
 * holding the toast shows and hides it.
 */
#include "Views/Overlays/ToastView.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/ViewAnimation.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

namespace corvantile {

namespace {

QFont toastFont() {
    return ViewFont::system(12, QFont::DemiBold);
}

}  // namespace

ToastView::Style ToastView::Style::panel() {
    Style style;
    style.top = 15;
    style.horizontalPadding = 14;
    style.verticalPadding = 8;
    style.fill = QColor::fromRgbF(0, 0, 0, 0.48f);
    style.shadow = Shadow{QColor::fromRgbF(0, 0, 0, 0.16f), 8, QPointF(0, 3)};
    return style;
}

ToastView::Style ToastView::Style::settingsWindow() {
    Style style;
    style.top = 16;
    style.horizontalPadding = 16;
    style.verticalPadding = 10;
    style.sideMargin = 16;
    style.fill = QColor::fromRgbF(0, 0, 0, 0.75f);
    style.slides = true;
    return style;
}

ToastView::ToastView(Style style, QWidget* parent) : QWidget(parent), m_style(std::move(style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // A sliding toast starts hidden at presence 0, so its first message slides in from above.
    if (m_style.slides) {
        m_presence = 0;
        hide();
    }
}

void ToastView::setMessage(const std::optional<QString>& message) {
    if (message) {
        // The widget repaints only when the text actually changes.
        if (*message != m_text) {
            m_text = *message;
            update();
        }
        // A new message while one is already presented only replaces the text, with no second
        // slide.
        if (m_presented) return;
        m_presented = true;
        if (!m_style.slides) return;
        show();
        ViewAnimation::animate(this, "presence", qreal(1), slideMs, ViewAnimation::easeInOut());
        return;
    }
    if (!m_presented) return;
    m_presented = false;
    if (!m_style.slides) return;
    // The completion hides the widget only if no message arrived during the slide out.
    ViewAnimation::animate(this, "presence", qreal(0), slideMs, ViewAnimation::easeInOut(), [this] {
        if (!m_presented) hide();
    });
}

void ToastView::setPresence(qreal presence) {
    m_presence = presence;
    update();
}

QRectF ToastView::capsuleRect() const {
    const QFontMetricsF metrics(toastFont());
    const qreal padding = m_style.horizontalPadding;
    // For a 300-px widget with sideMargin 16, this is 268. The 2 * padding floor stops the width
    // from falling below the padding on a very narrow widget.
    const qreal widest = qMax(2 * padding, width() - 2 * m_style.sideMargin);
    const QSizeF size(qMin(metrics.horizontalAdvance(m_text) + 2 * padding, widest),
                      metrics.height() + 2 * m_style.verticalPadding);
    return QRectF(QPointF((width() - size.width()) / 2, m_style.top), size);
}

void ToastView::paintEvent(QPaintEvent*) {
    // Empty text or zero presence paints nothing, so a fully slid-out toast costs no drawing.
    if (m_text.isEmpty() || m_presence <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_presence);
    const QRectF capsule = capsuleRect();
    // Slides from wholly above the top edge to its place.
    painter.translate(0, -capsule.bottom() * (1 - m_presence));
    if (const auto& shadow = m_style.shadow)
        SoftShadow::paint(painter, capsule, CornerRadii::all(capsule.height() / 2), shadow->color,
                          shadow->blurRadius, shadow->offset);
    painter.fillPath(RoundedShape::capsule(capsule), m_style.fill);
    painter.setPen(Qt::white);
    painter.setFont(toastFont());
    const QRectF text =
        capsule.adjusted(m_style.horizontalPadding, 0, -m_style.horizontalPadding, 0);
    painter.drawText(
        text, Qt::AlignCenter,
        QFontMetricsF(toastFont()).elidedText(m_text, Qt::ElideRight, text.width() + 0.5));
}

}  // namespace corvantile

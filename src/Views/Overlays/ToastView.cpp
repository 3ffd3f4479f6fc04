#include "Views/Overlays/ToastView.h"

#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QPainter>

namespace corvantile {

namespace {

constexpr qreal kTop = 15;
constexpr qreal kHorizontalPadding = 14;
constexpr qreal kVerticalPadding = 8;

QFont toastFont() {
    return ViewFont::system(12, QFont::DemiBold);
}

}  // namespace

ToastView::ToastView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ToastView::setMessage(const QString& message) {
    if (message.isEmpty() || message == m_message) return;
    m_message = message;
    update();
}

QRectF ToastView::capsuleRect() const {
    const QFontMetricsF metrics(toastFont());
    const qreal maxText = qMax<qreal>(0, width() - 2 * kHorizontalPadding);
    const qreal textWidth = qMin(metrics.horizontalAdvance(m_message), maxText);
    const QSizeF size(textWidth + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding);
    return QRectF(QPointF((width() - size.width()) / 2, kTop), size);
}

void ToastView::paintEvent(QPaintEvent*) {
    if (m_message.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const qreal radius = capsule.height() / 2;
    SoftShadow::paint(painter, capsule, CornerRadii::all(radius), QColor::fromRgbF(0, 0, 0, 0.16f),
                      8, QPointF(0, 3));
    painter.fillPath(RoundedShape::capsule(capsule), QColor::fromRgbF(0, 0, 0, 0.48f));
    painter.setPen(Qt::white);
    painter.setFont(toastFont());
    const QRectF text = capsule.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    const QString shown =
        QFontMetricsF(toastFont()).elidedText(m_message, Qt::ElideRight, text.width() + 0.5);
    painter.drawText(text, Qt::AlignCenter, shown);
}

}  // namespace corvantile

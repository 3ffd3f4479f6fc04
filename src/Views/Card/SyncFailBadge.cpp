/*
 * Draws the badge as a red circle with a soft shadow and a white rim inside a small margin, and
 * ties the detail popup's life to the pointer: entering opens it, while leaving, hiding or
 * destroying the badge closes it. The popup is held through a QPointer, so once the popup closes
 * and deletes itself the pointer reads null. setReason rebuilds an open popup so it shows the new
 * reason, reopening it only while the pointer is still over the badge.
 */
#include "Views/Card/SyncFailBadge.h"

#include "Views/Card/SyncFailDetailPopup.h"
#include "Views/Style/Color.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/SymbolIcon.h"

#include <QPainter>

namespace corvantile {

SyncFailBadge::SyncFailBadge(QWidget* parent) : QWidget(parent) {
    // Example: 24 + 2 × 3 = 30 px on each side; the 3-px margin leaves room for the shadow painted
    // around the circle.
    setFixedSize(circleDiameter + 2 * margin, circleDiameter + 2 * margin);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
}

SyncFailBadge::~SyncFailBadge() {
    // The popup is made without a parent, as its own window, so it would outlive the badge unless
    // closed here.
    setShowSyncFailDetail(false);
}

void SyncFailBadge::setReason(const QString& reason) {
    m_reason = reason;
    setAccessibleName(QStringLiteral("同步失败：") + reason);
    // An open popup still shows the old text, so it is closed and, only while the pointer is over
    // the badge, built again from the new reason.
    if (m_detail) {
        setShowSyncFailDetail(false);
        if (underMouse()) setShowSyncFailDetail(true);
    }
}

SyncFailDetailPopup* SyncFailBadge::detail() const {
    return m_detail;
}

void SyncFailBadge::setShowSyncFailDetail(bool shown) {
    if (!shown) {
        if (m_detail) m_detail->close();
        m_detail = nullptr;
        return;
    }
    // Already open: a second call builds no second popup.
    if (m_detail) return;
    m_detail = new SyncFailDetailPopup(m_reason);
    // The circle without the margin, in global coordinates, because the popup is a separate
    // window.
    const QRect circle(mapToGlobal(QPoint(margin, margin)), QSize(circleDiameter, circleDiameter));
    m_detail->showAbove(circle);
}

void SyncFailBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(margin, margin, circleDiameter, circleDiameter);
    SoftShadow::paint(painter, circle, CornerRadii::all(circleDiameter / 2.0),
                      QColor(0, 0, 0, int(0.22 * 255)), 2, QPointF(0, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::systemRed());
    painter.drawEllipse(circle);
    painter.setPen(QPen(QColor(255, 255, 255, int(0.7 * 255)), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    SymbolIcon::paint(painter, circle.adjusted(6, 6, -6, -6),
                      QStringLiteral("exclamationmark.icloud.fill"), Qt::white);
}

void SyncFailBadge::enterEvent(QEnterEvent*) {
    setShowSyncFailDetail(true);
}

void SyncFailBadge::leaveEvent(QEvent*) {
    setShowSyncFailDetail(false);
}

void SyncFailBadge::hideEvent(QHideEvent*) {
    setShowSyncFailDetail(false);
}

}  // namespace corvantile

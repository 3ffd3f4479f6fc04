/*
 * Holds a snapshot, the card's former rect and a fly offset, and repaints whenever setProgress
 * changes the progress, as the Q_PROPERTY lets an animation do. Dissolve ghosts hand drawing to
 * CardDissolveModifier and repaint whole. Fly-up ghosts draw a shrinking, moving, fading rect and
 * repaint only its old and new areas.
 */
#include "Views/Strip/CardGhostView.h"

#include "Views/Strip/CardDissolveModifier.h"

#include <QPainter>

namespace corvantile {

CardGhostView::CardGhostView(Kind kind, QImage snapshot, QRectF cardRect, QWidget* parent,
                             QSizeF flyOffset)
    : QWidget(parent),
      m_kind(kind),
      m_snapshot(std::move(snapshot)),
      m_cardRect(cardRect),
      m_flyOffset(flyOffset) {
    // Input and background pass through, so the ghost never blocks the cards under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void CardGhostView::setProgress(qreal progress) {
    if (m_kind == Kind::flyUp) {
        // Repaint only where the card was and is.
        const QRectF before = flyRect(m_progress);
        m_progress = progress;
        // Grown by 2 pixels on each side to cover the smooth-scaled edges of the rounded rect.
        update(before.united(flyRect(progress)).toAlignedRect().adjusted(-2, -2, 2, 2));
        return;
    }
    m_progress = progress;
    update();
}

QRectF CardGhostView::flyRect(qreal progress) const {
    // e.g. progress 0.5: scale 0.6, and the centre has travelled half the offset.
    const qreal scale = 1 - 0.8 * progress;
    QRectF rect(QPointF(), m_cardRect.size() * scale);
    rect.moveCenter(m_cardRect.center() +
                    QPointF(m_flyOffset.width(), m_flyOffset.height()) * progress);
    return rect;
}

void CardGhostView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_kind == Kind::dissolve) {
        CardDissolveModifier{m_progress}.paint(painter, m_snapshot, m_cardRect);
        return;
    }
    // At progress 1 the fly-up is fully transparent, so nothing is drawn.
    if (m_progress >= 1) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(1 - m_progress);
    painter.drawImage(flyRect(m_progress), m_snapshot);
}

}  // namespace corvantile

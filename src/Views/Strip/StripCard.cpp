/*
 * A clipboard card widget base that stores its item and presentation, paints through the
 * subclass's paintCard() and optionally keeps the result in a device-pixel picture. setCard() and
 * invalidateCardCache() mark that picture stale, and paintEvent() rebuilds it lazily on the next
 * paint. Scale and opacity are applied to the painter around the card drawing, so they never force
 * a rebuild. snapshot() paints a fresh, unscaled copy for transitions, and right clicks become
 * contextMenuRequested() signals.
 */
#include "Views/Strip/StripCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/PictureDrawing.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QWindow>

namespace corvantile {

StripCard::StripCard(QWidget* parent) : QWidget(parent) {
    // Cards never take keyboard focus themselves.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StripCard::setCard(const ClipboardItem& item, const CardPresentation& presentation) {
    // A call with equal values does nothing: cardChanged() does not run, the picture is kept and
    // no repaint is queued.
    if (item == m_item && presentation == m_presentation) return;
    m_item = item;
    m_presentation = presentation;
    // The subclass hook runs before the invalidation, so the repaint it queues sees the subclass's
    // updated state.
    cardChanged();
    invalidateCardCache();
}

void StripCard::followModelState(CorvantileAppModel& model, QObject* context,
                                 const std::function<void()>& react) {
    // The group names of a search's chips come from the store, which the
    // model relays while the panel is on screen.
    for (auto notice :
         {&CorvantileAppModel::isPreviewModifierHeldChanged,
          &CorvantileAppModel::tempRevealItemIdsChanged, &CorvantileAppModel::searchTextChanged,
          &CorvantileAppModel::historyChanged})
        QObject::connect(&model, notice, context, react);
}

void StripCard::setPixmapCacheEnabled(bool enabled) {
    if (enabled == m_cacheEnabled) return;
    m_cacheEnabled = enabled;
    // The old picture is released on both switches, so turning the cache off does not keep a
    // card-sized pixmap alive.
    m_cache = QPixmap();
    m_cacheValid = false;
    update();
}

void StripCard::invalidateCardCache() {
    m_cacheValid = false;
    update();
}

void StripCard::setPresentationScale(qreal scale) {
    // Fuzzy comparison keeps animation ticks that land on the same value from queuing repaints.
    if (qFuzzyCompare(scale, m_scale)) return;
    m_scale = scale;
    update();
}

void StripCard::setPresentationOpacity(qreal opacity) {
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
}

QPixmap StripCard::snapshot() {
    const qreal dpr = devicePixelRatioF();
    // The size is in device pixels; for example, a 260×260 card at ratio 2 gives a 520×520 pixmap
    // that still paints in 260-unit logical coordinates.
    QPixmap pixmap(size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Counted like every other paintCard() run, even though this picture is not kept in m_cache.
    ++m_paintCardCount;
    paintCard(painter);
    painter.end();
    // Children (badges, buttons of a subclass) belong to the picture too.
    if (!children().isEmpty()) {
        QPainter over(&pixmap);
        for (QObject* child : children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget->isHidden()) continue;
            // Each visible child widget is grabbed and laid over the card at its own position.
            over.drawPixmap(widget->pos(), widget->grab());
        }
    }
    return pixmap;
}

void StripCard::renderCache(qreal dpr) {
    const QSize pixels = size() * dpr;
    // The pixmap is reallocated only when the pixel size changes; otherwise it is cleared and
    // reused.
    if (m_cache.size() != pixels) {
        m_cache = QPixmap(pixels);
        m_cache.setDevicePixelRatio(dpr);
    }
    m_cache.fill(Qt::transparent);
    QPainter painter(&m_cache);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    ++m_paintCardCount;
    paintCard(painter);
    m_cacheValid = true;
}

void StripCard::paintEvent(QPaintEvent*) {
    // Fully transparent or collapsed cards skip painting entirely.
    if (m_opacity <= 0 || m_scale <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    // Scaling happens about the card's centre, so a shrinking card stays centred in its slot.
    if (!qFuzzyCompare(m_scale, 1.0)) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
    }
    if (!m_cacheEnabled) {
        ++m_paintCardCount;
        paintCard(painter);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The picture is also rebuilt when the card moves to a screen with another pixel ratio or is
    // resized, even if nothing else changed.
    if (!m_cacheValid || m_cache.devicePixelRatio() != dpr || m_cache.size() != size() * dpr)
        renderCache(dpr);
    drawUnscaled(painter, QPointF(0, 0), m_cache);
}

void StripCard::contextMenuEvent(QContextMenuEvent* event) {
    // The item id is sent rather than a card pointer, because the strip reuses card widgets for
    // other items.
    emit contextMenuRequested(m_item.id, event->globalPos());
    event->accept();
}

}  // namespace corvantile

/*
 * Hands out one card widget per item id, reusing hidden spares before asking the factory for new
 * ones; it deletes every widget it made when the factory changes or the pool is destroyed.
 */
#include "Views/Strip/CardViewPool.h"

#include "Views/Strip/PlaceholderCardView.h"

namespace corvantile {

CardViewPool::CardViewPool(QWidget& parent, CardFactory factory) : m_parent(parent) {
    setFactory(std::move(factory));
}

CardViewPool::~CardViewPool() {
    qDeleteAll(m_active);
    qDeleteAll(m_spares);
}

void CardViewPool::setFactory(CardFactory factory) {
    qDeleteAll(m_active);
    qDeleteAll(m_spares);
    m_active.clear();
    m_spares.clear();
    // An empty factory falls back to placeholder cards.
    m_factory = factory ? std::move(factory) : PlaceholderCardView::factory();
}

StripCard* CardViewPool::acquire(const QString& itemId, bool* created) {
    // An id that already has a widget keeps it, and created reports false.
    if (StripCard* existing = m_active.value(itemId)) {
        if (created) *created = false;
        return existing;
    }
    if (created) *created = true;
    StripCard* card = nullptr;
    if (!m_spares.isEmpty()) {
        card = m_spares.takeLast();
    } else {
        card = m_factory(&m_parent);
        card->setParent(&m_parent);
    }
    // A reused spare may still carry the scale and opacity of its last card, so both are reset.
    card->setPresentationScale(1);
    card->setPresentationOpacity(1);
    m_active.insert(itemId, card);
    // The peak counts spares too, since a spare is still a live widget.
    m_peak = qMax(m_peak, widgetCount());
    return card;
}

void CardViewPool::release(const QString& itemId) {
    StripCard* card = m_active.take(itemId);
    if (!card) return;
    // Hidden rather than deleted, so the next acquire can reuse it.
    card->hide();
    m_spares.append(card);
}

}  // namespace corvantile

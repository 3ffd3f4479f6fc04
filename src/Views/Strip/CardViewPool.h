#pragma once

#include "Views/Strip/StripCard.h"

#include <QHash>
#include <QList>
#include <QString>

namespace corvantile {

// The card widgets of the strip, keyed by item id. A card keeps its widget
// while its item stays in the strip's window, whatever its position; a card
// that leaves the window gives its widget back, hidden, for the next card
// that enters. So the number of widgets never exceeds the largest window
// ever built, however far the strip scrolls.
class CardViewPool {
public:
    // Cards are children of `parent`, made by `factory` (placeholder cards
    // when none is given).
    explicit CardViewPool(QWidget& parent, CardFactory factory = {});
    ~CardViewPool();
    CardViewPool(const CardViewPool&) = delete;
    CardViewPool& operator=(const CardViewPool&) = delete;

    // Replaces the factory; every widget made by the old one is deleted, so
    // cards are built anew by the caller.
    void setFactory(CardFactory factory);

    // The card of `itemId`: its current widget, else a spare one, else a new
    // one. `created` tells whether the id had no widget before.
    StripCard* acquire(const QString& itemId, bool* created = nullptr);
    // Gives the id's widget back (hidden, kept as a spare).
    void release(const QString& itemId);
    StripCard* card(const QString& itemId) const { return m_active.value(itemId); }
    bool contains(const QString& itemId) const { return m_active.contains(itemId); }

    QList<QString> activeIds() const { return m_active.keys(); }
    int activeCount() const { return int(m_active.size()); }
    // Active and spare widgets together.
    int widgetCount() const { return int(m_active.size() + m_spares.size()); }
    int peakWidgetCount() const { return m_peak; }
    void resetPeak() { m_peak = widgetCount(); }

private:
    QWidget& m_parent;
    CardFactory m_factory;
    QHash<QString, StripCard*> m_active;
    QList<StripCard*> m_spares;
    int m_peak = 0;
};

}  // namespace corvantile

/*
 * Runs one wait for an item id against the history store. begin() subscribes to three store
 * signals, and each firing queues evaluate() for a later event-loop turn; evaluate() then either
 * reports the item's index, asks the store for one more tail page, or ends the wait. Every way the
 * wait ends goes through clear(), which drops the subscriptions and cancels the timer.
 */
#include "AppModel/PendingReveal.h"

#include "Services/History/ClipboardHistoryStore.h"

#include <algorithm>

namespace corvantile {

PendingReveal::PendingReveal(ClipboardHistoryStore& store, Clock& clock, QObject* parent)
    : QObject(parent), m_store(&store), m_clock(clock) {}

// The timer's callback captures this, so it is cancelled here before the object goes away.
PendingReveal::~PendingReveal() {
    clear();
}

void PendingReveal::begin(const QString& itemId) {
    clear();
    m_itemId = itemId;
    m_expansionCount = 0;
    if (!m_store) return;
    // The list, its count and the end of a page load are watched separately, because a page load
    // can end without changing the list.
    for (auto change : {&ClipboardHistoryStore::visibleItemsChanged,
                        &ClipboardHistoryStore::totalFilteredCountChanged,
                        &ClipboardHistoryStore::tailLoadEnded}) {
        m_subscriptions.push_back(
            connect(m_store.data(), change, this, &PendingReveal::scheduleEvaluation));
    }
    // Once for the list as it stands, once more for the switch or filter just
    // made, whose first page may already be there.
    scheduleEvaluation();
    scheduleEvaluation();
    // The handle is dropped first so that clear() does not try to cancel the timer that is already
    // firing.
    m_timeout = m_clock.singleShot(timeoutMs, this, [this] {
        m_timeout.reset();
        clear();
    });
}

void PendingReveal::clear() {
    m_itemId.reset();
    m_expansionCount = 0;
    for (const auto& subscription : m_subscriptions) QObject::disconnect(subscription);
    m_subscriptions.clear();
    if (m_timeout) m_clock.cancel(*m_timeout);
    m_timeout.reset();
}

void PendingReveal::scheduleEvaluation() {
    // Queued, so evaluate() runs after the store's signal has returned, not inside its emit.
    QMetaObject::invokeMethod(this, &PendingReveal::evaluate, Qt::QueuedConnection);
}

void PendingReveal::evaluate() {
    if (!m_itemId || !m_store) return;
    const std::vector<ClipboardItem>& items = m_store->visibleItems();
    const auto match = std::find_if(items.begin(), items.end(), [&](const ClipboardItem& item) {
        return item.id == *m_itemId;
    });
    if (match != items.end()) {
        const auto index = qint64(match - items.begin());
        // Cleared before the emit, so a handler of found() that calls begin() starts a wait that
        // this clear() cannot wipe.
        clear();
        emit found(index);
        return;
    }
    const auto loaded = qint64(items.size());
    const qint64 total = m_store->totalFilteredCount();
    // Example: 30 loaded and a total of 30 means every page is in and the item is absent, so the
    // wait ends. Both at 0 keeps waiting until the timeout.
    if (loaded >= total) {
        // No count yet means the first page is still on its way.
        if (total >= 1) clear();
        return;
    }
    // Pre-increment: the 201st request ends the wait instead of asking, so expandTail() runs at
    // most 200 times per wait.
    if (++m_expansionCount > maximumExpansions) {
        clear();
        return;
    }
    m_store->expandTail();
}

}  // namespace corvantile

/*
 * Keeps each group's first page in a hash keyed by group id, with a set of groups whose preload is
 * running and a revision counter that only invalidate() and reset() raise. adjacentGroupIds()
 * picks the neighbours worth keeping, and insert() and keepOnly() fill and trim the hash.
 * applyAdd() routes one add through applyIncrementalUpdate(), which edits a copy of a cached page
 * and writes it back. A caller that compares revision() before and after a preload can tell
 * whether the page it read went stale meanwhile.
 */
#include "Services/History/GroupPageCache.h"

#include <algorithm>

namespace corvantile {

// Example with groups [a, b, c]: for a without wrapping the result is [b]; with wrapping it is [c,
// b]. With [a, b] and wrapping, both neighbours of a are b, so only [b] comes back.
QStringList GroupPageCache::adjacentGroupIds(const std::vector<ClipboardGroup>& groups,
                                             const QString& groupId, bool wrapsAround) {
    const auto count = qsizetype(groups.size());
    // Under wrapping a lone group would be its own neighbour, so fewer than two groups give an
    // empty list.
    if (count < 2) {
        return {};
    }
    const auto found = std::find_if(groups.begin(), groups.end(), [&](const ClipboardGroup& group) {
        return group.id == groupId;
    });
    if (found == groups.end()) {
        return {};
    }
    const auto index = qsizetype(found - groups.begin());
    std::optional<QString> previous;
    if (index >= 1) {
        previous = groups[size_t(index - 1)].id;
    } else if (wrapsAround) {
        previous = groups.back().id;
    }
    std::optional<QString> next;
    if (index + 1 < count) {
        next = groups[size_t(index + 1)].id;
    } else if (wrapsAround) {
        next = groups.front().id;
    }
    QStringList neighbours;
    // The previous tab comes before the next one, and the contains check removes the second copy
    // when both sides name the same group.
    for (const auto& id : {previous, next}) {
        if (id && !neighbours.contains(*id)) {
            neighbours.append(*id);
        }
    }
    return neighbours;
}

void GroupPageCache::insert(const QString& groupId, std::vector<ClipboardItem> items,
                            qint64 totalCount) {
    // QHash::insert overwrites an existing entry for the same key.
    m_entries.insert(groupId, Entry{std::move(items), totalCount});
}

void GroupPageCache::keepOnly(const QSet<QString>& groupIds) {
    // The preload marks are left alone, so a running preload of a dropped group stays marked until
    // endPreload().
    m_entries.removeIf([&](const auto& entry) { return !groupIds.contains(entry.key()); });
}

void GroupPageCache::invalidate(const QString& groupId) {
    m_entries.remove(groupId);
    ++m_revision;
}

void GroupPageCache::reset() {
    m_entries.clear();
    m_preloading.clear();
    ++m_revision;
}

bool GroupPageCache::beginPreload(const QString& groupId) {
    // A cached page makes a preload pointless, and an existing mark stops a second preload of the
    // same group from starting at the same time.
    if (m_entries.contains(groupId) || m_preloading.contains(groupId)) {
        return false;
    }
    m_preloading.insert(groupId);
    return true;
}

void GroupPageCache::endPreload(const QString& groupId) {
    m_preloading.remove(groupId);
}

void GroupPageCache::applyIncrementalUpdate(const QString& groupId,
                                            const std::optional<ClipboardItem>& newItem,
                                            const std::optional<QString>& removedExistingId) {
    const auto found = m_entries.find(groupId);
    if (found == m_entries.end()) {
        return;
    }
    // The edit works on a copy and assigns it back only at the end, after the count has been
    // adjusted.
    auto items = found->items;
    qint64 change = 0;
    if (removedExistingId) {
        const auto removed =
            std::find_if(items.begin(), items.end(),
                         [&](const ClipboardItem& item) { return item.id == *removedExistingId; });
        if (removed != items.end()) {
            items.erase(removed);
            // The count drops only when the removed id is found on the cached page; an id beyond
            // that page leaves the count unchanged.
            change = -1;
        }
    }
    if (newItem) {
        const bool present =
            std::any_of(items.begin(), items.end(),
                        [&](const ClipboardItem& item) { return item.id == newItem->id; });
        if (!present) {
            // Example: a full page of 100 with no removal gains the new item at the front and
            // reaches 101. It is then cut back to 100, losing its last item, while totalCount
            // still rises by one.
            items.insert(items.begin(), *newItem);
            change += 1;
        }
    }
    if (qsizetype(items.size()) > pageLimit) {
        items.resize(size_t(pageLimit));
    }
    // The clamp keeps a count of 0 at 0 when a removal is found on the page.
    found->totalCount = std::max<qint64>(0, found->totalCount + change);
    found->items = std::move(items);
}

void GroupPageCache::applyAdd(const ClipboardItem& item,
                              const std::optional<QString>& removedExistingId,
                              const QString& shownGroupId, const QString& temporaryGroupId) {
    const auto itemIfIn = [&](const QString& groupId) {
        return item.groupId == groupId ? std::optional<ClipboardItem>(item) : std::nullopt;
    };
    // The shown group's page gets the new item only when the item belongs to it; otherwise it only
    // loses the removed duplicate.
    applyIncrementalUpdate(shownGroupId, itemIfIn(shownGroupId), removedExistingId);
    if (shownGroupId != temporaryGroupId) {
        applyIncrementalUpdate(temporaryGroupId, itemIfIn(temporaryGroupId), removedExistingId);
    }
    // When the item's group is one of the two already edited, that call inserted it, so no page is
    // edited twice.
    if (item.groupId != shownGroupId && item.groupId != temporaryGroupId) {
        applyIncrementalUpdate(item.groupId, item, removedExistingId);
    }
}

}  // namespace corvantile

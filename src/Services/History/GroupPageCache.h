#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvantile {

// The cached first pages of groups, which let a tab switch show cards at
// once, and the marks of the pages being preloaded. The history store keeps
// the pages of the selected tab and of its two neighbours; each change that
// makes a page wrong drops it and raises the revision, so that a preload
// read before the change is never cached. Main thread only.
class GroupPageCache {
public:
    struct Entry {
        std::vector<ClipboardItem> items;  // list order, at most 100 after any incremental update
        qint64 totalCount = 0;             // live items of the group; never below 0 after an update
    };

    // Pages edited in place never grow past one first page.
    static constexpr qsizetype pageLimit = 100;

    // The tabs before and after `groupId` in `groups` (wrapping around the
    // ends when asked), each once and never the group itself; none for an
    // unknown group or fewer than two groups.
    static QStringList adjacentGroupIds(const std::vector<ClipboardGroup>& groups,
                                        const QString& groupId, bool wrapsAround);

    const QHash<QString, Entry>& entries() const { return m_entries; }
    quint64 revision() const { return m_revision; }
    bool contains(const QString& groupId) const { return m_entries.contains(groupId); }

    // Stores (or replaces) a group's page; the revision stays.
    void insert(const QString& groupId, std::vector<ClipboardItem> items, qint64 totalCount);
    // Drops every page of a group outside `groupIds`; the revision stays.
    void keepOnly(const QSet<QString>& groupIds);
    // Drops one group's page and raises the revision.
    void invalidate(const QString& groupId);
    // Drops every page and every preload mark and raises the revision.
    void reset();

    // Marks a preload of the group as started; false (and nothing marked)
    // when its page is cached or a preload of it is running.
    bool beginPreload(const QString& groupId);
    void endPreload(const QString& groupId);
    bool isPreloading(const QString& groupId) const { return m_preloading.contains(groupId); }

    // Edits a cached page in place, when there is one: the removed item
    // leaves it, the new item goes first unless it is there already, the
    // page is cut to one page and the count follows, never below zero.
    void applyIncrementalUpdate(const QString& groupId, const std::optional<ClipboardItem>& newItem,
                                const std::optional<QString>& removedExistingId);
    // After an add: the page of the group shown when the add began, the
    // temporary group's (the removed duplicate lived there) and the new
    // item's own group, each edited once; the item enters only its own
    // group's page.
    void applyAdd(const ClipboardItem& item, const std::optional<QString>& removedExistingId,
                  const QString& shownGroupId, const QString& temporaryGroupId);

private:
    QHash<QString, Entry> m_entries;
    QSet<QString> m_preloading;
    quint64 m_revision = 0;
};

}  // namespace corvantile

// The first pages of the current group and its two neighbouring tabs, kept
// so that a tab switch shows cards at once; preloading; group switching; and
// thumbnail warm-up.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/SystemLog.h"

#include <QPointer>

#include <algorithm>

namespace corvantile {

namespace {
// Pages edited in place never grow past one first page.
constexpr qsizetype cachedPageLimit = 100;
// Thumbnails decoded before an asynchronous first page is shown.
constexpr size_t firstFrameThumbnailCount = 32;
// Thumbnails decoded per batch.
constexpr int thumbnailBatchSize = 4;
}  // namespace

// --- Neighbours and trimming ---------------------------------------------------------

QStringList ClipboardHistoryStore::adjacentGroupIds(const QString& groupId) const {
    const auto count = qsizetype(m_groups.size());
    if (count < 2) {
        return {};
    }
    const auto found =
        std::find_if(m_groups.begin(), m_groups.end(),
                     [&](const ClipboardGroup& group) { return group.id == groupId; });
    if (found == m_groups.end()) {
        return {};
    }
    const auto index = qsizetype(found - m_groups.begin());
    std::optional<QString> previous;
    if (index >= 1) {
        previous = m_groups[size_t(index - 1)].id;
    } else if (m_groupSwitchWrapsAround) {
        previous = m_groups.back().id;
    }
    std::optional<QString> next;
    if (index + 1 < count) {
        next = m_groups[size_t(index + 1)].id;
    } else if (m_groupSwitchWrapsAround) {
        next = m_groups.front().id;
    }
    QStringList neighbours;
    for (const auto& id : {previous, next}) {
        if (id && !neighbours.contains(*id)) {
            neighbours.append(*id);
        }
    }
    return neighbours;
}

void ClipboardHistoryStore::trimGroupPageCache(const QString& groupId) {
    QSet<QString> keep{groupId};
    for (const auto& id : adjacentGroupIds(groupId)) {
        keep.insert(id);
    }
    m_groupPageCache.removeIf([&](const auto& entry) { return !keep.contains(entry.key()); });
}

void ClipboardHistoryStore::cacheGroupPage(const QString& groupId, std::vector<ClipboardItem> items,
                                           qint64 totalCount) {
    m_groupPageCache.insert(groupId, GroupPageCacheEntry{std::move(items), totalCount});
    // Around the selected tab, not the argument: a page of a group that is
    // neither selected nor beside it goes at once.
    trimGroupPageCache(m_currentGroupId);
}

// --- Preloading ----------------------------------------------------------------------

void ClipboardHistoryStore::preloadAdjacentGroups(const QString& groupId) {
    trimGroupPageCache(groupId);
    for (const auto& id : adjacentGroupIds(groupId)) {
        preloadGroupPageIfNeeded(id);
    }
}

void ClipboardHistoryStore::preloadGroupPageIfNeeded(const QString& groupId) {
    if (m_groupPageCache.contains(groupId) || m_preloadingGroupIds.contains(groupId)) {
        return;
    }
    m_preloadingGroupIds.insert(groupId);
    runGroupPreload(groupId, m_groupPageCacheRevision, m_userId);
}

bool ClipboardHistoryStore::isPreloadCurrent(const QString& groupId, quint64 revision,
                                             const QString& userId) const {
    if (revision != m_groupPageCacheRevision || userId != m_userId) {
        return false;
    }
    const bool groupExists =
        std::any_of(m_groups.begin(), m_groups.end(),
                    [&](const ClipboardGroup& group) { return group.id == groupId; });
    if (!groupExists) {
        return false;
    }
    return groupId == m_currentGroupId || adjacentGroupIds(m_currentGroupId).contains(groupId);
}

QCoro::Task<> ClipboardHistoryStore::runGroupPreload(QString groupId, quint64 revision,
                                                     QString userId) {
    QPointer<ClipboardHistoryStore> self(this);
    const auto persistence = m_persistence;
    std::vector<ClipboardItem> page;
    qint64 count = 0;
    try {
        auto read = persistence->fetchItemsAsync(groupId, userId, 0, pageSize);
        page = co_await std::move(read);
        auto counting = persistence->countItemsAsync(groupId, userId);
        count = co_await std::move(counting);
    } catch (const std::exception& error) {
        if (self) {
            SystemLog::log(
                QStringLiteral("ClipboardHistoryStore: preloadGroupPage failed group=%1 error=%2")
                    .arg(groupId, describeError(error)));
            m_preloadingGroupIds.remove(groupId);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // A page read before a deletion, a group change or an account switch
    // never enters the cache.
    if (isPreloadCurrent(groupId, revision, userId)) {
        prewarmThumbnails(page);
        cacheGroupPage(groupId, std::move(page), count);
    }
    m_preloadingGroupIds.remove(groupId);
}

void ClipboardHistoryStore::invalidateGroupPageCache() {
    resetGroupPageCache();
}

// --- Incremental updates ---------------------------------------------------------------

void ClipboardHistoryStore::applyIncrementalCacheUpdate(
    const QString& groupId, const std::optional<ClipboardItem>& newItem,
    const std::optional<QString>& removedExistingId) {
    const auto found = m_groupPageCache.find(groupId);
    if (found == m_groupPageCache.end()) {
        return;
    }
    auto items = found->items;
    qint64 change = 0;
    if (removedExistingId) {
        const auto removed =
            std::find_if(items.begin(), items.end(),
                         [&](const ClipboardItem& item) { return item.id == *removedExistingId; });
        if (removed != items.end()) {
            items.erase(removed);
            change = -1;
        }
    }
    if (newItem) {
        const bool present =
            std::any_of(items.begin(), items.end(),
                        [&](const ClipboardItem& item) { return item.id == newItem->id; });
        if (!present) {
            items.insert(items.begin(), *newItem);
            change += 1;
        }
    }
    if (qsizetype(items.size()) > cachedPageLimit) {
        items.resize(size_t(cachedPageLimit));
    }
    found->totalCount = std::max<qint64>(0, found->totalCount + change);
    found->items = std::move(items);
}

// --- Group switching -------------------------------------------------------------------

void ClipboardHistoryStore::beginGroupSwitch(const QString& groupId) {
    // The group replaces a search still being read.
    cancelSearchLoad();
    cancelGroupSwitchLoad();
    cancelThumbnailLoadingTasks();
    bumpGroupSwitchTick();
    bumpFilterSwitchTick();
    setCurrentGroupId(groupId);
    m_currentFilter = ListFilter::group(groupId);
}

void ClipboardHistoryStore::switchGroupAsync(const QString& groupId) {
    if (groupId == m_currentGroupId) {
        return;
    }
    beginGroupSwitch(groupId);
    const QStringList idsBefore = idsOf(m_visibleItems);
    std::optional<std::vector<ClipboardItem>> cachedPage;
    const auto cached = m_groupPageCache.constFind(groupId);
    if (cached != m_groupPageCache.constEnd()) {
        cachedPage = cached->items;
        const qint64 total = cached->totalCount;
        setVisibleItems(cached->items);
        setTotalFilteredCount(total);
        setCurrentGroupTotalCount(total);
    } else {
        setVisibleItems({});
        setTotalFilteredCount(0);
        setCurrentGroupTotalCount(0);
    }
    if (idsOf(m_visibleItems) != idsBefore) {
        bumpListVersion();
    }
    std::stop_source load;
    m_groupSwitchLoadTask = load;
    loadFirstPageAsync(m_currentFilter, m_currentGroupId, m_userId, true, std::move(cachedPage),
                       load.get_token());
}

void ClipboardHistoryStore::switchGroup(const QString& groupId) {
    if (groupId == m_currentGroupId) {
        return;
    }
    beginGroupSwitch(groupId);
    loadFirstPage();
}

void ClipboardHistoryStore::cancelGroupSwitchLoad() {
    if (m_groupSwitchLoadTask) {
        m_groupSwitchLoadTask->request_stop();
        m_groupSwitchLoadTask.reset();
    }
}

// --- Thumbnail warm-up -----------------------------------------------------------------

QList<ThumbnailImageCache::Thumbnail> ClipboardHistoryStore::thumbnailsOf(
    const std::vector<ClipboardItem>& items, size_t limit) {
    QList<ThumbnailImageCache::Thumbnail> thumbnails;
    const size_t end = std::min(limit, items.size());
    for (size_t i = 0; i < end; ++i) {
        const auto& item = items[i];
        if (item.contentType == ContentType::image && item.thumbnailData &&
            !item.thumbnailData->isEmpty()) {
            thumbnails.append({item.id, *item.thumbnailData});
        }
    }
    return thumbnails;
}

void ClipboardHistoryStore::prewarmThumbnails(const std::vector<ClipboardItem>& items) {
    const quint64 generation = m_accountGeneration;
    auto thumbnails = thumbnailsOf(items, items.size());
    if (thumbnails.isEmpty()) {
        return;
    }
    const QUuid token = QUuid::createUuid();
    std::stop_source stop;
    // Registered before it starts: a warm-up that finishes at once removes
    // its own entry.
    m_thumbnailPrewarmTasks.insert(token, stop);
    runThumbnailPrewarm(token, generation, std::move(thumbnails), stop.get_token());
}

QCoro::Task<> ClipboardHistoryStore::runThumbnailPrewarm(
    QUuid token, quint64 accountGeneration, QList<ThumbnailImageCache::Thumbnail> thumbnails,
    std::stop_token stop) {
    QPointer<ClipboardHistoryStore> self(this);
    auto decode = m_thumbnailImageCache.predecode(std::move(thumbnails), thumbnailBatchSize, stop);
    co_await std::move(decode);
    // After an account switch the map belongs to the new account.
    if (self && m_accountGeneration == accountGeneration) {
        m_thumbnailPrewarmTasks.remove(token);
    }
}

QCoro::Task<> ClipboardHistoryStore::predecodeFirstFrameThumbnails(
    std::vector<ClipboardItem> items) {
    auto thumbnails = thumbnailsOf(items, firstFrameThumbnailCount);
    if (thumbnails.isEmpty()) {
        co_return;
    }
    auto decode = m_thumbnailImageCache.predecode(std::move(thumbnails), thumbnailBatchSize);
    co_await std::move(decode);
}

void ClipboardHistoryStore::cancelThumbnailLoadingTasks() {
    for (auto& stop : m_thumbnailPrewarmTasks) {
        stop.request_stop();
    }
    m_thumbnailPrewarmTasks.clear();
}

}  // namespace corvantile

// The first pages of the current group and its two neighbouring tabs, kept
// so that a tab switch shows cards at once; preloading; group switching; and
// thumbnail warm-up.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/SystemLog.h"

#include <QPointer>

#include <algorithm>

namespace corvantile {

namespace {
// Thumbnails decoded before an asynchronous first page is shown.
constexpr size_t firstFrameThumbnailCount = 32;
// Thumbnails decoded per batch.
constexpr int thumbnailBatchSize = 4;
}  // namespace

// --- Neighbours and trimming ---------------------------------------------------------

QStringList ClipboardHistoryStore::adjacentGroupIds(const QString& groupId) const {
    // GroupPageCache works the neighbours out from m_groups and m_groupSwitchWrapsAround, so a
    // change to either changes which pages trimming keeps and which preloads still count as
    // current.
    return GroupPageCache::adjacentGroupIds(m_groups, groupId, m_groupSwitchWrapsAround);
}

// Every cached page outside the given group and its neighbours is dropped; the group itself is
// kept even when it has no neighbours.
void ClipboardHistoryStore::trimGroupPageCache(const QString& groupId) {
    QSet<QString> keep{groupId};
    for (const auto& id : adjacentGroupIds(groupId)) {
        keep.insert(id);
    }
    m_groupPageCache.keepOnly(keep);
}

void ClipboardHistoryStore::cacheGroupPage(const QString& groupId, std::vector<ClipboardItem> items,
                                           qint64 totalCount) {
    m_groupPageCache.insert(groupId, std::move(items), totalCount);
    // Around the selected tab, not the argument: a page of a group that is
    // neither selected nor beside it goes at once.
    trimGroupPageCache(m_currentGroupId);
}

// --- Preloading ----------------------------------------------------------------------

void ClipboardHistoryStore::preloadAdjacentGroups(const QString& groupId) {
    // The cache is trimmed to this group's neighbourhood before any new read starts, and the reads
    // then fill the neighbours that are not cached yet.
    trimGroupPageCache(groupId);
    for (const auto& id : adjacentGroupIds(groupId)) {
        preloadGroupPageIfNeeded(id);
    }
}

void ClipboardHistoryStore::preloadGroupPageIfNeeded(const QString& groupId) {
    // When beginPreload refuses, no second read of the group starts. When it accepts,
    // runGroupPreload calls endPreload on every path where the store still exists.
    if (!m_groupPageCache.beginPreload(groupId)) {
        return;
    }
    // The cache revision is taken now, so that isPreloadCurrent can tell whether the cache was
    // reset while the read ran.
    runGroupPreload(groupId, m_groupPageCache.revision(), m_userId);
}

// A preload is kept only if the revision and the user are unchanged, the group still exists, and
// it is the selected group or one beside it. For example, a preload of tab A that finishes after
// the user moved from B to a tab not beside A is dropped.
bool ClipboardHistoryStore::isPreloadCurrent(const QString& groupId, quint64 revision,
                                             const QString& userId) const {
    if (revision != m_groupPageCache.revision() || userId != m_userId) {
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
    // The page and its count are read one after the other. A failure in either keeps neither.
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
            // The preload mark is cleared after a failure as well, so a later call can read the
            // group again.
            m_groupPageCache.endPreload(groupId);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // A page read before a deletion, a group change or an account switch
    // never enters the cache.
    if (isPreloadCurrent(groupId, revision, userId)) {
        // Thumbnails are warmed only for pages that enter the cache.
        prewarmThumbnails(page);
        cacheGroupPage(groupId, std::move(page), count);
    }
    // The mark is cleared even for a rejected page, so the group can be preloaded again later.
    m_groupPageCache.endPreload(groupId);
}

void ClipboardHistoryStore::invalidateGroupPageCache() {
    resetGroupPageCache();
}

// --- Incremental updates ---------------------------------------------------------------

void ClipboardHistoryStore::applyIncrementalCacheUpdate(
    const QString& groupId, const std::optional<ClipboardItem>& newItem,
    const std::optional<QString>& removedExistingId) {
    m_groupPageCache.applyIncrementalUpdate(groupId, newItem, removedExistingId);
}

// --- Group switching -------------------------------------------------------------------

void ClipboardHistoryStore::beginGroupSwitch(const QString& groupId) {
    // The group replaces a search still being read.
    cancelSearchLoad();
    // Loads and decodes still running for the old group are stopped before the selected group and
    // the filter change.
    cancelGroupSwitchLoad();
    cancelThumbnailLoadingTasks();
    bumpGroupSwitchTick();
    bumpFilterSwitchTick();
    setCurrentGroupId(groupId);
    m_currentFilter = ListFilter::group(groupId);
}

void ClipboardHistoryStore::switchGroupAsync(const QString& groupId) {
    // Picking the selected tab again does nothing: no reload and no tick.
    if (groupId == m_currentGroupId) {
        return;
    }
    beginGroupSwitch(groupId);
    // The ids shown before the switch are kept so the list version moves only when the shown cards
    // differ. For example, switching between two uncached groups leaves an empty list empty and
    // keeps the version.
    const QStringList idsBefore = idsOf(m_visibleItems);
    std::optional<std::vector<ClipboardItem>> cachedPage;
    const auto cached = m_groupPageCache.entries().constFind(groupId);
    if (cached != m_groupPageCache.entries().constEnd()) {
        // A copy of the cached page also goes to the asynchronous load.
        cachedPage = cached->items;
        const qint64 total = cached->totalCount;
        setVisibleItems(cached->items);
        setTotalFilteredCount(total);
        setCurrentGroupTotalCount(total);
    } else {
        // Without a cached page the list and both counts stay at zero until the load arrives.
        setVisibleItems({});
        setTotalFilteredCount(0);
        setCurrentGroupTotalCount(0);
    }
    if (idsOf(m_visibleItems) != idsBefore) {
        bumpListVersion();
    }
    std::stop_source load;
    // Stored so that the next switch's cancelGroupSwitchLoad stops this load.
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
        // Stop is requested, then the source is dropped, so a second cancel finds nothing to stop.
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
        // Only image items with non-empty thumbnail data among the first limit items are taken.
        // With a limit of 32 and 10 items, all 10 are checked.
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
    // The token keys this warm-up's stop source in m_thumbnailPrewarmTasks.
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
    // Decodes run in batches of thumbnailBatchSize and stop when the registered source asks them
    // to.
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
    // This decode has no stop token and no map entry, so cancelThumbnailLoadingTasks does not
    // reach it.
    auto decode = m_thumbnailImageCache.predecode(std::move(thumbnails), thumbnailBatchSize);
    co_await std::move(decode);
}

void ClipboardHistoryStore::cancelThumbnailLoadingTasks() {
    // Every registered warm-up is asked to stop and the map is emptied. Their later remove then
    // finds no entry.
    for (auto& stop : m_thumbnailPrewarmTasks) {
        stop.request_stop();
    }
    m_thumbnailPrewarmTasks.clear();
}

}  // namespace corvantile

// State, filter, synchronous first page, tail paging, counts and the group
// list of the history store.
#include "Services/History/ClipboardHistoryStore.h"

#include "Models/DeviceInfo.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Services/BlobFetching.h"
#include "Services/History/HistoryStoreFailure.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvantile {

// Starts on the temporary group's own group filter, so the first loadFirstPage() takes the branch
// that caches the page and preloads its neighbours. An empty PageLoader is falsy, so passing none
// selects the static defaultPageLoader.
ClipboardHistoryStore::ClipboardHistoryStore(std::shared_ptr<ClipboardPersisting> persistence,
                                             QString userId, qint64 maximumHistoryCount,
                                             bool ignoresDuplicateEntries,
                                             TemporaryRetentionLevel temporaryRetentionLevel,
                                             ThumbnailImageCache& thumbnailImageCache, Clock& clock,
                                             PageLoader pageLoader, Environment environment,
                                             QObject* parent)
    : QObject(parent),
      m_currentGroupId(ClipboardGroup::systemTemporaryId()),
      m_currentFilter(ListFilter::group(ClipboardGroup::systemTemporaryId())),
      m_maximumHistoryCount(maximumHistoryCount),
      m_ignoresDuplicateEntries(ignoresDuplicateEntries),
      m_temporaryRetentionLevel(temporaryRetentionLevel),
      m_persistence(std::move(persistence)),
      m_thumbnailImageCache(thumbnailImageCache),
      m_clock(clock),
      m_pageLoader(pageLoader ? std::move(pageLoader)
                              : PageLoader(&ClipboardHistoryStore::defaultPageLoader)),
      m_userId(std::move(userId)),
      m_environment(std::move(environment)) {
    // With a single thread, a write queued while another runs waits in the pool's queue instead of
    // running beside it.
    m_itemChangeWriter.setMaxThreadCount(1);
    // With an empty user id no temporary group is ensured, so nothing is created under an empty
    // id.
    if (!m_userId.isEmpty()) {
        ensureSystemTemporaryGroupIfNeeded();
    }
    // Also for an empty user: the panel then shows that user's (empty) tabs.
    loadGroups();
}

// A tail load needs no cancelling here: runTailLoad() checks its QPointer after each await and
// returns once the store is gone.
ClipboardHistoryStore::~ClipboardHistoryStore() {
    cancelSearchLoad();
    cancelGroupSwitchLoad();
    cancelThumbnailLoadingTasks();
}

// Static, with every argument taken by value: the coroutine frame owns the filter, ids and a share
// of the persistence across its suspension, so it never reads the store.
QCoro::Task<std::vector<ClipboardItem>> ClipboardHistoryStore::defaultPageLoader(
    std::shared_ptr<ClipboardPersisting> persistence, ListFilter filter, QString userId,
    qint64 offset, qint64 limit) {
    // The user id argument, never the one a search filter carries.
    auto read = filter.isGroup()
                    ? persistence->fetchItemsAsync(filter.groupId(), userId, offset, limit)
                    : persistence->searchItemsAsync(filter.query(), userId, offset, limit,
                                                    filter.privateItems());
    // An error of the read is rethrown here and reaches whoever awaits the loader, such as
    // runTailLoad()'s catch clauses.
    co_return co_await std::move(read);
}

// --- Publishing -------------------------------------------------------------

void ClipboardHistoryStore::setVisibleItems(std::vector<ClipboardItem> items) {
    m_visibleItems = std::move(items);
    emit visibleItemsChanged();
}

void ClipboardHistoryStore::setGroups(std::vector<ClipboardGroup> groups) {
    m_groups = std::move(groups);
    emit groupsChanged();
}

void ClipboardHistoryStore::setCurrentGroupId(const QString& groupId) {
    if (m_currentGroupId == groupId) return;
    m_currentGroupId = groupId;
    emit currentGroupIdChanged();
}

void ClipboardHistoryStore::setCurrentGroupTotalCount(std::optional<qint64> count) {
    // An unknown count is published as 0. The count signal always fires, the known signal only
    // when known-ness flips; for example, nullopt while known emits both and leaves the flag
    // false.
    m_currentGroupTotalCount = count.value_or(0);
    emit currentGroupTotalCountChanged();
    if (count.has_value() == m_currentGroupTotalCountKnown) return;
    m_currentGroupTotalCountKnown = count.has_value();
    emit currentGroupTotalCountKnownChanged();
}

void ClipboardHistoryStore::setTotalFilteredCount(qint64 count) {
    m_totalFilteredCount = count;
    emit totalFilteredCountChanged();
}

void ClipboardHistoryStore::setSuppressListAnimationsForSearchFilter(bool suppress) {
    m_suppressListAnimationsForSearchFilter = suppress;
    emit suppressListAnimationsForSearchFilterChanged();
}

void ClipboardHistoryStore::setFlyingUpItemId(std::optional<QString> id) {
    m_flyingUpItemId = std::move(id);
    emit flyingUpItemIdChanged();
}

void ClipboardHistoryStore::setFlyingUpOffset(QSizeF offset) {
    m_flyingUpOffset = offset;
    emit flyingUpOffsetChanged();
}

void ClipboardHistoryStore::setReadProblem(std::optional<HistoryProblem> problem) {
    if (problem == m_readProblem) return;
    m_readProblem = std::move(problem);
    emit readProblemChanged();
}

void ClipboardHistoryStore::setCaptureProblem(std::optional<HistoryProblem> problem) {
    if (problem == m_captureProblem) return;
    m_captureProblem = std::move(problem);
    emit captureProblemChanged();
}

// The counters wrap around: they are unsigned.
void ClipboardHistoryStore::bumpListVersion() {
    ++m_listVersion;
    emit listVersionChanged();
}

void ClipboardHistoryStore::bumpGroupSwitchTick() {
    ++m_groupSwitchTick;
    emit groupSwitched();
}

void ClipboardHistoryStore::bumpFilterSwitchTick() {
    ++m_filterSwitchTick;
    emit filterSwitched();
}

void ClipboardHistoryStore::bumpMoveTick() {
    ++m_moveTick;
    emit itemMoved();
}

// --- Helpers shared by the topic files -----------------------------------------

qint64 ClipboardHistoryStore::nowMs() const {
    return clock().nowMs();
}

void ClipboardHistoryStore::applyItemChangeStamp(ClipboardItem& item, qint64 nowMs) const {
    item.lastModifiedAt = nowMs;
    item.lastModifiedDeviceOS = DeviceInfo::deviceOS();
    item.lastModifiedDeviceId = DeviceInfo::deviceId();
    item.dirty = 1;
}

// Static, so it needs no store: the same three values applyItemChangeStamp() writes, gathered into
// one value instead of written into an item.
ItemChangeStamp ClipboardHistoryStore::itemChangeStamp(qint64 nowMs) {
    return ItemChangeStamp{nowMs, DeviceInfo::deviceOS(), DeviceInfo::deviceId()};
}

// Unlike the item stamp, a group stamp records only the device id, not the device OS.
void ClipboardHistoryStore::applyGroupChangeStamp(ClipboardGroup& group, qint64 nowMs) const {
    group.lastModifiedAt = nowMs;
    group.lastModifiedDeviceId = DeviceInfo::deviceId();
    group.dirty = 1;
}

void ClipboardHistoryStore::invalidateGroupPageCacheEntry(const QString& groupId) {
    m_groupPageCache.invalidate(groupId);
}

void ClipboardHistoryStore::resetGroupPageCache() {
    m_groupPageCache.reset();
}

QString ClipboardHistoryStore::describeError(const std::exception& error) {
    return HistoryStoreFailure::describe(error);
}

void ClipboardHistoryStore::logFailure(const QString& operation, const std::exception& error) {
    HistoryStoreFailure::log(operation, error);
}

// The ids keep the items' order, and repeated ids are kept as often as they occur.
QStringList ClipboardHistoryStore::idsOf(const std::vector<ClipboardItem>& items) {
    QStringList ids;
    ids.reserve(qsizetype(items.size()));
    for (const auto& item : items) {
        ids.append(item.id);
    }
    return ids;
}

bool ClipboardHistoryStore::removeVisibleItem(const QString& id) {
    // Changes neither the counts nor listVersion; lowerListCounts() adjusts the counts separately.
    const auto shown = std::find_if(m_visibleItems.begin(), m_visibleItems.end(),
                                    [&](const ClipboardItem& item) { return item.id == id; });
    if (shown == m_visibleItems.end()) {
        return false;
    }
    m_visibleItems.erase(shown);
    emit visibleItemsChanged();
    return true;
}

void ClipboardHistoryStore::lowerListCounts() {
    // The group count is lowered only while known: setCurrentGroupTotalCount() with a value would
    // mark an unknown count (published as 0) as a known 0.
    setTotalFilteredCount(std::max<qint64>(m_totalFilteredCount - 1, 0));
    if (m_currentGroupTotalCountKnown)
        setCurrentGroupTotalCount(std::max<qint64>(m_currentGroupTotalCount - 1, 0));
}

void ClipboardHistoryStore::showUnreadable(const HistoryProblem& problem,
                                           std::optional<qint64> groupCount) {
    // Unreadable, which the panel tells from empty; the list it shows is
    // empty, so is its length.
    setReadProblem(problem);
    setVisibleItems({});
    setTotalFilteredCount(0);
    setCurrentGroupTotalCount(groupCount);
}

std::optional<qint64> ClipboardHistoryStore::countHeldInFile(const QString& groupId) {
    try {
        return m_persistence->countItems(groupId, m_userId);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The try covers both the call that starts the count and its await, so an error thrown at either
// point leaves the result empty.
QCoro::Task<std::optional<qint64>> ClipboardHistoryStore::countHeldInFileAsync(
    std::shared_ptr<ClipboardPersisting> persistence, QString groupId, QString userId) {
    std::optional<qint64> count;
    try {
        auto counting = persistence->countItemsAsync(groupId, userId);
        count = co_await std::move(counting);
    } catch (const std::exception&) {
    }
    co_return count;
}

// --- Groups --------------------------------------------------------------------

void ClipboardHistoryStore::ensureSystemTemporaryGroupIfNeeded() {
    try {
        // A failure is only logged; the constructor goes on to load the groups regardless.
        m_persistence->ensureSystemTemporaryGroup(m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("ensureSystemTemporaryGroup"), error);
    }
}

void ClipboardHistoryStore::loadGroups() {
    try {
        setGroups(m_persistence->fetchAllGroups(m_userId));
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("loadGroups"), error);
        // On failure the panel shows no groups rather than the list from before.
        setGroups({});
    }
}

// --- Filter and first page -------------------------------------------------------

std::vector<ClipboardItem> ClipboardHistoryStore::fetchPage(qint64 offset, qint64 limit) {
    if (m_currentFilter.isGroup()) {
        return m_persistence->fetchItems(m_currentFilter.groupId(), m_userId, offset, limit);
    }
    return m_persistence->searchItems(m_currentFilter.query(), m_userId, offset, limit,
                                      m_currentFilter.privateItems());
}

qint64 ClipboardHistoryStore::countForCurrentFilter() {
    if (m_currentFilter.isGroup()) {
        return m_persistence->countItems(m_currentFilter.groupId(), m_userId);
    }
    return m_persistence->searchItemsCount(m_currentFilter.query(), m_userId,
                                           m_currentFilter.privateItems());
}

void ClipboardHistoryStore::loadFirstPage() {
    // A search opens every item of the user, which on a long history takes
    // longer than a frame: a reload under a search (a pull, a clean-up, the
    // panel opening) is read on a worker as setFilter's is, and the list
    // keeps what it shows until the result is applied.
    if (m_currentFilter.isSearch()) {
        startSearchLoad();
        return;
    }
    // This reload is newer than a search still being read.
    cancelSearchLoad();
    // Clearing the flag lets the reloaded list start its own tail load without waiting for a tail
    // read made for the old one.
    m_isExpandingTail = false;
    try {
        // At most pageSize (100) items, from the first row of the current group filter.
        std::vector<ClipboardItem> page = fetchPage(0, pageSize);
        SystemLog::log(
            QStringLiteral(
                "ClipboardHistoryStore: loadFirstPage fetched %1 items for group %2, userId=%3")
                .arg(page.size())
                .arg(m_currentGroupId, m_userId));
        // Copied, not moved: the same page is moved into the group cache below.
        setVisibleItems(page);
        // Counted after the page is published; if the count throws, showUnreadable() empties the
        // list again.
        const qint64 total = countForCurrentFilter();
        SystemLog::log(
            QStringLiteral("ClipboardHistoryStore: loadFirstPage totalFilteredCount = %1")
                .arg(total));
        setTotalFilteredCount(total);
        // Only the selected group's own filter fills the cache and triggers the neighbour preload,
        // and its total doubles as the group count.
        if (m_currentFilter.isGroup() && m_currentFilter.groupId() == m_currentGroupId) {
            const QString groupId = m_currentGroupId;
            setCurrentGroupTotalCount(total);
            cacheGroupPage(groupId, std::move(page), total);
            preloadAdjacentGroups(groupId);
        } else {
            // Reached only for a group filter naming a group other than the selected one, since a
            // search returned above: the selected group's count takes a read of its own.
            setCurrentGroupTotalCount(m_persistence->countItems(m_currentGroupId, m_userId));
        }
        // Cleared only once the page and all counts were read.
        setReadProblem(std::nullopt);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("loadFirstPage"), error);
        // The fallback count is of the selected group, whatever the filter named.
        showUnreadable(HistoryProblem::of(error), countHeldInFile(m_currentGroupId));
    }
    // Moved on success and on failure alike, so the views reload either way.
    bumpListVersion();
}

void ClipboardHistoryStore::setFilter(const ListFilter& filter) {
    // An equal filter still reloads while the list is empty, so setting it again retries a list
    // that came back empty or unreadable.
    if (filter == m_currentFilter && !m_visibleItems.empty()) {
        return;
    }
    // The group switch load and the thumbnail prewarms begun for the old list are stopped before
    // the filter changes.
    cancelGroupSwitchLoad();
    cancelThumbnailLoadingTasks();
    if (filter != m_currentFilter) {
        bumpFilterSwitchTick();
    }
    // Read before the assignment, since it needs the old filter: leaving a search for a group
    // gives true and takes the suppressed reload below.
    const bool involvesSearch = m_currentFilter.isSearch() || filter.isSearch();
    m_currentFilter = filter;
    // A search is read on a worker and applied when it is done; the
    // synchronous page would hold the panel for as long as the scan takes.
    if (filter.isSearch()) {
        startSearchLoad();
        return;
    }
    if (!involvesSearch) {
        loadFirstPage();
        return;
    }
    {
        // The scope ends right after the reload, restoring the previous animation; the suppress
        // flag stays set until the queued call runs.
        ListAnimationScope noAnimation(*this, ListAnimation::disabled());
        setSuppressListAnimationsForSearchFilter(true);
        loadFirstPage();
    }
    // Once the views have applied the reload, list changes animate again.
    QMetaObject::invokeMethod(
        this, [this] { setSuppressListAnimationsForSearchFilter(false); }, Qt::QueuedConnection);
}

// --- Tail paging -----------------------------------------------------------------

void ClipboardHistoryStore::notifyCardAppeared(qint64 localIndex) {
    const auto loaded = qint64(m_visibleItems.size());
    if (localIndex < 0 || localIndex >= loaded) {
        return;
    }
    // At most `preloadThreshold` loaded cards follow the one in view.
    if (localIndex - loaded < -(preloadThreshold + 1)) {
        return;
    }
    if (loaded < m_totalFilteredCount) {
        expandTail();
    }
}

void ClipboardHistoryStore::expandTail() {
    // While a search is being read, the list shown belongs to the filter
    // before it: a page of the new filter does not continue it.
    if (m_isExpandingTail || m_searchLoad.isInFlight()) {
        return;
    }
    if (qint64(m_visibleItems.size()) >= m_totalFilteredCount) {
        return;
    }
    m_isExpandingTail = true;
    // The offset is the list length now: the page is appended only while the list still has
    // exactly that length, so no gap or overlap forms.
    TailSnapshot snapshot{qint64(m_visibleItems.size()),
                          m_currentFilter,
                          m_userId,
                          m_accountGeneration,
                          m_filterSwitchTick,
                          m_pageLoader,
                          m_persistence};
    // The task is not kept: the snapshot carries everything the load needs, and the store is
    // touched only after self is checked.
    runTailLoad(std::move(snapshot));
}

bool ClipboardHistoryStore::isTailOwnerCurrent(const TailSnapshot& snapshot) const {
    return m_accountGeneration == snapshot.accountGeneration && m_userId == snapshot.userId &&
           m_filterSwitchTick == snapshot.filterSwitchTick;
}

// Stricter than isTailOwnerCurrent(): it also needs the same filter and an unchanged list length,
// while releaseTail() uses the looser test so the flag clears even if a capture changed the list.
bool ClipboardHistoryStore::isTailSnapshotCurrent(const TailSnapshot& snapshot) const {
    return isTailOwnerCurrent(snapshot) && m_currentFilter == snapshot.filter &&
           qint64(m_visibleItems.size()) == snapshot.offset;
}

void ClipboardHistoryStore::releaseTail(const TailSnapshot& snapshot) {
    // After a filter change or account reset the flag belongs to the new
    // list: its first-page load cleared it, or a new tail load holds it.
    if (isTailOwnerCurrent(snapshot)) {
        m_isExpandingTail = false;
        emit tailLoadEnded();
    }
}

QCoro::Task<> ClipboardHistoryStore::runTailLoad(TailSnapshot snapshot) {
    // Becomes null if the store is destroyed during the await; every use of the store after the
    // await is guarded by it.
    QPointer<ClipboardHistoryStore> self(this);
    std::vector<ClipboardItem> items;
    try {
        auto load = snapshot.pageLoader(snapshot.persistence, snapshot.filter, snapshot.userId,
                                        snapshot.offset, pageSize);
        items = co_await std::move(load);
    } catch (const PageLoadCancelled&) {
        if (self) {
            releaseTail(snapshot);
        }
        co_return;
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        // A failure of a read for a list that has moved on is not logged.
        if (isTailOwnerCurrent(snapshot)) {
            logFailure(QStringLiteral("expandTail"), error);
        }
        releaseTail(snapshot);
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (!isTailSnapshotCurrent(snapshot)) {
        releaseTail(snapshot);
        co_return;
    }
    // The list is shorter than the total, yet nothing follows: the total is stale, so the counts
    // are read again.
    if (items.empty()) {
        refreshCountsAfterCleanup();
        releaseTail(snapshot);
        co_return;
    }
    // Prewarmed before the append, so the thumbnails are being decoded while the page waits for
    // the event loop.
    prewarmThumbnails(items);
    // Appended from the event loop, after the events already queued (a
    // scroll in progress) were handled; the flag stays set until then.
    QTimer::singleShot(0, this, [this, snapshot = std::move(snapshot), items = std::move(items)] {
        // Checked again inside, since the list may have changed between the read and this queued
        // call.
        appendTailPage(snapshot, items);
    });
}

void ClipboardHistoryStore::appendTailPage(const TailSnapshot& snapshot,
                                           const std::vector<ClipboardItem>& items) {
    if (isTailSnapshotCurrent(snapshot)) {
        {
            ListAnimationScope noAnimation(*this, ListAnimation::disabled());
            // Appended without animation, so the new cards do not animate in at the end of the
            // strip.
            m_visibleItems.insert(m_visibleItems.end(), items.begin(), items.end());
            emit visibleItemsChanged();
            bumpListVersion();
        }
        // A short page marks the real end: with a total of 250, 200 loaded and 30 read, the
        // recount brings the total back to what the file now holds.
        if (qint64(items.size()) < pageSize) {
            refreshCountsAfterCleanup();
        }
    }
    // Released whether or not the page was used.
    releaseTail(snapshot);
}

void ClipboardHistoryStore::refreshCountsAfterCleanup() {
    // The search being read may have counted what the clean-up removed: it
    // is read again, and brings both counts.
    if (m_searchLoad.isInFlight()) {
        // Restarting the search replaces the read in flight, whose counts may include removed
        // rows.
        startSearchLoad();
        return;
    }
    // A search's count opens every item of the user: read on a worker.
    if (m_currentFilter.isSearch()) {
        recountOnWorker();
        return;
    }
    qint64 filteredCount = 0;
    qint64 groupCount = 0;
    try {
        filteredCount = countForCurrentFilter();
        // Counting a large group is the slow part: the selected group's own
        // filter is counted once.
        groupCount = m_currentFilter == ListFilter::group(m_currentGroupId)
                         ? filteredCount
                         : m_persistence->countItems(m_currentGroupId, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("refreshCountsAfterCleanup"), error);
        // On failure the counts stay as they were.
        return;
    }
    applyRecount(filteredCount, groupCount);
}

void ClipboardHistoryStore::applyRecount(qint64 filteredCount, qint64 groupCount) {
    // With 150 loaded and a recount of 120, the list is cut to its first 120 and listVersion
    // moves; a count at or above the length leaves the list alone.
    if (filteredCount < qint64(m_visibleItems.size())) {
        m_visibleItems.resize(size_t(std::max<qint64>(filteredCount, 0)));
        emit visibleItemsChanged();
        bumpListVersion();
    }
    setTotalFilteredCount(filteredCount);
    setCurrentGroupTotalCount(groupCount);
}

std::shared_ptr<BlobFetching> ClipboardHistoryStore::blobDownloadManager() {
    // If the factory returns null, nothing is kept and the factory is called again at the next
    // request.
    if (!m_blobDownloadManager && m_environment.makeBlobDownloadManager) {
        m_blobDownloadManager = m_environment.makeBlobDownloadManager();
    }
    return m_blobDownloadManager;
}

}  // namespace corvantile

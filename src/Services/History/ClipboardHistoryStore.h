#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Services/History/GroupPageCache.h"
#include "Services/History/HistoryProblem.h"
#include "Services/History/InFlightDuplicateKeys.h"
#include "Services/History/SearchLoad.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/ClipboardPersisting.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvantile {

class AuthStateProviding;
class BlobFetching;
class Clock;
struct BlobExpectation;

// The main-thread model of what the panel shows: the items of one group, or
// the results of one search, loaded 100 at a time, with the signed-in user's
// groups and the counts of the panel. It follows the signed-in account, adds
// captured items, keeps the first pages of the current group and its two
// neighbouring tabs for instant switching, and carries out the user's changes
// to items and groups.
//
// Every assignment to a published property emits its change signal once, also
// when the value did not change. Database work of the asynchronous loads runs
// on worker threads; each result is checked on the main thread against the
// account generation, user, filter, group and loaded list it was started
// for, and dropped when they moved on. Persistence failures are logged as one
// line ("ClipboardHistoryStore: <operation> failed — <description>") and
// leave a defined state, never reach the caller.
//
// Every awaitable is bound to a local before it is awaited
// (docs/coroutines.md).
//
// The operations are spread over one source file per topic:
//   ClipboardHistoryStore.cpp             state, filter, first page, tail, counts, groups
//   ClipboardHistoryStoreSearch.cpp       a search filter's first page, read on a worker
//   ClipboardHistoryStoreAccount.cpp      account switch, asynchronous first page
//   ClipboardHistoryStorePageCache.cpp    group page cache, preloading, group switching
//   ClipboardHistoryStoreCapture.cpp      capture add and duplicate promotion
//   ClipboardHistoryStoreItemChanges.cpp  moving, deleting, editing, reordering items
//   ClipboardHistoryStoreGroups.cpp       adding, deleting, renaming, reordering groups
//   ClipboardHistoryStoreFullImage.cpp    full image data, remote images
//   ClipboardHistoryStoreImportExport.cpp import, export and retention support
//
// State whose fields stand apart lives in owned parts, which report to the
// store; the store publishes and emits:
//   GroupPageCache          cached first pages, their revision, preload marks
//   SearchLoad              the search read in flight and its number
//   CaptureAdd              the worker side of a capture add
//   InFlightDuplicateKeys   the keys of the captures being stored
class ClipboardHistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<ClipboardItem> visibleItems READ visibleItems NOTIFY visibleItemsChanged)
    Q_PROPERTY(std::vector<ClipboardGroup> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QString currentGroupId READ currentGroupId NOTIFY currentGroupIdChanged)
    Q_PROPERTY(quint64 groupSwitchTick READ groupSwitchTick NOTIFY groupSwitched)
    Q_PROPERTY(quint64 moveTick READ moveTick NOTIFY itemMoved)
    Q_PROPERTY(quint64 listVersion READ listVersion NOTIFY listVersionChanged)
    Q_PROPERTY(qint64 currentGroupTotalCount READ currentGroupTotalCount NOTIFY
                   currentGroupTotalCountChanged)
    Q_PROPERTY(bool currentGroupTotalCountKnown READ currentGroupTotalCountKnown NOTIFY
                   currentGroupTotalCountKnownChanged)
    Q_PROPERTY(qint64 totalFilteredCount READ totalFilteredCount NOTIFY totalFilteredCountChanged)
    Q_PROPERTY(quint64 filterSwitchTick READ filterSwitchTick NOTIFY filterSwitched)
    Q_PROPERTY(bool suppressListAnimationsForSearchFilter READ suppressListAnimationsForSearchFilter
                   NOTIFY suppressListAnimationsForSearchFilterChanged)
    Q_PROPERTY(
        std::optional<QString> flyingUpItemId READ flyingUpItemId NOTIFY flyingUpItemIdChanged)
    Q_PROPERTY(QSizeF flyingUpOffset READ flyingUpOffset NOTIFY flyingUpOffsetChanged)
    Q_PROPERTY(std::optional<HistoryProblem> readProblem READ readProblem NOTIFY readProblemChanged)
    Q_PROPERTY(std::optional<HistoryProblem> captureProblem READ captureProblem NOTIFY
                   captureProblemChanged)

public:
    // What the list shows: the items of one group, or the search results for
    // a query over all groups. A search filter's user id only tells two
    // searches apart; the loads search the store's user.
    class ListFilter {
    public:
        enum class Kind { group, search };

        static ListFilter group(QString groupId) {
            return ListFilter(Kind::group, std::move(groupId), {}, {}, {});
        }
        // What a private item may match is part of the search: a search made
        // while the privacy password is locked looks at titles of their own
        // only, and is read again once it is unlocked.
        static ListFilter search(QString query, QString userId,
                                 PrivateItemSearch privateItems = PrivateItemSearch::ownTitleOnly) {
            return ListFilter(Kind::search, {}, std::move(query), std::move(userId), privateItems);
        }

        bool isGroup() const { return m_kind == Kind::group; }
        bool isSearch() const { return m_kind == Kind::search; }
        // The group of a group filter; empty for a search.
        const QString& groupId() const { return m_groupId; }
        // The query and user of a search filter; empty for a group.
        const QString& query() const { return m_query; }
        const QString& userId() const { return m_userId; }
        PrivateItemSearch privateItems() const { return m_privateItems; }

        // Same case and equal texts.
        bool operator==(const ListFilter& other) const = default;

    private:
        ListFilter(Kind kind, QString groupId, QString query, QString userId,
                   PrivateItemSearch privateItems)
            : m_kind(kind),
              m_groupId(std::move(groupId)),
              m_query(std::move(query)),
              m_userId(std::move(userId)),
              m_privateItems(privateItems) {}

        Kind m_kind;
        QString m_groupId;
        QString m_query;
        QString m_userId;
        PrivateItemSearch m_privateItems;
    };

    // A cached first page of a group.
    using GroupPageCacheEntry = GroupPageCache::Entry;

    // The outcome of storing imported items (storeImportedItems()).
    struct ImportResult {
        qint64 imported = 0;
        qint64 skipped = 0;
        QStringList errors;  // "分组 <group id>: <description>" per failed write of a group
    };

    // One group with all its items, for the folder export.
    struct GroupExport {
        ClipboardGroup group;
        std::vector<ClipboardItem> items;
    };

    // Loads one page for the asynchronous loads; may do its work off the main
    // thread. Arguments: persistence, filter, user id (searched instead of the
    // filter's), offset, limit. Throws the persistence's errors, or
    // PageLoadCancelled when it gave up on request.
    using PageLoader = std::function<QCoro::Task<std::vector<ClipboardItem>>(
        std::shared_ptr<ClipboardPersisting>, ListFilter, QString, qint64, qint64)>;

    // Thrown by a page loader that was cancelled: the load ends without any
    // change and logs nothing.
    class PageLoadCancelled : public std::exception {
    public:
        const char* what() const noexcept override { return "page load cancelled"; }
    };

    // How the views should animate the list changes announced while it is in
    // force; read it inside a change handler.
    struct ListAnimation {
        enum class Kind { inherited, disabled, easeInOut };
        Kind kind = Kind::inherited;
        int durationMs = 0;

        static ListAnimation disabled() { return {Kind::disabled, 0}; }
        static ListAnimation easeInOut(int durationMs) { return {Kind::easeInOut, durationMs}; }
    };

    // Sets the list animation for the changes published in its scope, and
    // restores the previous one when it ends. The store's own operations
    // use it, and so may a view that changes the list on the user's behalf
    // (a card menu's move, a drag) and wants the strip to animate that
    // change its own way.
    class ListAnimationScope {
    public:
        ListAnimationScope(ClipboardHistoryStore& store, ListAnimation animation)
            : m_store(store), m_previous(store.m_listAnimation) {
            m_store.m_listAnimation = animation;
        }
        ~ListAnimationScope() { m_store.m_listAnimation = m_previous; }
        ListAnimationScope(const ListAnimationScope&) = delete;
        ListAnimationScope& operator=(const ListAnimationScope&) = delete;

    private:
        ClipboardHistoryStore& m_store;
        ListAnimation m_previous;
    };

    // What the store needs besides its persistence, all optional.
    struct Environment {
        // Builds the downloader of full-size images on first use (see
        // blobDownloadManager()); none: remote images cannot be fetched.
        std::function<std::shared_ptr<BlobFetching>()> makeBlobDownloadManager;
    };

    static constexpr qint64 pageSize = 100;
    static constexpr qint64 preloadThreshold = 40;

    // Ensures the user's temporary group (for a non-empty user id) and loads
    // the groups; loads no page. A missing page loader means the default one
    // (fetchItemsAsync / searchItemsAsync of the persistence). `clock` gives
    // the time of stamps and retention and the timers of delayed moves and
    // remote-image waits; it and the thumbnail cache must outlive the store.
    ClipboardHistoryStore(std::shared_ptr<ClipboardPersisting> persistence, QString userId,
                          qint64 maximumHistoryCount, bool ignoresDuplicateEntries,
                          TemporaryRetentionLevel temporaryRetentionLevel,
                          ThumbnailImageCache& thumbnailImageCache, Clock& clock,
                          PageLoader pageLoader = {}, Environment environment = {},
                          QObject* parent = nullptr);
    ~ClipboardHistoryStore() override;

    static QCoro::Task<std::vector<ClipboardItem>> defaultPageLoader(
        std::shared_ptr<ClipboardPersisting> persistence, ListFilter filter, QString userId,
        qint64 offset, qint64 limit);

    // --- Published state ---
    const std::vector<ClipboardItem>& visibleItems() const { return m_visibleItems; }
    const std::vector<ClipboardGroup>& groups() const { return m_groups; }
    const QString& currentGroupId() const { return m_currentGroupId; }
    quint64 groupSwitchTick() const { return m_groupSwitchTick; }
    quint64 moveTick() const { return m_moveTick; }
    quint64 listVersion() const { return m_listVersion; }
    qint64 currentGroupTotalCount() const { return m_currentGroupTotalCount; }
    // False only while the history is unreadable and the file could not give
    // the group's count either: currentGroupTotalCount() is then no count.
    bool currentGroupTotalCountKnown() const { return m_currentGroupTotalCountKnown; }
    qint64 totalFilteredCount() const { return m_totalFilteredCount; }
    quint64 filterSwitchTick() const { return m_filterSwitchTick; }
    bool suppressListAnimationsForSearchFilter() const {
        return m_suppressListAnimationsForSearchFilter;
    }
    const std::optional<QString>& flyingUpItemId() const { return m_flyingUpItemId; }
    QSizeF flyingUpOffset() const { return m_flyingUpOffset; }
    const ListAnimation& listAnimation() const { return m_listAnimation; }
    // Why the list's last first-page read failed, until a read succeeds: the
    // history is then unreadable, not empty, and the panel says why. Emits
    // only when it changes.
    const std::optional<HistoryProblem>& readProblem() const { return m_readProblem; }
    // Why the copies of the current run of failed adds were not saved: set
    // by the first add of a run that cannot be written, cleared by the next
    // add that is, so the user hears of each run once. Emits only when it
    // changes.
    const std::optional<HistoryProblem>& captureProblem() const { return m_captureProblem; }

    // --- Stored state read by the app model ---
    const ListFilter& currentFilter() const { return m_currentFilter; }
    const QString& userId() const { return m_userId; }
    // The store's persistence, for reads that do not change the list (counts,
    // full images); writes go through the store's operations.
    std::shared_ptr<ClipboardPersisting> persistence() const { return m_persistence; }
    // A tail page is being read or waits to be appended.
    bool isExpandingTail() const { return m_isExpandingTail; }
    // A search set by setFilter() is being read; the list still shows what
    // it showed before.
    bool isLoadingSearch() const { return m_searchLoad.isInFlight(); }
    // The cache the store prewarms; the cards read their thumbnails from it.
    ThumbnailImageCache& thumbnailImageCache() const { return m_thumbnailImageCache; }
    // The cached first pages of groups and their revision: what a switch
    // shows at once, and what the app model's reloads keep or drop.
    const QHash<QString, GroupPageCacheEntry>& groupPageCache() const {
        return m_groupPageCache.entries();
    }
    quint64 groupPageCacheRevision() const { return m_groupPageCache.revision(); }

    // --- Preferences and editor state written by the app model ---
    const std::optional<QString>& editingItemId() const { return m_editingItemId; }
    void setEditingItemId(std::optional<QString> id) { m_editingItemId = std::move(id); }
    qint64 maximumHistoryCount() const { return m_maximumHistoryCount; }
    void setMaximumHistoryCount(qint64 count) { m_maximumHistoryCount = count; }
    bool ignoresDuplicateEntries() const { return m_ignoresDuplicateEntries; }
    void setIgnoresDuplicateEntries(bool ignores) { m_ignoresDuplicateEntries = ignores; }
    const TemporaryRetentionLevel& temporaryRetentionLevel() const {
        return m_temporaryRetentionLevel;
    }
    void setTemporaryRetentionLevel(const TemporaryRetentionLevel& level) {
        m_temporaryRetentionLevel = level;
    }
    bool groupSwitchWrapsAround() const { return m_groupSwitchWrapsAround; }
    void setGroupSwitchWrapsAround(bool wraps) { m_groupSwitchWrapsAround = wraps; }

    // --- State, filter and paging ---
    void setFilter(const ListFilter& filter);
    // A group's page: synchronous, one page read and one or two counts on the
    // calling thread. A search's page: read on a worker (startSearchLoad).
    void loadFirstPage();
    void expandTail();
    // The card strip calls this as the card at `localIndex` of visibleItems
    // comes into view; the tail grows while at most 40 loaded cards follow it.
    void notifyCardAppeared(qint64 localIndex);
    // Synchronous for a group filter; a search's count is read on a worker.
    void refreshCountsAfterCleanup();
    void loadGroups();
    void ensureSystemTemporaryGroupIfNeeded();
    // The current filter's page / count from the persistence; throw its errors.
    std::vector<ClipboardItem> fetchPage(qint64 offset, qint64 limit);
    qint64 countForCurrentFilter();

    // --- Account switch and asynchronous first page ---
    // Adopts the signed-in user and follows later sign-ins (userDidLogin).
    void bootstrap(const AuthStateProviding& authService);
    void updateUserId(const QString& userId);
    void resetUIStateForAccountSwitch();
    // Never fails; drops its result when the filter, group or user changed
    // while it waited.
    QCoro::Task<> loadFirstPageAsync(ListFilter filter, QString currentGroupId, QString userId,
                                     bool silent,
                                     std::optional<std::vector<ClipboardItem>> previousItems);
    QCoro::Task<qint64> countForFilterAsync(ListFilter filter, QString userId);

    // --- Capture add and duplicate promotion ---
    // Stores a captured (or newly typed) item, or promotes its duplicate. The
    // work runs on a worker; the returned task may be discarded.
    QCoro::Task<> addInternal(ClipboardItem item);

    // --- Group page cache, preloading and group switching ---
    void switchGroupAsync(const QString& groupId);
    void switchGroup(const QString& groupId);
    void cacheGroupPage(const QString& groupId, std::vector<ClipboardItem> items,
                        qint64 totalCount);
    void preloadAdjacentGroups(const QString& groupId);
    // Drops every cached page and every preload in flight (a late preload
    // result is not cached), so that the next tab switch reads its page
    // afresh; for changes that arrive from elsewhere, such as pulled rows.
    void invalidateGroupPageCache();
    QStringList adjacentGroupIds(const QString& groupId) const;
    void applyIncrementalCacheUpdate(const QString& groupId,
                                     const std::optional<ClipboardItem>& newItem,
                                     const std::optional<QString>& removedExistingId);
    void prewarmThumbnails(const std::vector<ClipboardItem>& items);
    QCoro::Task<> predecodeFirstFrameThumbnails(std::vector<ClipboardItem> items);

    // --- Item changes (ClipboardHistoryStoreItemChanges.cpp) ---
    // A move, a bring-to-front and a text edit write only the columns they
    // change, on the store's item writer thread, one after the other in the
    // order they were asked for; the list and the caches follow once the
    // write is done. The list animation in force at the call applies then.
    void moveItem(const QString& id, const QString& toGroupId, QSizeF animationDelta);
    void moveItemToFront(const QString& id);
    // The editor's save: reads the item as stored now (without its full
    // image) and gives it to `edit`, which returns the new version; both run
    // on the item writer thread, so `edit` may use only the values it holds.
    // Writes the title, the text and the key of that version with the change
    // stamp (nothing else of the row, and no image file), then shows it as
    // update() does. False when no live item has the id or it could not be
    // read (nothing written); a failed write is logged and counts as done.
    QCoro::Task<bool> editItemText(QString id,
                                   std::function<ClipboardItem(const ClipboardItem&)> edit);
    // A move, a bring-to-front or a text edit is being written or waits to be
    // shown.
    bool isWritingItemChanges() const { return m_itemChangesInFlight > 0; }
    void deleteItem(const QString& id);
    void update(const ClipboardItem& item);
    std::optional<ClipboardItem> fetchItem(const QString& id);
    void clearTemporaryGroup();
    void swapVisibleItems(const QString& fromId, const QString& toId);
    void commitVisibleItemOrder();
    void enforceTemporaryLimit();
    void enforceTemporaryRetention(const TemporaryRetentionLevel& level);
    // enforceTemporaryRetention(level), enforceTemporaryLimit() and
    // refreshCountsAfterCleanup(), in that order, without holding up the main
    // thread: the writes run on the item writer thread (they wait for the one
    // writer, which an import or a pull may hold a while), the counts are
    // read on a worker. Ends once the counts are applied, or dropped for a
    // list or account that moved on meanwhile.
    QCoro::Task<> enforceTemporaryLimitsInBackground(TemporaryRetentionLevel level);
    // A clean-up of enforceTemporaryLimitsInBackground() has not ended.
    bool isEnforcingTemporaryLimits() const { return m_temporaryCleanupsInFlight > 0; }

    // --- Groups (ClipboardHistoryStoreGroups.cpp) ---
    bool addGroup(const QString& name);
    void deleteGroup(const QString& id);
    void renameGroup(const QString& id, const QString& name);
    void updateGroupColor(const QString& id, const std::optional<QString>& color);
    void reorderGroups(const std::vector<ClipboardGroup>& groups);

    // --- Full image loading (ClipboardHistoryStoreFullImage.cpp) ---
    // Main thread. The image and rich text of an item; an image captured on
    // another device is downloaded once (awaited at most 8 seconds, the main
    // thread keeps running) and kept locally.
    QCoro::Task<FullImageData> loadFullImageData(QString id);
    // The downloader of full-size images, created on first use through the
    // environment's factory; null when there is none.
    std::shared_ptr<BlobFetching> blobDownloadManager();

    // --- Import, export and retention support (ClipboardHistoryStoreImportExport.cpp) ---
    std::optional<QHash<QString, QString>> createGroupsForImport(const QStringList& names);
    // Whether this many incoming items (those of the temporary group and
    // those of custom groups) fit; the message that says why not otherwise.
    std::optional<QString> validateImportCapacity(qint64 incomingTemporary, qint64 incomingCustom);
    // Stores one batch of imported items under the signed-in user, one write
    // per group of the batch, on a worker of `pool`; the list is not
    // reloaded. An import that comes in batches calls this per batch and
    // finishImport() once.
    QCoro::Task<ImportResult> storeImportedItems(
        std::vector<ClipboardItem> items, QThreadPool& pool = *QThreadPool::globalInstance());
    // Empties the page cache and reloads the first page, once per import.
    void finishImport();
    std::vector<GroupExport> fetchAllItemsForExport();
    // The same for the given groups and user, touching nothing but
    // `persistence`: callable on a worker, which the folder export uses, since
    // reading every item with its full image takes long.
    static std::vector<GroupExport> fetchAllItemsForExport(
        ClipboardPersisting& persistence, const std::vector<ClipboardGroup>& groups,
        const QString& userId);
    bool hasPrivateOrSemiPrivateItems();
    qint64 previewRetentionDeletion(const TemporaryRetentionLevel& level);

signals:
    void visibleItemsChanged();
    void groupsChanged();
    void currentGroupIdChanged();
    // A switch to another group began (groupSwitchTick went up).
    void groupSwitched();
    // A card left the list for another group (moveTick went up).
    void itemMoved();
    void listVersionChanged();
    void currentGroupTotalCountChanged();
    void currentGroupTotalCountKnownChanged();
    void totalFilteredCountChanged();
    // A page load at the end of the list is over, whether its page was
    // appended or dropped as no longer fitting the list.
    void tailLoadEnded();
    // The list's filter became another one (filterSwitchTick went up).
    void filterSwitched();
    void suppressListAnimationsForSearchFilterChanged();
    void flyingUpItemIdChanged();
    void flyingUpOffsetChanged();
    void readProblemChanged();
    void captureProblemChanged();

private:
    // What a tail load was started under.
    struct TailSnapshot {
        qint64 offset = 0;
        ListFilter filter = ListFilter::group({});
        QString userId;
        quint64 accountGeneration = 0;
        quint64 filterSwitchTick = 0;
        PageLoader pageLoader;
        std::shared_ptr<ClipboardPersisting> persistence;
    };

    // --- Publishing: each assignment emits its signal once (the current
    // group only when it changes) ---
    void setVisibleItems(std::vector<ClipboardItem> items);
    void setGroups(std::vector<ClipboardGroup> groups);
    void setCurrentGroupId(const QString& groupId);
    // Nothing: the count is not known (currentGroupTotalCountKnown()).
    void setCurrentGroupTotalCount(std::optional<qint64> count);
    void setTotalFilteredCount(qint64 count);
    void setSuppressListAnimationsForSearchFilter(bool suppress);
    void setFlyingUpItemId(std::optional<QString> id);
    void setFlyingUpOffset(QSizeF offset);
    void setReadProblem(std::optional<HistoryProblem> problem);
    void setCaptureProblem(std::optional<HistoryProblem> problem);
    void bumpListVersion();
    void bumpGroupSwitchTick();
    void bumpFilterSwitchTick();
    void bumpMoveTick();

    // --- Helpers shared by the topic files ---
    Clock& clock() const { return m_clock; }
    qint64 nowMs() const;
    // The stamp of a user change: modification time, this device, dirty.
    void applyItemChangeStamp(ClipboardItem& item, qint64 nowMs) const;
    static ItemChangeStamp itemChangeStamp(qint64 nowMs);
    void applyGroupChangeStamp(ClipboardGroup& group, qint64 nowMs) const;
    // Drops one group's cached page and raises the revision.
    void invalidateGroupPageCacheEntry(const QString& groupId);
    // Empties the cache and the preload marks and raises the revision.
    void resetGroupPageCache();
    static void logFailure(const QString& operation, const std::exception& error);
    static QString describeError(const std::exception& error);
    static QStringList idsOf(const std::vector<ClipboardItem>& items);
    // Takes the first entry with the id out of visibleItems and publishes the
    // list; false when no entry has the id.
    bool removeVisibleItem(const QString& id);
    // Both counts one lower, never below zero.
    void lowerListCounts();
    // The list while the history cannot be read: no cards, `problem` as the
    // reason, and as the group's count what the file holds (`groupCount`,
    // read without the data key), or no count when it could not be read.
    // The caller moves listVersion.
    void showUnreadable(const HistoryProblem& problem, std::optional<qint64> groupCount);
    // The live items of a group as the file counts them, or nothing when
    // the count fails too. The count needs no key, so it stands while the
    // content cannot be opened.
    std::optional<qint64> countHeldInFile(const QString& groupId);
    static QCoro::Task<std::optional<qint64>> countHeldInFileAsync(
        std::shared_ptr<ClipboardPersisting> persistence, QString groupId, QString userId);
    // The end of a recount: a list longer than the filtered count is cut to
    // it (rows went away meanwhile), then both counts are published.
    void applyRecount(qint64 filteredCount, qint64 groupCount);

    // --- State, filter and paging ---
    QCoro::Task<> runTailLoad(TailSnapshot snapshot);
    bool isTailSnapshotCurrent(const TailSnapshot& snapshot) const;
    bool isTailOwnerCurrent(const TailSnapshot& snapshot) const;
    void appendTailPage(const TailSnapshot& snapshot, const std::vector<ClipboardItem>& items);
    void releaseTail(const TailSnapshot& snapshot);

    // --- A search filter's first page (ClipboardHistoryStoreSearch.cpp) ---
    // Starts reading the current search filter's first page and counts on a
    // worker; the result is applied only while nothing newer replaced it.
    void startSearchLoad();
    // Drops the search load in flight, if any: its result will not apply.
    void cancelSearchLoad();
    QCoro::Task<> runSearchLoad(ListFilter filter, QString groupId, QString userId,
                                quint64 accountGeneration, quint64 generation,
                                std::stop_token stop);
    bool isSearchLoadCurrent(const ListFilter& filter, const QString& groupId,
                             const QString& userId, quint64 accountGeneration,
                             quint64 generation) const;
    void applySearchLoad(SearchLoad::Result result);
    void applySearchLoadFailure(const HistoryProblem& problem, std::optional<qint64> groupCount);

    // --- Account switch and asynchronous first page ---
    QCoro::Task<> loadFirstPageAsync(ListFilter filter, QString currentGroupId, QString userId,
                                     bool silent,
                                     std::optional<std::vector<ClipboardItem>> previousItems,
                                     std::stop_token stop);
    bool isFirstPageCurrent(const ListFilter& filter, const QString& groupId,
                            const QString& userId) const;
    void applyFirstPage(const ListFilter& filter, const QString& groupId, bool silent,
                        const std::optional<std::vector<ClipboardItem>>& previousItems,
                        std::vector<ClipboardItem> page, qint64 total, qint64 groupTotal);
    void handleUserDidLogin(const QString& userId);

    // --- Item changes ---
    // Counts one item change from its start until the store has shown it;
    // a store that is gone is left alone.
    class ItemChangeInFlight {
    public:
        explicit ItemChangeInFlight(ClipboardHistoryStore& store) : m_store(&store) {
            ++store.m_itemChangesInFlight;
        }
        ~ItemChangeInFlight() {
            if (m_store) --m_store->m_itemChangesInFlight;
        }
        ItemChangeInFlight(const ItemChangeInFlight&) = delete;
        ItemChangeInFlight& operator=(const ItemChangeInFlight&) = delete;

    private:
        QPointer<ClipboardHistoryStore> m_store;
    };
    // Counts one background clean-up of the temporary group until it ended.
    class TemporaryCleanupInFlight {
    public:
        explicit TemporaryCleanupInFlight(ClipboardHistoryStore& store) : m_store(&store) {
            ++store.m_temporaryCleanupsInFlight;
        }
        ~TemporaryCleanupInFlight() {
            if (m_store) --m_store->m_temporaryCleanupsInFlight;
        }
        TemporaryCleanupInFlight(const TemporaryCleanupInFlight&) = delete;
        TemporaryCleanupInFlight& operator=(const TemporaryCleanupInFlight&) = delete;

    private:
        QPointer<ClipboardHistoryStore> m_store;
    };
    // What the worker of a text edit hands back.
    struct TextEditOutcome;
    QCoro::Task<> writeMove(QString id, QString toGroupId, quint64 accountGeneration,
                            QString userId);
    QCoro::Task<> writeMoveToFront(QString id);
    // The end of update() and of a text edit: the stamped item replaces its
    // entry in the list; false when no entry has its id (the caller reads
    // the first page again).
    bool showUpdatedItem(ClipboardItem item);
    // After a text edit of a card that is not loaded: reads the current
    // group's first page and counts on a worker, so the edit never holds the
    // main thread for a page read, and shows them as loadFirstPage() does,
    // unless the list changed meanwhile. The edit counts as in flight
    // (isWritingItemChanges) until then.
    QCoro::Task<> reloadFirstPageAfterEdit();

    // --- Capture add ---
    // True when the list is still the one the add was made for: the caller
    // then recounts with recountOnWorker().
    bool finishAdd(const ClipboardItem& item, const std::optional<QString>& removedExistingId,
                   const ListFilter& filterSnapshot, const QString& groupIdSnapshot,
                   quint64 accountGeneration);
    // Reads both counts on a worker and applies them (as the recount after a
    // clean-up does) only to the list they were read for.
    QCoro::Task<> recountOnWorker();

    // --- Group page cache ---
    void beginGroupSwitch(const QString& groupId);
    void trimGroupPageCache(const QString& groupId);
    void preloadGroupPageIfNeeded(const QString& groupId);
    QCoro::Task<> runGroupPreload(QString groupId, quint64 revision, QString userId);
    bool isPreloadCurrent(const QString& groupId, quint64 revision, const QString& userId) const;
    QCoro::Task<> runThumbnailPrewarm(QUuid token, quint64 accountGeneration,
                                      QList<ThumbnailImageCache::Thumbnail> thumbnails,
                                      std::stop_token stop);
    void cancelGroupSwitchLoad();
    void cancelThumbnailLoadingTasks();
    static QList<ThumbnailImageCache::Thumbnail> thumbnailsOf(
        const std::vector<ClipboardItem>& items, size_t limit);

    // --- Full image loading ---
    QCoro::Task<std::optional<QByteArray>> awaitBlobFromRemote(BlobExpectation expectation);

    // Published
    std::vector<ClipboardItem> m_visibleItems;
    std::vector<ClipboardGroup> m_groups;
    QString m_currentGroupId;
    quint64 m_groupSwitchTick = 0;
    quint64 m_moveTick = 0;
    quint64 m_listVersion = 0;
    qint64 m_currentGroupTotalCount = 0;
    bool m_currentGroupTotalCountKnown = true;
    qint64 m_totalFilteredCount = 0;
    quint64 m_filterSwitchTick = 0;
    bool m_suppressListAnimationsForSearchFilter = false;
    std::optional<QString> m_flyingUpItemId;
    QSizeF m_flyingUpOffset;
    ListAnimation m_listAnimation;
    std::optional<HistoryProblem> m_readProblem;
    std::optional<HistoryProblem> m_captureProblem;

    // Stored
    ListFilter m_currentFilter;
    bool m_isExpandingTail = false;
    GroupPageCache m_groupPageCache;
    std::optional<std::stop_source> m_groupSwitchLoadTask;
    SearchLoad m_searchLoad;
    QHash<QUuid, std::stop_source> m_thumbnailPrewarmTasks;
    quint64 m_accountGeneration = 0;
    std::optional<QString> m_editingItemId;
    InFlightDuplicateKeys m_inFlightDuplicateKeys;
    int m_itemChangesInFlight = 0;
    int m_temporaryCleanupsInFlight = 0;
    qint64 m_maximumHistoryCount;
    bool m_ignoresDuplicateEntries;
    TemporaryRetentionLevel m_temporaryRetentionLevel;
    bool m_groupSwitchWrapsAround = false;
    std::shared_ptr<ClipboardPersisting> m_persistence;
    ThumbnailImageCache& m_thumbnailImageCache;
    Clock& m_clock;
    PageLoader m_pageLoader;
    QString m_userId;
    Environment m_environment;
    std::shared_ptr<BlobFetching> m_blobDownloadManager;
    bool m_loginObserverInstalled = false;
    // The one thread that writes moves, text edits and the temporary
    // group's background clean-ups, in the order they were asked for (last:
    // its end waits for the writes it runs).
    QThreadPool m_itemChangeWriter;
};

}  // namespace corvantile

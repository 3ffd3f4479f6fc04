// The history store follows the signed-in account, and loads first pages
// without blocking the main thread.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/AuthStateProviding.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariant>

namespace corvantile {

// Applies whoever is signed in right now before the install guard, so a repeated call still picks
// up a changed account but never adds a second login observer.
void ClipboardHistoryStore::bootstrap(const AuthStateProviding& authService) {
    if (const auto signedIn = authService.signedInUserId()) {
        updateUserId(*signedIn);
    }
    if (m_loginObserverInstalled) {
        return;
    }
    m_loginObserverInstalled = true;
    // Delivered on the store's thread and dropped once the store is gone.
    // A notification without a text user id is not for us.
    NotificationCenter::defaultCenter().observe<UserDidLogin>(
        [this](const UserDidLogin& login) { handleUserDidLogin(login.userId); }, this);
}

// Copies the id into the queued lambda, so the update still has its value after the notification's
// own object is gone.
void ClipboardHistoryStore::handleUserDidLogin(const QString& userId) {
    // A later main-thread turn, not inside the poster's call.
    QMetaObject::invokeMethod(
        this, [this, userId] { updateUserId(userId); }, Qt::QueuedConnection);
}

void ClipboardHistoryStore::updateUserId(const QString& userId) {
    // A repeated login for the same account returns here and leaves loaded pages and UI state
    // untouched.
    if (userId == m_userId) {
        return;
    }
    // Runs before the new id is stored. It cancels pending loads, and any first-page load that
    // finishes later fails isFirstPageCurrent once m_userId changes.
    resetUIStateForAccountSwitch();
    m_userId = userId;
    // An empty id means no account: the store stays reset and empty, and only the list version is
    // bumped.
    if (!userId.isEmpty()) {
        ensureSystemTemporaryGroupIfNeeded();
        loadGroups();
        loadFirstPage();
    }
    bumpListVersion();
}

void ClipboardHistoryStore::resetUIStateForAccountSwitch() {
    // A search of the previous account never applies.
    cancelSearchLoad();
    cancelGroupSwitchLoad();
    cancelThumbnailLoadingTasks();
    ++m_accountGeneration;
    setGroups({});
    setVisibleItems({});
    setTotalFilteredCount(0);
    setCurrentGroupTotalCount(0);
    // An account switch always lands on the system temporary group; the filter below is set to
    // match it.
    setCurrentGroupId(ClipboardGroup::systemTemporaryId());
    m_currentFilter = ListFilter::group(ClipboardGroup::systemTemporaryId());
    m_isExpandingTail = false;
    setSuppressListAnimationsForSearchFilter(false);
    m_editingItemId.reset();
    setFlyingUpItemId(std::nullopt);
    setFlyingUpOffset(QSizeF());
    m_inFlightDuplicateKeys.clear();
    // What the next account's reads and copies meet is its own.
    setReadProblem(std::nullopt);
    setCaptureProblem(std::nullopt);
    resetGroupPageCache();
    bumpGroupSwitchTick();
    bumpFilterSwitchTick();
    bumpListVersion();
}

QCoro::Task<qint64> ClipboardHistoryStore::countForFilterAsync(ListFilter filter, QString userId) {
    // Copied before the await, so the count uses the persistence object held at the call even if
    // the member is reassigned while suspended.
    const auto persistence = m_persistence;
    auto count = filter.isGroup() ? persistence->countItemsAsync(filter.groupId(), userId)
                                  : persistence->searchItemsCountAsync(filter.query(), userId,
                                                                       filter.privateItems());
    co_return co_await std::move(count);
}

QCoro::Task<> ClipboardHistoryStore::loadFirstPageAsync(
    ListFilter filter, QString currentGroupId, QString userId, bool silent,
    std::optional<std::vector<ClipboardItem>> previousItems) {
    // A default-constructed std::stop_token never reports a stop, so this load ends early only on
    // cancellation, store destruction or a stale filter, group or user.
    auto load = loadFirstPageAsync(std::move(filter), std::move(currentGroupId), std::move(userId),
                                   silent, std::move(previousItems), std::stop_token());
    co_await std::move(load);
}

bool ClipboardHistoryStore::isFirstPageCurrent(const ListFilter& filter, const QString& groupId,
                                               const QString& userId) const {
    // All three must match. For example, a load started for user A's group is dropped if the user
    // became B before it finished, even when the group id is the same.
    return m_currentFilter == filter && m_currentGroupId == groupId && m_userId == userId;
}

QCoro::Task<> ClipboardHistoryStore::loadFirstPageAsync(
    ListFilter filter, QString currentGroupId, QString userId, bool silent,
    std::optional<std::vector<ClipboardItem>> previousItems, std::stop_token stop) {
    // Every await may outlive the store, so self is checked after each one before any member is
    // touched.
    QPointer<ClipboardHistoryStore> self(this);
    const auto persistence = m_persistence;
    const auto pageLoader = m_pageLoader;
    m_isExpandingTail = false;

    std::vector<ClipboardItem> page;
    std::optional<HistoryProblem> failure;
    try {
        auto load = pageLoader(persistence, filter, userId, 0, pageSize);
        page = co_await std::move(load);
    } catch (const PageLoadCancelled&) {
        co_return;
    } catch (const std::exception& error) {
        // A failure from a stale or stopped load is not logged or shown, so it cannot overwrite
        // the state of a newer load.
        if (!self || stop.stop_requested() || !isFirstPageCurrent(filter, currentGroupId, userId)) {
            co_return;
        }
        logFailure(QStringLiteral("loadFirstPageAsync"), error);
        failure = HistoryProblem::of(error);
    }
    if (failure) {
        // Counts how many items the file holds so the unreadable state can report it; the checks
        // after this are repeated because the await may span a switch.
        auto counting = countHeldInFileAsync(persistence, currentGroupId, userId);
        const std::optional<qint64> heldInFile = co_await std::move(counting);
        if (!self || stop.stop_requested() || !isFirstPageCurrent(filter, currentGroupId, userId)) {
            co_return;
        }
        showUnreadable(*failure, heldInFile);
        if (!silent) {
            bumpListVersion();
        }
        co_return;
    }
    if (!self || stop.stop_requested()) {
        co_return;
    }

    auto predecode = predecodeFirstFrameThumbnails(page);
    co_await std::move(predecode);
    if (!self || stop.stop_requested()) {
        co_return;
    }

    // The counts never fail the load: the page's own length stands in.
    qint64 total = qint64(page.size());
    // If counting fails, total keeps the page length. For example, a 20-item page with a failed
    // count reports 20.
    try {
        auto count = countForFilterAsync(filter, userId);
        total = co_await std::move(count);
    } catch (const std::exception&) {
    }
    if (!self) {
        co_return;
    }
    qint64 groupTotal = total;
    // When the filter is the current group, its count is reused. Otherwise the group is counted on
    // its own: a search with 3 hits inside a 40-item group gives total 3 and groupTotal 40.
    if (!(filter.isGroup() && filter.groupId() == currentGroupId)) {
        groupTotal = qint64(page.size());
        try {
            auto count = persistence->countItemsAsync(currentGroupId, userId);
            groupTotal = co_await std::move(count);
        } catch (const std::exception&) {
        }
    }
    if (!self || stop.stop_requested()) {
        co_return;
    }

    // This is the last check before state changes, after every await has finished.
    if (!isFirstPageCurrent(filter, currentGroupId, userId)) {
        co_return;
    }
    applyFirstPage(filter, currentGroupId, silent, previousItems, std::move(page), total,
                   groupTotal);
}

void ClipboardHistoryStore::applyFirstPage(
    const ListFilter& filter, const QString& groupId, bool silent,
    const std::optional<std::vector<ClipboardItem>>& previousItems, std::vector<ClipboardItem> page,
    qint64 total, qint64 groupTotal) {
    const QStringList pageIds = idsOf(page);
    setReadProblem(std::nullopt);
    // A silent reload that found the same cards leaves the strip alone.
    if (!silent || pageIds != idsOf(m_visibleItems)) {
        setVisibleItems(page);
    }
    if (total != m_totalFilteredCount) {
        setTotalFilteredCount(total);
    }
    if (groupTotal != m_currentGroupTotalCount) {
        setCurrentGroupTotalCount(groupTotal);
    }
    // Only a page of the current group's own listing is cached; search results are never stored as
    // a group page.
    if (filter.isGroup() && filter.groupId() == groupId) {
        cacheGroupPage(groupId, std::move(page), total);
        preloadAdjacentGroups(groupId);
    }
    if (!silent) {
        const QStringList previousIds = previousItems ? idsOf(*previousItems) : QStringList();
        // Compares against the caller's snapshot, not m_visibleItems. If the previous ids were [a,
        // b] and the page is [a, b], no bump happens even when not silent.
        if (previousIds != pageIds) {
            bumpListVersion();
        }
    }
}

}  // namespace corvantile

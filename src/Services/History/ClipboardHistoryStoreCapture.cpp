// How a new item enters the history: a captured copy, or a text confirmed in
// the editor. The database work runs on a worker; the result is applied on
// the main thread unless the account changed meanwhile.
#include "Services/History/ClipboardHistoryStore.h"

#include "Models/DeviceInfo.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace corvantile {

namespace {
bool hasTitle(const ClipboardItem& item) {
    return item.sourceFileName && !item.sourceFileName->isEmpty();
}
}  // namespace

QCoro::Task<> ClipboardHistoryStore::addInternal(ClipboardItem item) {
    // Everything the worker needs, by value; later preference changes do
    // not reach an add in flight.
    AddSnapshot snapshot{item,
                         m_userId,
                         m_ignoresDuplicateEntries,
                         item.duplicateKey,
                         m_editingItemId,
                         ClipboardGroup::systemTemporaryId(),
                         m_maximumHistoryCount,
                         m_temporaryRetentionLevel,
                         m_accountGeneration,
                         m_currentFilter,
                         m_currentGroupId,
                         m_persistence,
                         clock()};
    // Nobody signed in.
    if (snapshot.userId.isEmpty()) {
        co_return;
    }
    // An item of another account.
    if (!item.userId.isEmpty() && item.userId != snapshot.userId) {
        SystemLog::log(
            QStringLiteral("ClipboardHistoryStore.addInternal: dropped cross-user item id=%1 "
                           "item.userId=%2 store.userId=%3")
                .arg(item.id, item.userId, snapshot.userId));
        co_return;
    }
    // The same copy is already being stored.
    const bool tracksKey = snapshot.ignoresDuplicateEntries && !snapshot.duplicateKey.isEmpty();
    if (tracksKey) {
        if (m_inFlightDuplicateKeys.contains(snapshot.duplicateKey)) {
            co_return;
        }
        m_inFlightDuplicateKeys.insert(snapshot.duplicateKey);
    }
    // The worker.
    QPointer<ClipboardHistoryStore> self(this);
    auto work = QtConcurrent::run(&ClipboardHistoryStore::performAdd, snapshot);
    const AddOutcome outcome = co_await work;
    // Back on the main thread.
    bool recount = false;
    if (self && outcome.item) {
        recount = finishAdd(*outcome.item, outcome.removedExistingId, snapshot.filterSnapshot,
                            snapshot.groupIdSnapshot, snapshot.accountGeneration);
    }
    // Release the key, after finishAdd and on every drop path. An account
    // switch emptied the set: a key there now belongs to the new account.
    if (tracksKey && self && m_accountGeneration == snapshot.accountGeneration) {
        m_inFlightDuplicateKeys.remove(snapshot.duplicateKey);
    }
    if (recount && self) {
        auto refresh = recountOnWorker();
        co_await std::move(refresh);
    }
}

// --- Worker side: touches no field of the store --------------------------------------

ClipboardHistoryStore::AddOutcome ClipboardHistoryStore::performAdd(const AddSnapshot& snapshot) {
    const ClipboardItem& item = snapshot.item;
    // A failed look-up counts as no duplicate.
    std::optional<ClipboardItem> duplicate;
    if (snapshot.ignoresDuplicateEntries) {
        try {
            duplicate = snapshot.persistence->findDuplicate(snapshot.duplicateKey, item.groupId,
                                                            snapshot.userId);
        } catch (const std::exception&) {
            duplicate.reset();
        }
    }
    // Decide; the first matching case wins.
    if (!duplicate) {
        return storeNewItem(snapshot, std::nullopt);
    }
    if (snapshot.editingItemId && duplicate->id == *snapshot.editingItemId) {
        return storeNewItem(snapshot, std::nullopt);
    }
    if (item.groupId == snapshot.temporaryGroupId) {
        return promoteDuplicate(snapshot, *duplicate);
    }
    if (!hasTitle(*duplicate) && duplicate->visibilityType == VisibilityType::public_) {
        try {
            snapshot.persistence->softDeleteItem(duplicate->id, duplicate->userId);
        } catch (const std::exception&) {
            // The new item is stored all the same; the old one stays beside it.
        }
        return storeNewItem(snapshot, duplicate->id);
    }
    // A titled or protected duplicate keeps its place; the new copy is dropped.
    return {};
}

ClipboardHistoryStore::AddOutcome ClipboardHistoryStore::storeNewItem(
    const AddSnapshot& snapshot, std::optional<QString> removedExistingId) {
    // Store under the signed-in user.
    ClipboardItem stored = snapshot.item;
    stored.userId = snapshot.userId;
    try {
        snapshot.persistence->insertItem(stored);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("insertItem"), error);
        return {};
    }
    // Whatever group the item went to.
    applyTemporaryGroupLimits(snapshot);
    return {std::move(stored), std::move(removedExistingId)};
}

void ClipboardHistoryStore::applyTemporaryGroupLimits(const AddSnapshot& snapshot) {
    const auto now = QDateTime::fromMSecsSinceEpoch(snapshot.clock.nowMs());
    if (const auto threshold = snapshot.temporaryRetentionLevel.thresholdMillis(now)) {
        try {
            snapshot.persistence->deleteItemsOlderThan(snapshot.temporaryGroupId, snapshot.userId,
                                                       *threshold);
        } catch (const std::exception&) {
            // Applied again at the next add or at launch.
        }
    }
    try {
        snapshot.persistence->enforceLimit(snapshot.temporaryGroupId, snapshot.userId,
                                           snapshot.maximumHistoryCount);
    } catch (const std::exception&) {
        // Applied again at the next add or at launch.
    }
}

ClipboardHistoryStore::AddOutcome ClipboardHistoryStore::promoteDuplicate(
    const AddSnapshot& snapshot, const ClipboardItem& duplicate) {
    // The existing card becomes the first of the temporary group and is
    // pushed by the next sync.
    const qint64 now = snapshot.clock.nowMs();
    const QString deviceOS = DeviceInfo::deviceOS();
    const QString deviceId = DeviceInfo::deviceId();
    try {
        snapshot.persistence->promoteItemAsLatest(duplicate.id, snapshot.userId,
                                                  snapshot.item.createdAt, now, deviceOS, deviceId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("promoteItemAsLatest"), error);
        return {};
    }
    // The store posts nothing for a promotion; the scheduler must still hear of it.
    NotificationCenter::defaultCenter().post(LocalClipboardDidChange{});
    ClipboardItem promoted = duplicate;
    promoted.createdAt = snapshot.item.createdAt;
    promoted.lastModifiedAt = now;
    promoted.lastModifiedDeviceOS = deviceOS;
    promoted.lastModifiedDeviceId = deviceId;
    promoted.dirty = 1;
    promoted.sortOrder = 0;
    return {std::move(promoted), duplicate.id};
}

// --- Main thread ---------------------------------------------------------------------

void ClipboardHistoryStore::updateCachesAfterAdd(const ClipboardItem& item,
                                                 const std::optional<QString>& removedExistingId,
                                                 const QString& groupIdSnapshot) {
    const QString& temporaryGroupId = ClipboardGroup::systemTemporaryId();
    const auto itemIfIn = [&](const QString& groupId) {
        return item.groupId == groupId ? std::optional<ClipboardItem>(item) : std::nullopt;
    };
    applyIncrementalCacheUpdate(groupIdSnapshot, itemIfIn(groupIdSnapshot), removedExistingId);
    if (groupIdSnapshot != temporaryGroupId) {
        applyIncrementalCacheUpdate(temporaryGroupId, itemIfIn(temporaryGroupId),
                                    removedExistingId);
    }
    if (item.groupId != groupIdSnapshot && item.groupId != temporaryGroupId) {
        applyIncrementalCacheUpdate(item.groupId, item, removedExistingId);
    }
}

bool ClipboardHistoryStore::finishAdd(const ClipboardItem& item,
                                      const std::optional<QString>& removedExistingId,
                                      const ListFilter& filterSnapshot,
                                      const QString& groupIdSnapshot, quint64 accountGeneration) {
    // Begun under another account.
    if (m_accountGeneration != accountGeneration || item.userId != m_userId) {
        return false;
    }
    // Cached pages.
    updateCachesAfterAdd(item, removedExistingId, groupIdSnapshot);
    // The old card leaves whatever list is shown.
    if (removedExistingId && removeVisibleItem(*removedExistingId) &&
        m_currentGroupTotalCount >= 1) {
        setCurrentGroupTotalCount(m_currentGroupTotalCount - 1);
    }
    // The list moved on to another group or filter.
    if (m_currentGroupId != groupIdSnapshot || m_currentFilter != filterSnapshot) {
        return false;
    }
    const bool inSnapshotGroup = item.groupId == groupIdSnapshot;
    if (m_currentFilter.isGroup() && m_currentFilter.groupId() == groupIdSnapshot) {
        // The usual case: the new card goes first.
        if (inSnapshotGroup) {
            m_visibleItems.insert(m_visibleItems.begin(), item);
            emit visibleItemsChanged();
            setTotalFilteredCount(m_totalFilteredCount + 1);
            setCurrentGroupTotalCount(m_currentGroupTotalCount + 1);
            bumpListVersion();
        }
    } else if (inSnapshotGroup) {
        // Search results are not extended with the new item.
        setCurrentGroupTotalCount(m_currentGroupTotalCount + 1);
        if (filterSnapshot.isGroup()) {
            setTotalFilteredCount(m_totalFilteredCount + 1);
        }
    }
    // The limits may have trimmed the group: the caller recounts.
    return true;
}

// The recount after an add, and after a clean-up under a search, reads its
// counts on a worker: counting a search opens every item of the user, longer
// than a capture or a scroll may hold the main thread. The counts are applied
// only to the list they were read for; when the list changed meanwhile, the
// change that moved it recounts in turn.
QCoro::Task<> ClipboardHistoryStore::recountOnWorker() {
    QPointer<ClipboardHistoryStore> self(this);
    const quint64 generation = m_accountGeneration;
    const QString userId = m_userId;
    const ListFilter filter = m_currentFilter;
    const QString groupId = m_currentGroupId;
    const size_t loaded = m_visibleItems.size();
    const auto persistence = m_persistence;
    const auto isCurrent = [&] {
        return m_accountGeneration == generation && m_userId == userId &&
               m_currentFilter == filter && m_currentGroupId == groupId &&
               m_visibleItems.size() == loaded;
    };
    qint64 filteredCount = 0;
    qint64 groupCount = 0;
    try {
        auto countFiltered = countForFilterAsync(filter, userId);
        filteredCount = co_await std::move(countFiltered);
        groupCount = filteredCount;
        if (filter != ListFilter::group(groupId)) {
            auto countGroup = persistence->countItemsAsync(groupId, userId);
            groupCount = co_await std::move(countGroup);
        }
    } catch (const std::exception& error) {
        if (self && isCurrent()) {
            logFailure(QStringLiteral("refreshCountsAfterCleanup"), error);
        }
        co_return;
    }
    if (self && isCurrent()) {
        applyRecount(filteredCount, groupCount);
    }
}

}  // namespace corvantile

// How a new item enters the history: a captured copy, or a text confirmed in
// the editor. The database work runs on a worker (CaptureAdd); the result is
// applied on the main thread unless the account changed meanwhile.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Services/History/CaptureAdd.h"

#include <QPointer>

namespace corvantile {

QCoro::Task<> ClipboardHistoryStore::addInternal(ClipboardItem item) {
    // Everything the worker needs, by value; later preference changes do
    // not reach an add in flight.
    const CaptureAdd::Request request{item,
                                      m_userId,
                                      m_ignoresDuplicateEntries,
                                      item.duplicateKey,
                                      m_editingItemId,
                                      ClipboardGroup::systemTemporaryId(),
                                      m_maximumHistoryCount,
                                      m_temporaryRetentionLevel,
                                      m_persistence,
                                      clock().nowMs()};
    // The list the add was made for.
    const quint64 accountGeneration = m_accountGeneration;
    const ListFilter filterSnapshot = m_currentFilter;
    const QString groupIdSnapshot = m_currentGroupId;
    // Nobody signed in.
    if (request.userId.isEmpty()) {
        co_return;
    }
    // An item of another account.
    if (!item.userId.isEmpty() && item.userId != request.userId) {
        SystemLog::log(
            QStringLiteral("ClipboardHistoryStore.addInternal: dropped cross-user item id=%1 "
                           "item.userId=%2 store.userId=%3")
                .arg(item.id, item.userId, request.userId));
        co_return;
    }
    // The same copy is already being stored.
    std::optional<InFlightDuplicateKeys::Claim> claim;
    if (request.ignoresDuplicateEntries && !request.duplicateKey.isEmpty()) {
        claim = m_inFlightDuplicateKeys.claim(request.duplicateKey);
        if (!claim) {
            co_return;
        }
    }
    QPointer<ClipboardHistoryStore> self(this);
    auto perform = [request] { return CaptureAdd::perform(request); };
    auto work = runOnWorker<CaptureAdd::Outcome>(std::move(perform));
    const CaptureAdd::Outcome outcome = co_await std::move(work);
    // Back on the main thread. The user hears once per run of copies that
    // could not be written: the first one sets the problem, the next copy
    // that is written clears it.
    if (self && m_accountGeneration == accountGeneration) {
        if (outcome.failure) {
            // The same cause again is the same run, however its words differ.
            if (!m_captureProblem || m_captureProblem->cause() != outcome.failure->cause())
                setCaptureProblem(outcome.failure);
        } else if (outcome.item) {
            setCaptureProblem(std::nullopt);
        }
    }
    bool recount = false;
    if (self && outcome.item) {
        recount = finishAdd(*outcome.item, outcome.removedExistingId, filterSnapshot,
                            groupIdSnapshot, accountGeneration);
    }
    // Release the key, after finishAdd and on every drop path. An account
    // switch freed every key: a key held now belongs to the new account.
    if (claim && self) {
        m_inFlightDuplicateKeys.release(*claim);
    }
    if (recount && self) {
        auto refresh = recountOnWorker();
        co_await std::move(refresh);
    }
}

// --- Main thread ---------------------------------------------------------------------

bool ClipboardHistoryStore::finishAdd(const ClipboardItem& item,
                                      const std::optional<QString>& removedExistingId,
                                      const ListFilter& filterSnapshot,
                                      const QString& groupIdSnapshot, quint64 accountGeneration) {
    // Begun under another account.
    if (m_accountGeneration != accountGeneration || item.userId != m_userId) {
        return false;
    }
    m_groupPageCache.applyAdd(item, removedExistingId, groupIdSnapshot,
                              ClipboardGroup::systemTemporaryId());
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

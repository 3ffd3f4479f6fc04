// The user's changes to single items: moving to another group, bringing to
// the front, deleting, editing, reordering by drag, emptying the temporary
// group and applying its limits. Each writes the local store first and then
// brings the list, the counts, the page cache and the animation counters in
// line.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Services/History/HistoryStoreFailure.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace corvantile {

namespace {

// The card stays drawn flying up this long before the item leaves the list.
constexpr qint64 moveDelayMs = 350;
constexpr int moveAnimationMs = 450;
constexpr int deleteAnimationMs = 250;

using Items = std::vector<ClipboardItem>;

std::optional<size_t> indexOfItem(const Items& items, const QString& id) {
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const ClipboardItem& item) { return item.id == id; });
    if (found == items.end()) {
        return std::nullopt;
    }
    return size_t(found - items.begin());
}

// The keys as a bracketed list of quoted texts, sorted so the line is stable.
QString printedKeys(QStringList keys) {
    keys.sort();
    for (auto& key : keys) {
        key = QLatin1Char('"') + key + QLatin1Char('"');
    }
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString printedOptional(const std::optional<qint64>& value) {
    return value ? QStringLiteral("Optional(%1)").arg(*value) : QStringLiteral("nil");
}

// The loaded entries of a dragged group are numbered base, base + 1, …:
// below every item of the group that is not loaded, so that after the next
// load the dragged cards still come first and the rest keep their order
// behind them. Numbering them 0 … n-1 alone would interleave them with
// unloaded items of small sort orders (every capture starts at 0). The
// smallest sort order of the unloaded items is that of the first unloaded
// item in the group's page order (sort order first). Without unloaded items,
// or when they all sort at n or later, the base is 0. Throws the
// persistence's errors.
qint64 commitOrderBase(ClipboardPersisting& persistence, const Items& loadedItems,
                       const QString& groupId, const QString& userId, qint64 pageSize) {
    QSet<QString> loadedIds;
    loadedIds.reserve(qsizetype(loadedItems.size()));
    for (const auto& item : loadedItems) {
        loadedIds.insert(item.id);
    }
    const auto loaded = qint64(loadedItems.size());
    for (qint64 offset = 0;; offset += pageSize) {
        const auto page = persistence.fetchItems(groupId, userId, offset, pageSize);
        for (const auto& item : page) {
            if (!loadedIds.contains(item.id)) {
                return item.sortOrder >= loaded ? 0 : item.sortOrder - loaded;
            }
        }
        if (qint64(page.size()) < pageSize) {
            return 0;
        }
    }
}

}  // namespace

// --- Moving to another group -------------------------------------------------------

void ClipboardHistoryStore::moveItem(const QString& id, const QString& toGroupId,
                                     QSizeF animationDelta) {
    // The card flies up while the delay runs.
    setFlyingUpOffset(animationDelta);
    setFlyingUpItemId(id);
    // A move started before an account switch must not write into the new
    // account.
    const quint64 generation = m_accountGeneration;
    const QString userId = m_userId;
    // Never called once the store is gone (`this` is the context).
    clock().singleShot(moveDelayMs, this, [this, id, toGroupId, generation, userId] {
        if (m_accountGeneration != generation || m_userId != userId) {
            setFlyingUpItemId(std::nullopt);
            return;
        }
        writeMove(id, toGroupId, generation, userId);
    });
}

// The card keeps flying until the write is done or abandoned.
QCoro::Task<> ClipboardHistoryStore::writeMove(QString id, QString toGroupId,
                                               quint64 accountGeneration, QString userId) {
    QPointer<ClipboardHistoryStore> self(this);
    const ItemChangeInFlight inFlight(*this);
    auto work = [persistence = m_persistence, id, toGroupId, userId,
                 stamp = itemChangeStamp(nowMs())] {
        return persistence->moveItemToGroup(id, toGroupId, userId, stamp);
    };
    std::optional<QString> fromGroupId;
    bool failed = false;
    try {
        auto writing = runOnWorker<std::optional<QString>>(m_itemChangeWriter, std::move(work));
        fromGroupId = co_await std::move(writing);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("moveItem"), error);
        failed = true;
    }
    if (!self) {
        co_return;
    }
    // Written into the account it was asked in; the list of another one
    // stays as it is.
    if (failed || !fromGroupId || m_accountGeneration != accountGeneration || m_userId != userId) {
        setFlyingUpItemId(std::nullopt);
        co_return;
    }
    // Both groups' cached pages are wrong now.
    invalidateGroupPageCacheEntry(*fromGroupId);
    invalidateGroupPageCacheEntry(toGroupId);
    {
        ListAnimationScope animation(*this, ListAnimation::easeInOut(moveAnimationMs));
        if (removeVisibleItem(id)) {
            lowerListCounts();
        }
        bumpListVersion();
        bumpMoveTick();
    }
    // Settled one main-thread turn later, once the views removed the card.
    QMetaObject::invokeMethod(
        this, [this] { setFlyingUpItemId(std::nullopt); }, Qt::QueuedConnection);
}

// --- Bringing to the front -----------------------------------------------------------

void ClipboardHistoryStore::moveItemToFront(const QString& id) {
    writeMoveToFront(id);
}

QCoro::Task<> ClipboardHistoryStore::writeMoveToFront(QString id) {
    QPointer<ClipboardHistoryStore> self(this);
    const ItemChangeInFlight inFlight(*this);
    const quint64 generation = m_accountGeneration;
    const QString userId = m_userId;
    // The caller's animation (the card menu asks for one) applies when the
    // list changes.
    const ListAnimation animation = m_listAnimation;
    auto work = [persistence = m_persistence, id, userId, stamp = itemChangeStamp(nowMs())] {
        return persistence->moveItemToFront(id, userId, stamp);
    };
    std::optional<ItemFrontMove> moved;
    bool failed = false;
    try {
        auto writing =
            runOnWorker<std::optional<ItemFrontMove>>(m_itemChangeWriter, std::move(work));
        moved = co_await std::move(writing);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("moveItemToFront"), error);
        failed = true;
    }
    if (failed) {
        co_return;
    }
    if (!moved) {
        SystemLog::log(
            QStringLiteral("ClipboardHistoryStore: moveItemToFront — item not found id=") + id);
        co_return;
    }
    if (!self || m_accountGeneration != generation || m_userId != userId) {
        co_return;
    }
    invalidateGroupPageCacheEntry(moved->groupId);
    // The loaded entry moves as it was loaded.
    const auto index = indexOfItem(m_visibleItems, id);
    if (!index || *index == 0) {
        co_return;
    }
    ListAnimationScope scope(*this, animation);
    ClipboardItem entry = m_visibleItems[*index];
    m_visibleItems.erase(m_visibleItems.begin() + qsizetype(*index));
    m_visibleItems.insert(m_visibleItems.begin(), std::move(entry));
    emit visibleItemsChanged();
    bumpListVersion();
}

// --- Deleting --------------------------------------------------------------------------

void ClipboardHistoryStore::deleteItem(const QString& id) {
    // The group of the shown entry, else of the stored row. The row
    //    (with its full image) is read only for an item that is not shown; a
    //    failed read means no group.
    std::optional<QString> groupId;
    if (const auto shown = indexOfItem(m_visibleItems, id)) {
        groupId = m_visibleItems[*shown].groupId;
    } else {
        try {
            if (const auto stored = m_persistence->fetchItem(id, m_userId)) {
                groupId = stored->groupId;
            }
        } catch (const std::exception&) {
            // No group to invalidate.
        }
    }
    try {
        m_persistence->softDeleteItem(id, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("deleteItem"), error);
        return;
    }
    if (groupId) {
        invalidateGroupPageCacheEntry(*groupId);
    }
    // The counts fall also when the card was not loaded.
    {
        ListAnimationScope animation(*this, ListAnimation::easeInOut(deleteAnimationMs));
        removeVisibleItem(id);
        lowerListCounts();
    }
    // Also makes decodes of this thumbnail that are in flight discard it.
    m_thumbnailImageCache.dropThumbnail(id);
    bumpListVersion();
}

// --- Editing and reading back ------------------------------------------------------------

void ClipboardHistoryStore::update(const ClipboardItem& item) {
    if (m_userId.isEmpty() || item.userId != m_userId) {
        SystemLog::log(QStringLiteral("ClipboardHistoryStore: rejected cross-user update id=%1 "
                                      "item.userId=%2 store.userId=%3")
                           .arg(item.id, item.userId, m_userId));
        return;
    }
    ClipboardItem stamped = item;
    applyItemChangeStamp(stamped, nowMs());
    try {
        m_persistence->updateItem(stamped, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("updateItem"), error);
        return;
    }
    if (!showUpdatedItem(std::move(stamped))) {
        loadFirstPage();
    }
}

bool ClipboardHistoryStore::showUpdatedItem(ClipboardItem item) {
    invalidateGroupPageCacheEntry(item.groupId);
    if (const auto shown = indexOfItem(m_visibleItems, item.id)) {
        m_visibleItems[*shown] = std::move(item);
        emit visibleItemsChanged();
        bumpListVersion();
        return true;
    }
    SystemLog::log(QStringLiteral("ClipboardHistoryStore: update hit DB but item not in "
                                  "visibleItems (id=%1); reloading")
                       .arg(item.id));
    return false;
}

QCoro::Task<> ClipboardHistoryStore::reloadFirstPageAfterEdit() {
    // A search is read on a worker anyway.
    if (m_currentFilter.isSearch()) {
        startSearchLoad();
        co_return;
    }
    QPointer<ClipboardHistoryStore> self(this);
    // The edit is not over until its reload is shown.
    const ItemChangeInFlight inFlight(*this);
    const quint64 generation = m_accountGeneration;
    const quint64 listVersion = m_listVersion;
    const ListFilter filter = m_currentFilter;
    const QString groupId = m_currentGroupId;
    const QString userId = m_userId;
    const auto persistence = m_persistence;
    const auto pageLoader = m_pageLoader;
    // The page applies only to the list it was read for: a newer change of
    // that list (a switch, an add, a delete, an account switch) wins.
    const auto isCurrent = [&] {
        return m_accountGeneration == generation && m_userId == userId &&
               m_currentFilter == filter && m_currentGroupId == groupId &&
               m_listVersion == listVersion;
    };
    std::vector<ClipboardItem> page;
    qint64 total = 0;
    qint64 groupTotal = 0;
    std::optional<HistoryProblem> failure;
    try {
        auto load = pageLoader(persistence, filter, userId, 0, pageSize);
        page = co_await std::move(load);
        auto counting = persistence->countItemsAsync(filter.groupId(), userId);
        total = co_await std::move(counting);
        groupTotal = total;
        if (filter.groupId() != groupId) {
            auto countingGroup = persistence->countItemsAsync(groupId, userId);
            groupTotal = co_await std::move(countingGroup);
        }
    } catch (const PageLoadCancelled&) {
        co_return;
    } catch (const std::exception& error) {
        failure = HistoryProblem::of(error);
    }
    std::optional<qint64> heldInFile;
    if (failure) {
        auto counting = countHeldInFileAsync(persistence, groupId, userId);
        heldInFile = co_await std::move(counting);
    }
    if (!self || !isCurrent()) {
        co_return;
    }
    // The same end state as the synchronous reload.
    if (failure) {
        SystemLog::log(QStringLiteral("ClipboardHistoryStore: loadFirstPage failed — ") +
                       failure->detail());
        showUnreadable(*failure, heldInFile);
        bumpListVersion();
        co_return;
    }
    setReadProblem(std::nullopt);
    SystemLog::log(
        QStringLiteral(
            "ClipboardHistoryStore: loadFirstPage fetched %1 items for group %2, userId=%3")
            .arg(page.size())
            .arg(m_currentGroupId, m_userId));
    setVisibleItems(page);
    SystemLog::log(
        QStringLiteral("ClipboardHistoryStore: loadFirstPage totalFilteredCount = %1").arg(total));
    setTotalFilteredCount(total);
    setCurrentGroupTotalCount(groupTotal);
    if (filter.groupId() == groupId) {
        cacheGroupPage(groupId, std::move(page), total);
        preloadAdjacentGroups(groupId);
    }
    bumpListVersion();
}

struct ClipboardHistoryStore::TextEditOutcome {
    enum class Kind { missing, written, notWritten };
    Kind kind = Kind::missing;
    // The stamped version, as the list shows it.
    ClipboardItem item;
    // Why it was not written: the log line.
    QString failure;
};

QCoro::Task<bool> ClipboardHistoryStore::editItemText(
    QString id, std::function<ClipboardItem(const ClipboardItem&)> edit) {
    QPointer<ClipboardHistoryStore> self(this);
    const ItemChangeInFlight inFlight(*this);
    const quint64 generation = m_accountGeneration;
    const QString userId = m_userId;
    // Touches nothing of the store: the persistence and values only.
    auto work = [persistence = m_persistence, id, userId, edit = std::move(edit),
                 stamp = itemChangeStamp(nowMs())] {
        using Kind = TextEditOutcome::Kind;
        TextEditOutcome outcome;
        std::optional<ClipboardItem> current;
        try {
            current = persistence->fetchListItem(id, userId);
            // A text has no image file: read whole, it keeps its rich text
            // on the card, which a copy uses. An image is read whole only
            // when stored without its key (the key is made from the image).
            if (current &&
                (current->contentType != ContentType::image || current->duplicateKey.isEmpty())) {
                current = persistence->fetchItem(id, userId);
            }
        } catch (const std::exception& error) {
            outcome.failure =
                QStringLiteral("ClipboardHistoryStore: fetchItem failed — ") + describeError(error);
            return outcome;
        }
        if (!current || current->isDeleted != 0) {
            return outcome;
        }
        outcome.kind = Kind::notWritten;
        if (userId.isEmpty() || current->userId != userId) {
            outcome.failure = QStringLiteral(
                                  "ClipboardHistoryStore: rejected cross-user update "
                                  "id=%1 item.userId=%2 store.userId=%3")
                                  .arg(current->id, current->userId, userId);
            return outcome;
        }
        ClipboardItem edited;
        try {
            edited = edit(*current);
            edited.lastModifiedAt = stamp.lastModifiedAt;
            edited.lastModifiedDeviceOS = stamp.deviceOS;
            edited.lastModifiedDeviceId = stamp.deviceId;
            edited.dirty = 1;
            if (!persistence->updateItemText(edited, userId)) {
                // Deleted since it was read.
                outcome.kind = Kind::missing;
                return outcome;
            }
        } catch (const std::exception& error) {
            outcome.failure = QStringLiteral("ClipboardHistoryStore: updateItem failed — ") +
                              describeError(error);
            return outcome;
        }
        // The list carries no full image.
        edited.imageData.reset();
        outcome.kind = Kind::written;
        outcome.item = std::move(edited);
        return outcome;
    };
    auto writing = runOnWorker<TextEditOutcome>(m_itemChangeWriter, std::move(work));
    TextEditOutcome outcome = co_await std::move(writing);
    if (!outcome.failure.isEmpty()) {
        SystemLog::log(outcome.failure);
    }
    if (outcome.kind == TextEditOutcome::Kind::missing) {
        co_return false;
    }
    if (outcome.kind == TextEditOutcome::Kind::written && self &&
        m_accountGeneration == generation && m_userId == userId &&
        !showUpdatedItem(std::move(outcome.item))) {
        // Discarded: it holds the store only through a guarded pointer.
        auto reload = reloadFirstPageAfterEdit();
        Q_UNUSED(reload);
    }
    co_return true;
}

std::optional<ClipboardItem> ClipboardHistoryStore::fetchItem(const QString& id) {
    try {
        return m_persistence->fetchItem(id, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("fetchItem"), error);
        return std::nullopt;
    }
}

// --- Emptying the temporary group ----------------------------------------------------------

void ClipboardHistoryStore::clearTemporaryGroup() {
    const QString& temporaryGroupId = ClipboardGroup::systemTemporaryId();
    SystemLog::log(QStringLiteral("ClipboardHistoryStore: clearTemporaryGroup called, userId=%1, "
                                  "currentGroupId=%2")
                       .arg(m_userId, m_currentGroupId));
    qint64 deleted = 0;
    try {
        deleted = m_persistence->softDeleteAllItemsInGroup(temporaryGroupId, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("clearTemporaryGroup"), error);
        return;
    }
    SystemLog::log(
        QStringLiteral("ClipboardHistoryStore: clearTemporaryGroup deleted %1 items").arg(deleted));
    invalidateGroupPageCacheEntry(temporaryGroupId);
    SystemLog::log(QStringLiteral("ClipboardHistoryStore: after invalidate, cache.keys = ") +
                   printedKeys(m_groupPageCache.entries().keys()));
    // Another tab keeps its list; its counts are not the temporary group's.
    if (m_currentGroupId != temporaryGroupId) {
        SystemLog::log(QStringLiteral("ClipboardHistoryStore: skipped reload, currentGroupId=") +
                       m_currentGroupId);
        return;
    }
    // The reload sets the counts.
    loadFirstPage();
    SystemLog::log(
        QStringLiteral("ClipboardHistoryStore: after loadFirstPage, visibleItems.count=%1")
            .arg(m_visibleItems.size()));
    const auto& cache = m_groupPageCache.entries();
    const auto cached = cache.constFind(temporaryGroupId);
    const std::optional<qint64> cachedTotal =
        cached != cache.constEnd() ? std::optional(cached->totalCount) : std::nullopt;
    SystemLog::log(
        QStringLiteral("ClipboardHistoryStore: after loadFirstPage, cache for systemTemporary = ") +
        printedOptional(cachedTotal));
}

// --- Reordering by drag ----------------------------------------------------------------------

void ClipboardHistoryStore::swapVisibleItems(const QString& fromId, const QString& toId) {
    if (fromId == toId) {
        return;
    }
    // Both indexes before anything moves.
    const auto source = indexOfItem(m_visibleItems, fromId);
    const auto target = indexOfItem(m_visibleItems, toId);
    if (!source || !target) {
        return;
    }
    // Into the shortened list: towards the end the card lands after the
    // one under the pointer, towards the start before it.
    ClipboardItem dragged = m_visibleItems[*source];
    m_visibleItems.erase(m_visibleItems.begin() + qsizetype(*source));
    m_visibleItems.insert(m_visibleItems.begin() + qsizetype(*target), std::move(dragged));
    emit visibleItemsChanged();
    bumpListVersion();
}

void ClipboardHistoryStore::commitVisibleItemOrder() {
    // One time for every stamp.
    const qint64 now = nowMs();
    try {
        const qint64 base =
            commitOrderBase(*m_persistence, m_visibleItems, m_currentGroupId, m_userId, pageSize);
        // Only rows whose order changes are written (and pushed).
        for (size_t i = 0; i < m_visibleItems.size(); ++i) {
            const ClipboardItem& entry = m_visibleItems[i];
            const qint64 sortOrder = base + qint64(i);
            if (entry.userId != m_userId || entry.sortOrder == sortOrder) {
                continue;
            }
            ClipboardItem written = entry;
            written.sortOrder = sortOrder;
            applyItemChangeStamp(written, now);
            m_persistence->updateItem(written, m_userId);
            m_visibleItems[i] = std::move(written);
            emit visibleItemsChanged();
        }
    } catch (const std::exception& error) {
        // What was written stays written; the cached page is left as it is.
        logFailure(QStringLiteral("commitVisibleItemOrder"), error);
        return;
    }
    // The list already shows this order since the drag.
    invalidateGroupPageCacheEntry(m_currentGroupId);
}

// --- Limits of the temporary group ---------------------------------------------------------------

namespace {

// The temporary group's age limit (nothing for none: "forever"), then its
// count limit, on the calling thread. Each failure is logged as the
// operation's own and does not hold back the other step.
void applyTemporaryLimits(ClipboardPersisting& persistence, const QString& userId,
                          std::optional<qint64> cutOff, qint64 maximumCount) {
    const QString& groupId = ClipboardGroup::systemTemporaryId();
    if (cutOff) {
        try {
            persistence.deleteItemsOlderThan(groupId, userId, *cutOff);
        } catch (const std::exception& error) {
            HistoryStoreFailure::log(QStringLiteral("enforceTemporaryRetention"), error);
        }
    }
    try {
        persistence.enforceLimit(groupId, userId, maximumCount);
    } catch (const std::exception& error) {
        HistoryStoreFailure::log(QStringLiteral("enforceTemporaryLimit"), error);
    }
}

}  // namespace

// The list and the counts are left to the caller's recount.
void ClipboardHistoryStore::enforceTemporaryLimit() {
    try {
        m_persistence->enforceLimit(ClipboardGroup::systemTemporaryId(), m_userId,
                                    m_maximumHistoryCount);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("enforceTemporaryLimit"), error);
    }
}

void ClipboardHistoryStore::enforceTemporaryRetention(const TemporaryRetentionLevel& level) {
    // Forever has no cut-off.
    const auto cutOff = level.thresholdMillis(QDateTime::fromMSecsSinceEpoch(nowMs()));
    if (!cutOff) {
        return;
    }
    // The list and the counts are left to the caller's recount.
    try {
        m_persistence->deleteItemsOlderThan(ClipboardGroup::systemTemporaryId(), m_userId, *cutOff);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("enforceTemporaryRetention"), error);
    }
}

// Both clean-ups are writes, and a write waits for the one writer: an import
// holds it while it stores a batch of pictures, a pull while it stores a
// page. They go to the item writer thread (in order with the moves and edits
// asked for before), and the counts are read on a worker, so that the panel
// opening that asked for them never waits.
QCoro::Task<> ClipboardHistoryStore::enforceTemporaryLimitsInBackground(
    TemporaryRetentionLevel level) {
    QPointer<ClipboardHistoryStore> self(this);
    const TemporaryCleanupInFlight inFlight(*this);
    const quint64 generation = m_accountGeneration;
    const QString userId = m_userId;
    // The cut-off and the limit are those of this moment, as a clean-up run
    // here and now would use.
    auto work = [persistence = m_persistence, userId,
                 cutOff = level.thresholdMillis(QDateTime::fromMSecsSinceEpoch(nowMs())),
                 maximumCount = m_maximumHistoryCount] {
        applyTemporaryLimits(*persistence, userId, cutOff, maximumCount);
        return true;
    };
    auto cleaning = runOnWorker<bool>(m_itemChangeWriter, std::move(work));
    co_await std::move(cleaning);
    // After a switch the list and counts belong to the next account.
    if (!self || m_accountGeneration != generation || m_userId != userId) {
        co_return;
    }
    // As refreshCountsAfterCleanup(), with the group's counts read on a
    // worker too: a search being read counted before the clean-up and is
    // read again.
    if (m_searchLoad.isInFlight()) {
        startSearchLoad();
        co_return;
    }
    auto recounting = recountOnWorker();
    co_await std::move(recounting);
}

}  // namespace corvantile

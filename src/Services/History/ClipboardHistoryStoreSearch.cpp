// A search filter's first page. A search opens every item of the user, which
// on a long history takes longer than a frame: setFilter() reads it on a
// worker, the page and the total from one scan, and the list keeps showing
// what it showed until the result is applied. A newer filter, a synchronous
// reload or an account switch drops the load in flight.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"

#include <QMetaObject>
#include <QPointer>

namespace corvantile {

void ClipboardHistoryStore::startSearchLoad() {
    m_isExpandingTail = false;
    SearchLoad::Ticket ticket = m_searchLoad.start();
    runSearchLoad(m_currentFilter, m_currentGroupId, m_userId, m_accountGeneration,
                  ticket.generation, std::move(ticket.stop));
}

void ClipboardHistoryStore::cancelSearchLoad() {
    m_searchLoad.cancel();
}

bool ClipboardHistoryStore::isSearchLoadCurrent(const ListFilter& filter, const QString& groupId,
                                                const QString& userId, quint64 accountGeneration,
                                                quint64 generation) const {
    return m_searchLoad.isCurrent(generation) && m_accountGeneration == accountGeneration &&
           m_userId == userId && m_currentFilter == filter && m_currentGroupId == groupId;
}

QCoro::Task<> ClipboardHistoryStore::runSearchLoad(ListFilter filter, QString groupId,
                                                   QString userId, quint64 accountGeneration,
                                                   quint64 generation, std::stop_token stop) {
    QPointer<ClipboardHistoryStore> self(this);
    const std::shared_ptr<ClipboardPersisting> persistence = m_persistence;
    // The worker touches nothing of the store but its persistence.
    auto work = [persistence, query = filter.query(), privateItems = filter.privateItems(), groupId,
                 userId] {
        return SearchLoad::read(*persistence, query, privateItems, groupId, userId, pageSize);
    };
    SearchLoad::Result result;
    std::optional<HistoryProblem> failure;
    try {
        auto read = runOnWorker<SearchLoad::Result>(std::move(work));
        result = co_await std::move(read);
    } catch (const std::exception& error) {
        failure = HistoryProblem::of(error);
    }
    // The footer keeps the group's count while the search cannot be read.
    std::optional<qint64> groupCount;
    if (failure && !stop.stop_requested()) {
        auto counting = countHeldInFileAsync(persistence, groupId, userId);
        groupCount = co_await std::move(counting);
    }
    if (!self || stop.stop_requested()) {
        co_return;
    }
    const bool current =
        isSearchLoadCurrent(filter, groupId, userId, accountGeneration, generation);
    // The load is over either way; a stale one must not keep the tail waiting.
    m_searchLoad.finish(generation);
    if (!current) {
        co_return;
    }
    if (failure) {
        applySearchLoadFailure(*failure, groupCount);
    } else {
        applySearchLoad(std::move(result));
    }
}

// The end state of a synchronous first page of the search, reached in one
// main-thread turn, without list animations.
void ClipboardHistoryStore::applySearchLoad(SearchLoad::Result result) {
    {
        ListAnimationScope noAnimation(*this, ListAnimation::disabled());
        setSuppressListAnimationsForSearchFilter(true);
        setReadProblem(std::nullopt);
        SystemLog::log(
            QStringLiteral(
                "ClipboardHistoryStore: loadFirstPage fetched %1 items for group %2, userId=%3")
                .arg(result.page.items.size())
                .arg(m_currentGroupId, m_userId));
        setVisibleItems(std::move(result.page.items));
        SystemLog::log(
            QStringLiteral("ClipboardHistoryStore: loadFirstPage totalFilteredCount = %1")
                .arg(result.page.totalCount));
        setTotalFilteredCount(result.page.totalCount);
        setCurrentGroupTotalCount(result.groupTotal);
        bumpListVersion();
    }
    QMetaObject::invokeMethod(
        this, [this] { setSuppressListAnimationsForSearchFilter(false); }, Qt::QueuedConnection);
}

void ClipboardHistoryStore::applySearchLoadFailure(const HistoryProblem& problem,
                                                   std::optional<qint64> groupCount) {
    {
        ListAnimationScope noAnimation(*this, ListAnimation::disabled());
        setSuppressListAnimationsForSearchFilter(true);
        SystemLog::log(QStringLiteral("ClipboardHistoryStore: loadFirstPage failed — %1")
                           .arg(problem.detail()));
        showUnreadable(problem, groupCount);
        bumpListVersion();
    }
    QMetaObject::invokeMethod(
        this, [this] { setSuppressListAnimationsForSearchFilter(false); }, Qt::QueuedConnection);
}

}  // namespace corvantile

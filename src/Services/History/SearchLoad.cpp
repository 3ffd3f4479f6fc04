/*
 * Tracks one search load at a time. start() stops the previous load's token and hands out a new
 * generation and token. finish() clears the in-flight source only for the current generation.
 * read() runs the page query and the group count on whatever thread calls it.
 */
#include "Services/History/SearchLoad.h"

namespace corvantile {

SearchLoad::Ticket SearchLoad::start() {
    cancel();
    std::stop_source stop;
    m_inFlight = stop;
    return Ticket{++m_generation, stop.get_token()};
}

void SearchLoad::cancel() {
    if (!m_inFlight) {
        return;
    }
    m_inFlight->request_stop();
    m_inFlight.reset();
}

void SearchLoad::finish(quint64 generation) {
    // A stale load must not keep a newer one's place, nor the tail waiting.
    if (m_generation == generation) {
        m_inFlight.reset();
    }
}

SearchLoad::Result SearchLoad::read(ClipboardPersisting& persistence, const QString& query,
                                    PrivateItemSearch privateItems, const QString& groupId,
                                    const QString& userId, qint64 pageSize) {
    Result result;
    // The page starts at offset 0 and holds up to pageSize items. The group total comes from a
    // separate count, not from the search.
    result.page = persistence.searchItemsPage(query, userId, 0, pageSize, privateItems);
    result.groupTotal = persistence.countItems(groupId, userId);
    return result;
}

}  // namespace corvantile

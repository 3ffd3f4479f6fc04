#pragma once

#include "Stores/ClipboardPersisting.h"

#include <QString>

#include <optional>
#include <stop_token>

namespace corvantile {

// The one search read in flight at a time. A search opens every item of the
// user, which on a long history takes longer than a frame, so the history
// store reads it on a worker and shows the result only while no newer load
// (another filter, a reload, an account switch) has taken its place. Each
// load gets a number and a stop token; starting or cancelling one stops the
// previous. Main thread only, except read().
class SearchLoad {
public:
    // What the worker reads: the page and its total from one scan, and the
    // selected group's count.
    struct Result {
        SearchPage page;
        qint64 groupTotal = 0;
    };

    // What a started load carries to its end.
    struct Ticket {
        quint64 generation = 0;
        std::stop_token stop;
    };

    // Stops the load in flight, if any, and starts the next.
    Ticket start();
    // Stops the load in flight, if any: its result will not apply.
    void cancel();
    bool isInFlight() const { return m_inFlight.has_value(); }
    // The load numbered `generation` is the one in flight.
    bool isCurrent(quint64 generation) const {
        return m_inFlight.has_value() && m_generation == generation;
    }
    // The load numbered `generation` is over, whether it applies or not; a
    // newer load keeps its place.
    void finish(quint64 generation);

    // The worker's read, touching nothing but `persistence`; throws its
    // errors.
    static Result read(ClipboardPersisting& persistence, const QString& query,
                       PrivateItemSearch privateItems, const QString& groupId,
                       const QString& userId, qint64 pageSize);

private:
    std::optional<std::stop_source> m_inFlight;
    quint64 m_generation = 0;
};

}  // namespace corvantile

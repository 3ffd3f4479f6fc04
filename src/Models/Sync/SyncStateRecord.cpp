/*
 * Maps a "sync_state" row to a SyncStateRecord and back. columnNames, fromRow and columnValues all
 * keep the same column order (user id, resource, last pulled at, last cursor), so columnValues
 * lines up with columnNames when bound.
 */
#include "Models/Sync/SyncStateRecord.h"

#include "Models/RowDecoder.h"

namespace corvantile {

const QStringList& SyncStateRecord::columnNames() {
    static const QStringList names{Columns::userId, Columns::resource, Columns::lastPulledAt,
                                   Columns::lastCursor};
    return names;
}

SyncStateRecord SyncStateRecord::fromRow(const db::Row& row) {
    const RowDecoder d(row, QStringLiteral("SyncStateRecord"));
    SyncStateRecord record;
    record.userId = d.text(Columns::userId);
    record.resource = d.text(Columns::resource);
    record.lastPulledAt = d.integer(Columns::lastPulledAt);
    record.lastCursor = d.integer(Columns::lastCursor);
    return record;
}

std::vector<db::SqlValue> SyncStateRecord::columnValues() const {
    return {userId, resource, lastPulledAt, lastCursor};
}

}  // namespace corvantile

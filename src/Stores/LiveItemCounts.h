#pragma once

#include <QString>

namespace corvantile {

namespace db {
class Connection;
class DatabasePool;
}  // namespace db

// The number of live items of every (user, group), read from the table
// "live_item_counts" instead of counted again on each read: at a long history
// a count is a walk over the whole group, and the panel asks for one after
// every capture.
//
// Triggers stored in the file keep that table equal to the rows: every insert,
// delete, tombstone and move to another group or account changes its count in
// the same statement, so the count commits or rolls back with the rows, a
// crash cannot leave it behind them, and a write by any connection keeps it.
class LiveItemCounts final {
public:
    LiveItemCounts() = default;
    LiveItemCounts(const LiveItemCounts&) = delete;
    LiveItemCounts& operator=(const LiveItemCounts&) = delete;

    // Reads through `pool`, which must outlive the counts; the schema must be
    // final (after the migrations).
    void attach(db::DatabasePool& pool);

    // The committed number of live items of the group, in one read.
    qint64 count(const QString& groupId, const QString& userId);
    // Live items of the user outside one group, in one read.
    qint64 countExcept(const QString& excludedGroupId, const QString& userId);
    // Inside a write on the writer connection: the count with this write's
    // changes so far.
    static qint64 countInWrite(db::Connection& c, const QString& groupId, const QString& userId);

private:
    db::DatabasePool* m_pool = nullptr;
};

}  // namespace corvantile

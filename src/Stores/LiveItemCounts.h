#pragma once

#include "Platform/Database/DatabasePool.h"

#include <QHash>
#include <QString>

#include <mutex>

struct sqlite3_context;
struct sqlite3_value;

namespace corvantile {

// The number of live items of every (user, group), kept up to date by the
// single writer instead of counted again on each read: at a long history a
// count is a walk over the whole group, and the panel asks for one after
// every capture.
//
// Temporary triggers on the writer connection report every row that starts
// or stops counting (an insert, a delete, a tombstone, a move to another
// group or account), whatever statement changed it. Those changes wait with
// the transaction and become the counts when it commits, or are dropped when
// it rolls back, so a count never shows a write that did not happen. Nothing
// is stored: a user's counts are read once from the rows, on first use after
// the store opens, so a crash can never leave them behind the rows.
//
// Writes made by another connection to the same file bypass the triggers;
// the store is the only writer of its file.
class LiveItemCounts final : public db::WriteListener {
public:
    LiveItemCounts() = default;
    LiveItemCounts(const LiveItemCounts&) = delete;
    LiveItemCounts& operator=(const LiveItemCounts&) = delete;

    // Installs the triggers on the pool's writer and starts listening; the
    // schema must be final (after the migrations). The counts must outlive
    // the pool.
    void attach(db::DatabasePool& pool);

    // The committed number of live items of the group. Reads the user's
    // counts through the writer the first time.
    qint64 count(const QString& groupId, const QString& userId);
    // Live items of the user outside one group.
    qint64 countExcept(const QString& excludedGroupId, const QString& userId);
    // Inside a write on the writer connection: the count with this write's
    // changes so far.
    qint64 countInWrite(db::Connection& c, const QString& groupId, const QString& userId);

    void writeCommitted() override;
    void writeRolledBack() override;
    void writeOutcomeUnknown() override;

private:
    using GroupCounts = QHash<QString, qint64>;

    static void changed(sqlite3_context* context, int argc, sqlite3_value** argv);
    void ensureLoaded(const QString& userId);
    // Reads the user's counts from the rows on `c` (the writer). Inside a
    // transaction the rows already show its own changes, which are not
    // committed yet: those are taken off again.
    void load(db::Connection& c, const QString& userId);
    bool isLoaded(const QString& userId) const;

    db::DatabasePool* m_pool = nullptr;

    mutable std::mutex m_mutex;
    QHash<QString, GroupCounts> m_committed;  // by user; only users read so far

    // The open write's changes, touched only by the thread holding the writer.
    QHash<QString, GroupCounts> m_pending;
};

}  // namespace corvantile

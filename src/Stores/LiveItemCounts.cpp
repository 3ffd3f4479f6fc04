#include "Stores/LiveItemCounts.h"

#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/Row.h"

#include <sqlite3.h>

namespace corvantile {

namespace {

const char* const kChangeFunction = "corvantile_live_item_change";

// A row counts while it is not deleted. The update trigger names only the
// columns that decide whether and where a row counts, and fires only when one
// of them really changed.
const QString kTriggers = QStringLiteral(
    "CREATE TEMP TRIGGER IF NOT EXISTS live_items_after_insert "
    "AFTER INSERT ON main.clipboard_items WHEN NEW.is_deleted = 0 BEGIN "
    "SELECT corvantile_live_item_change(NEW.user_id, NEW.group_id, 1); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS live_items_after_delete "
    "AFTER DELETE ON main.clipboard_items WHEN OLD.is_deleted = 0 BEGIN "
    "SELECT corvantile_live_item_change(OLD.user_id, OLD.group_id, -1); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS live_items_after_update "
    "AFTER UPDATE OF user_id, group_id, is_deleted ON main.clipboard_items "
    "WHEN OLD.is_deleted IS NOT NEW.is_deleted OR OLD.user_id IS NOT NEW.user_id "
    "OR OLD.group_id IS NOT NEW.group_id BEGIN "
    "SELECT corvantile_live_item_change(OLD.user_id, OLD.group_id, -(OLD.is_deleted = 0)), "
    "corvantile_live_item_change(NEW.user_id, NEW.group_id, NEW.is_deleted = 0); END;");

QString textOf(sqlite3_value* value) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QString::fromUtf8(bytes, sqlite3_value_bytes(value));
}

}  // namespace

void LiveItemCounts::attach(db::DatabasePool& pool) {
    m_pool = &pool;
    pool.configureWriter([this](db::Connection& c) {
        // Direct only: no trigger or view stored in the file can call it,
        // only the temporary triggers of this connection.
        const int rc = sqlite3_create_function_v2(
            c.handle(), kChangeFunction, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
            &LiveItemCounts::changed, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw db::DatabaseError(rc, rc, QStringLiteral("cannot register the item counts"));
        // A statement that fires a trigger may fail after it changed pages, so
        // SQLite keeps a journal of each such statement inside the
        // transaction; kept in memory, it costs a copy instead of writes to a
        // temporary file.
        c.execute(QStringLiteral("PRAGMA temp_store = MEMORY"));
        c.executeScript(kTriggers);
    });
    pool.setWriteListener(this);
}

void LiveItemCounts::changed(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* self = static_cast<LiveItemCounts*>(sqlite3_user_data(context));
    const qint64 delta = sqlite3_value_int64(argv[2]);
    sqlite3_result_null(context);
    if (delta == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return;
    self->m_pending[textOf(argv[0])][textOf(argv[1])] += delta;
}

bool LiveItemCounts::isLoaded(const QString& userId) const {
    std::lock_guard lock(m_mutex);
    return m_committed.contains(userId);
}

void LiveItemCounts::ensureLoaded(const QString& userId) {
    if (isLoaded(userId)) return;
    // Read on the writer, between writes, so no commit can fall between the
    // rows read and the counts kept.
    m_pool->writeWithoutTransaction([&](db::Connection& c) {
        if (isLoaded(userId)) return;
        c.cached(QStringLiteral("BEGIN DEFERRED")).execute();
        try {
            load(c, userId);
        } catch (...) {
            c.resetActiveStatements();
            c.cached(QStringLiteral("ROLLBACK")).execute();
            throw;
        }
        c.resetActiveStatements();
        c.cached(QStringLiteral("COMMIT")).execute();
    });
}

void LiveItemCounts::load(db::Connection& c, const QString& userId) {
    // The unary "+" leaves SQLite one plan: a walk over a narrow index that
    // holds group, user and deletion state together, in group order. Through
    // a user index instead it would read every row of the table.
    static const QString sql = QStringLiteral(
        "SELECT group_id, COUNT(*) FROM clipboard_items WHERE +user_id = ? AND +is_deleted = 0 "
        "GROUP BY group_id");
    GroupCounts counts;
    for (const db::Row& row : c.cached(sql).bind({userId}).fetchAll())
        counts.insert(row.value(0).toText(), row.value(1).toInt64());
    if (c.inTransaction()) {
        const GroupCounts own = m_pending.value(userId);
        for (auto it = own.begin(); it != own.end(); ++it) counts[it.key()] -= it.value();
    }
    std::lock_guard lock(m_mutex);
    m_committed.insert(userId, counts);
}

qint64 LiveItemCounts::count(const QString& groupId, const QString& userId) {
    ensureLoaded(userId);
    std::lock_guard lock(m_mutex);
    return m_committed.value(userId).value(groupId, 0);
}

qint64 LiveItemCounts::countExcept(const QString& excludedGroupId, const QString& userId) {
    ensureLoaded(userId);
    std::lock_guard lock(m_mutex);
    const GroupCounts counts = m_committed.value(userId);
    qint64 total = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.key() != excludedGroupId) total += it.value();
    return total;
}

qint64 LiveItemCounts::countInWrite(db::Connection& c, const QString& groupId,
                                    const QString& userId) {
    if (!isLoaded(userId)) load(c, userId);
    qint64 committed = 0;
    {
        std::lock_guard lock(m_mutex);
        committed = m_committed.value(userId).value(groupId, 0);
    }
    return committed + m_pending.value(userId).value(groupId, 0);
}

void LiveItemCounts::writeCommitted() {
    if (m_pending.isEmpty()) return;
    std::lock_guard lock(m_mutex);
    for (auto user = m_pending.begin(); user != m_pending.end(); ++user) {
        auto committed = m_committed.find(user.key());
        if (committed == m_committed.end()) continue;  // read in full when first asked
        for (auto group = user->begin(); group != user->end(); ++group)
            (*committed)[group.key()] += group.value();
    }
    m_pending.clear();
}

void LiveItemCounts::writeRolledBack() {
    m_pending.clear();
}

void LiveItemCounts::writeOutcomeUnknown() {
    m_pending.clear();
    std::lock_guard lock(m_mutex);
    m_committed.clear();
}

}  // namespace corvantile

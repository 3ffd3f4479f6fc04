#include "Stores/LiveItemCounts.h"

#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/Row.h"

namespace corvantile {

namespace {

qint64 groupCount(db::Connection& c, const QString& groupId, const QString& userId) {
    const std::optional<db::Row> row =
        c.cached(QStringLiteral(
                     "SELECT live_count FROM live_item_counts WHERE user_id = ? AND group_id = ?"))
            .bind({userId, groupId})
            .fetchOne();
    return row ? row->value(0).toInt64() : 0;
}

}  // namespace

void LiveItemCounts::attach(db::DatabasePool& pool) {
    m_pool = &pool;
    pool.configureWriter([](db::Connection& c) {
        // A statement that fires a trigger may fail after it changed pages, so
        // SQLite keeps a journal of each such statement inside the
        // transaction; kept in memory, it costs a copy instead of writes to a
        // temporary file.
        c.execute(QStringLiteral("PRAGMA temp_store = MEMORY"));
    });
}

qint64 LiveItemCounts::count(const QString& groupId, const QString& userId) {
    return m_pool->read([&](db::Connection& c) { return groupCount(c, groupId, userId); });
}

qint64 LiveItemCounts::countExcept(const QString& excludedGroupId, const QString& userId) {
    return m_pool->read([&](db::Connection& c) {
        const std::optional<db::Row> row =
            c.cached(QStringLiteral("SELECT COALESCE(SUM(live_count), 0) FROM live_item_counts "
                                    "WHERE user_id = ? AND group_id <> ?"))
                .bind({userId, excludedGroupId})
                .fetchOne();
        return row ? row->value(0).toInt64() : qint64(0);
    });
}

qint64 LiveItemCounts::countInWrite(db::Connection& c, const QString& groupId,
                                    const QString& userId) {
    return groupCount(c, groupId, userId);
}

}  // namespace corvantile

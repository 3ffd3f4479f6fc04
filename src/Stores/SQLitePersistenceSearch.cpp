// Search over a user's whole history in one pass. The text is sealed in the
// row, so matching runs in memory over opened text; what keeps a long history
// fast is doing as little as possible per row:
// - the scan reads only what matching needs (rowid, created_at, the stored
//   text and title) by column position;
// - each sealed value is opened into buffers reused from row to row, under a
//   key scheduled once per thread and scan;
// - whole items are built only for the rows of the requested slice;
// - a long table is scanned in rowid ranges on several reader connections at
//   once, and the matches are then put in list order, newest first, which
//   gives the slice and the total from the same scan.
#include "Stores/SQLitePersistence.h"
#include "Stores/SQLitePersistenceSearchMatcher.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/WorkerTask.h"
#include "Security/BlobCipher.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QFuture>
#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>

namespace corvantile {

namespace {

using persistence::RowMatcher;

// One matching row: where it stands in the list and how to read it again.
struct Match {
    qint64 createdAt = 0;
    qint64 rowid = 0;
};

// List order: newest first; rows of the same time in the order of the table.
bool listOrder(const Match& a, const Match& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.rowid < b.rowid;
}

struct RowidRange {
    qint64 first = 0;
    qint64 last = -1;
};

// Below this many rows a second connection costs more than it saves.
constexpr qint64 kRowsPerPartition = 2000;
constexpr int kMaximumPartitions = 4;

// The threads that scan the ranges beyond the caller's own: a pool of their
// own, so a scan never waits for the tasks that wait for it.
QThreadPool& scanPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(kMaximumPartitions - 1);
        p->setExpiryTimeout(60'000);
        return p;
    }();
    return *pool;
}

std::vector<RowidRange> partitionsOf(qint64 minRowid, qint64 maxRowid) {
    const qint64 span = maxRowid - minRowid + 1;
    const int wanted = int(std::clamp<qint64>(span / kRowsPerPartition, 1, kMaximumPartitions));
    const int count = std::min(wanted, std::max(1, QThread::idealThreadCount() / 2));
    std::vector<RowidRange> ranges;
    qint64 first = minRowid;
    for (int i = 0; i < count; ++i) {
        const qint64 last = i == count - 1 ? maxRowid : first + span / count - 1;
        ranges.push_back({first, last});
        first = last + 1;
    }
    return ranges;
}

// The matches of one rowid range, read on one reader connection.
std::vector<Match> scanRange(db::DatabasePool& db, EncryptionKeyStore& keys, const QString& query,
                             const QString& userId, RowidRange range,
                             PrivateItemSearch privateItems) {
    // NOT INDEXED: the rowid range is walked in the table itself, in file
    // order, rather than through the user index and back into the table.
    static const QString sql = QStringLiteral(
        "SELECT rowid, created_at, CAST(text_content AS BLOB), CAST(source_file_name AS BLOB), "
        "visibility_type "
        "FROM clipboard_items NOT INDEXED "
        "WHERE rowid BETWEEN ? AND ? AND user_id = ? AND is_deleted = 0");
    RowMatcher matcher(query, keys);
    const bool everything = matcher.matchesEverything();
    return db.read([&](db::Connection& c) {
        std::vector<Match> found;
        db::Statement& select = c.cached(sql).bind({range.first, range.last, userId});
        const auto blobOf = [&](int column) -> std::optional<QByteArray> {
            db::SqlValue value = select.column(column);
            if (value.isNull()) return std::nullopt;
            return value.takeBlob();
        };
        const bool privateByOwnTitle = privateItems == PrivateItemSearch::ownTitleOnly;
        while (select.step()) {
            bool matches = everything;
            if (!matches) {
                const bool isPrivate =
                    privateByOwnTitle &&
                    visibilityTypeFromDatabaseValue(select.column(4)) == VisibilityType::private_;
                matches = isPrivate ? matcher.matchesOwnTitle(blobOf(2), blobOf(3))
                                    : matcher.matches(blobOf(2), blobOf(3));
            }
            if (matches) found.push_back({select.column(1).toInt64(), select.column(0).toInt64()});
        }
        return found;
    });
}

// Every range scanned, the caller's thread taking the first one; the matches
// of all ranges, in no particular order.
std::vector<Match> scanAll(db::DatabasePool& db, EncryptionKeyStore& keys, const QString& query,
                           const QString& userId, const std::vector<RowidRange>& ranges,
                           PrivateItemSearch privateItems) {
    std::vector<StartedWork<std::vector<Match>>> others;
    for (size_t i = 1; i < ranges.size(); ++i) {
        const RowidRange range = ranges[i];
        auto scan = [&db, &keys, query, userId, range, privateItems] {
            return scanRange(db, keys, query, userId, range, privateItems);
        };
        others.push_back(startOnWorker<std::vector<Match>>(scanPool(), std::move(scan)));
    }
    std::vector<Match> matches;
    std::exception_ptr firstError;
    try {
        matches = scanRange(db, keys, query, userId, ranges.front(), privateItems);
    } catch (...) {
        firstError = std::current_exception();
    }
    // Every range is awaited before anything is thrown: the tasks use the
    // store.
    for (StartedWork<std::vector<Match>>& other : others) {
        try {
            const std::vector<Match> found = other.waitAndTake();
            matches.insert(matches.end(), found.begin(), found.end());
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
    return matches;
}

// The items of the slice, read again by rowid, in the order given. A row that
// changed since the scan (deleted, or edited so that it no longer matches) is
// left out rather than shown for a query it does not match.
std::vector<ClipboardItem> sliceItems(db::DatabasePool& db, EncryptionKeyStore& keys,
                                      const QString& query, const QString& userId,
                                      const std::vector<qint64>& rowids,
                                      PrivateItemSearch privateItems) {
    constexpr size_t kChunk = 200;
    QHash<qint64, ClipboardItem> byRowid;
    for (size_t start = 0; start < rowids.size(); start += kChunk) {
        const size_t n = std::min(kChunk, rowids.size() - start);
        const QString sql =
            QStringLiteral(
                "SELECT %1, rowid AS search_rowid FROM clipboard_items WHERE rowid IN (%2) "
                "AND user_id = ? AND is_deleted = 0")
                .arg(persistence::listColumnList(),
                     QStringList(qsizetype(n), QStringLiteral("?")).join(QStringLiteral(", ")));
        db::Params params;
        params.reserve(n + 1);
        for (size_t i = start; i < start + n; ++i) params.emplace_back(rowids[i]);
        params.emplace_back(userId);
        const std::vector<db::Row> rows =
            db.read([&](db::Connection& c) { return c.prepare(sql).bind(params).fetchAll(); });
        for (const db::Row& row : rows) {
            byRowid.insert(row.value(QStringLiteral("search_rowid")).toInt64(),
                           SQLitePersistence::decrypted(ClipboardItem::fromRow(row), keys));
        }
    }
    const QString lowered = query.toLower();
    std::vector<ClipboardItem> items;
    items.reserve(rowids.size());
    for (const qint64 rowid : rowids) {
        auto it = byRowid.find(rowid);
        if (it == byRowid.end() || !persistence::itemMatchesSearch(*it, lowered, privateItems))
            continue;
        items.push_back(std::move(*it));
    }
    return items;
}

}  // namespace

SearchPage SQLitePersistence::searchItemsPage(const QString& query, const QString& userId,
                                              qint64 offset, qint64 limit,
                                              PrivateItemSearch privateItems) {
    static const QString boundsSql =
        QStringLiteral("SELECT MIN(rowid), MAX(rowid) FROM clipboard_items");
    const std::optional<RowidRange> bounds = db->read([&](db::Connection& c) {
        const db::Row row = *c.cached(boundsSql).fetchOne();
        if (row.value(0).isNull()) return std::optional<RowidRange>();  // an empty table
        return std::optional<RowidRange>({row.value(0).toInt64(), row.value(1).toInt64()});
    });
    SearchPage result;
    if (!bounds) return result;

    std::vector<Match> matches =
        scanAll(*db, keys, query, userId, partitionsOf(bounds->first, bounds->last), privateItems);
    result.totalCount = qint64(matches.size());
    const qint64 first = std::clamp<qint64>(offset, 0, result.totalCount);
    const qint64 last = first + std::clamp<qint64>(limit, 0, result.totalCount - first);
    if (first == last) return result;
    // Only the rows up to the end of the slice need their place in the list.
    std::partial_sort(matches.begin(), matches.begin() + last, matches.end(), listOrder);
    std::vector<qint64> sliceRowids;
    sliceRowids.reserve(size_t(last - first));
    for (qint64 i = first; i < last; ++i) sliceRowids.push_back(matches[size_t(i)].rowid);
    result.items = sliceItems(*db, keys, query, userId, sliceRowids, privateItems);
    return result;
}

std::vector<ClipboardItem> SQLitePersistence::searchItems(const QString& query,
                                                          const QString& userId, qint64 offset,
                                                          qint64 limit,
                                                          PrivateItemSearch privateItems) {
    return searchItemsPage(query, userId, offset, limit, privateItems).items;
}

qint64 SQLitePersistence::searchItemsCount(const QString& query, const QString& userId,
                                           PrivateItemSearch privateItems) {
    return searchItemsPage(query, userId, 0, 0, privateItems).totalCount;
}

}  // namespace corvantile

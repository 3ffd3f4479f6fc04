#include "Stores/SQLitePersistence.h"
#include "Stores/WorkerTask.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Services/BlobCipher.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

namespace corvantile {

namespace {

// The columns of a list read: every column but the two full-size values, so a
// page of image cards carries thumbnails only.
const QString& listColumns() {
    static const QString columns = [] {
        QStringList names = ClipboardItem::columnNames();
        names.removeAll(QString::fromLatin1(ClipboardItem::Columns::imageData));
        names.removeAll(QString::fromLatin1(ClipboardItem::Columns::rtfData));
        return names.join(QStringLiteral(", "));
    }();
    return columns;
}

// A list read for counting matches: thumbnails are never opened there, so
// they are not read off the disk either.
const QString& countColumns() {
    static const QString columns =
        QString(listColumns())
            .replace(QString::fromLatin1(ClipboardItem::Columns::thumbnailData),
                     QStringLiteral("NULL AS thumbnail_data"));
    return columns;
}

// Every live item of a user, newest first, still sealed: what a search
// filters, in memory, once the text is opened.
const QString& searchSql() {
    static const QString sql =
        QStringLiteral(
            "SELECT %1 FROM clipboard_items WHERE user_id = ? AND is_deleted = 0 "
            "ORDER BY created_at DESC")
            .arg(countColumns());
    return sql;
}

// The whole file, or nothing when it cannot be read (missing, unreadable).
std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// An empty query matches everything.
bool matchesSearch(const ClipboardItem& item, const QString& loweredQuery) {
    if (loweredQuery.isEmpty()) return true;
    if (item.textContent && item.textContent->toLower().contains(loweredQuery)) return true;
    return item.sourceFileName && item.sourceFileName->toLower().contains(loweredQuery);
}

// Calls `onMatch` with each opened item whose text or title holds `query`,
// in the order of the rows.
template <typename OnMatch>
void forEachMatch(const std::vector<db::Row>& rows, const QString& query, EncryptionKeyStore& keys,
                  OnMatch&& onMatch) {
    // Lowercased, never trimmed: a leading space is part of what is looked for.
    const QString lowered = query.toLower();
    for (const db::Row& row : rows) {
        ClipboardItem item = SQLitePersistence::decrypted(ClipboardItem::fromRow(row), keys);
        if (matchesSearch(item, lowered)) onMatch(std::move(item));
    }
}

// The opened items whose text or title holds `query`, in the given order.
std::vector<ClipboardItem> matchingItems(const std::vector<db::Row>& rows, const QString& query,
                                         EncryptionKeyStore& keys) {
    std::vector<ClipboardItem> matches;
    // The order stays newest first.
    forEachMatch(rows, query, keys,
                 [&](ClipboardItem&& item) { matches.push_back(std::move(item)); });
    return matches;
}

// Drop `offset` matches, keep at most `limit` of the rest.
std::vector<ClipboardItem> slice(std::vector<ClipboardItem> matches, qint64 offset, qint64 limit) {
    const qint64 total = qint64(matches.size());
    const qint64 first = std::clamp<qint64>(offset, 0, total);
    const qint64 last = first + std::clamp<qint64>(limit, 0, total - first);
    return {std::make_move_iterator(matches.begin() + first),
            std::make_move_iterator(matches.begin() + last)};
}

}  // namespace

std::optional<ClipboardItem> SQLitePersistence::fetchItem(const QString& id,
                                                          const QString& userId) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    static const QString sql =
        QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ? AND user_id = ? LIMIT 1")
            .arg(persistence::itemColumnList());
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({id, userId}).fetchOne();
    });
    if (!row) return std::nullopt;
    ClipboardItem item = decrypted(ClipboardItem::fromRow(*row), keys);
    // An image moved to its file is read from there; a missing file is no error.
    if (item.contentType != ContentType::image || item.imageData) return item;
    const std::optional<QString> path = localBlobs.url(item.userId, item.id);
    if (!path) return item;
    const std::optional<QByteArray> sealed = readWholeFile(*path);
    if (!sealed) return item;
    item.imageData = BlobCipher::decrypt(sealed, keys);
    return item;
}

std::vector<ClipboardItem> SQLitePersistence::fetchItems(const QString& groupId,
                                                         const QString& userId, qint64 offset,
                                                         qint64 limit) {
    // The offset is stepped over inside the covering group index; only the
    // page's own rows are read from the table, so a page deep in a long group
    // costs little more than the first. Ties keep the index's order (rowid).
    static const QString sql =
        QStringLiteral(
            "SELECT %1 FROM clipboard_items WHERE rowid IN (SELECT rowid FROM clipboard_items "
            "WHERE group_id = ? AND user_id = ? AND is_deleted = 0 "
            "ORDER BY sort_order ASC, created_at DESC, rowid ASC LIMIT ? OFFSET ?) "
            "ORDER BY sort_order ASC, created_at DESC, rowid ASC")
            .arg(listColumns());
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({groupId, userId, limit, offset}).fetchAll();
    });
    return persistence::openedItems(rows, keys);
}

QCoro::Task<std::vector<ClipboardItem>> SQLitePersistence::fetchItemsAsync(QString groupId,
                                                                           QString userId,
                                                                           qint64 offset,
                                                                           qint64 limit) {
    // Named first: GCC 12 destroys the captures of a lambda written inside a
    // co_await expression twice.
    auto work = [this, groupId, userId, offset, limit] {
        return fetchItems(groupId, userId, offset, limit);
    };
    auto task = runOnWorker<std::vector<ClipboardItem>>(std::move(work));
    co_return co_await std::move(task);
}

std::vector<ClipboardItem> SQLitePersistence::fetchAllItems(const QString& groupId,
                                                            const QString& userId) {
    static const QString sql =
        QStringLiteral(
            "SELECT %1 FROM clipboard_items WHERE group_id = ? AND user_id = ? AND is_deleted = 0 "
            "ORDER BY sort_order ASC, created_at DESC")
            .arg(persistence::itemColumnList());
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({groupId, userId}).fetchAll();
    });
    return persistence::openedItems(rows, keys);
}

// The text is sealed in the row, so the filter runs in memory over opened
// text. Thumbnails are read and opened only for the slice that is returned,
// in the same read so that they belong to the rows that matched.
std::vector<ClipboardItem> SQLitePersistence::searchItems(const QString& query,
                                                          const QString& userId, qint64 offset,
                                                          qint64 limit) {
    // Every live item of the user, newest first, still sealed.
    static const QString thumbnailSql =
        QStringLiteral("SELECT thumbnail_data FROM clipboard_items WHERE id = ? AND user_id = ?");
    std::vector<ClipboardItem> page = db->read([&](db::Connection& c) {
        std::vector<ClipboardItem> found =
            slice(matchingItems(c.cached(searchSql()).bind({userId}).fetchAll(), query, keys),
                  offset, limit);
        for (ClipboardItem& item : found) {
            if (const std::optional<db::Row> row =
                    c.cached(thumbnailSql).bind({item.id, userId}).fetchOne())
                item.thumbnailData = row->optionalBlob(QStringLiteral("thumbnail_data"));
        }
        return found;
    });
    for (ClipboardItem& item : page)
        item.thumbnailData = BlobCipher::decrypt(item.thumbnailData, keys);
    return page;
}

QCoro::Task<std::vector<ClipboardItem>> SQLitePersistence::searchItemsAsync(QString query,
                                                                            QString userId,
                                                                            qint64 offset,
                                                                            qint64 limit) {
    auto work = [this, query, userId, offset, limit] {
        return searchItems(query, userId, offset, limit);
    };
    auto task = runOnWorker<std::vector<ClipboardItem>>(std::move(work));
    co_return co_await std::move(task);
}

qint64 SQLitePersistence::searchItemsCount(const QString& query, const QString& userId) {
    const std::vector<db::Row> rows = db->read(
        [&](db::Connection& c) { return c.cached(searchSql()).bind({userId}).fetchAll(); });
    // The same rule as searchItems, counted without keeping the matches.
    qint64 count = 0;
    forEachMatch(rows, query, keys, [&](ClipboardItem&&) { ++count; });
    return count;
}

QCoro::Task<qint64> SQLitePersistence::searchItemsCountAsync(QString query, QString userId) {
    auto work = [this, query, userId] { return searchItemsCount(query, userId); };
    auto task = runOnWorker<qint64>(std::move(work));
    co_return co_await std::move(task);
}

FullImageData SQLitePersistence::fetchFullImageData(const QString& id, const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT image_data, rtf_data, user_id FROM clipboard_items WHERE id = ? AND user_id = ?");
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({id, userId}).fetchOne();
    });
    if (!row) return {};
    // The file first, then the column.
    std::optional<QByteArray> sealedImage;
    if (const std::optional<QString> owner = row->optionalText(QStringLiteral("user_id"))) {
        if (const std::optional<QString> path = localBlobs.url(*owner, id))
            sealedImage = readWholeFile(*path);
    }
    if (!sealedImage) sealedImage = row->optionalBlob(QStringLiteral("image_data"));
    FullImageData result;
    result.imageData = BlobCipher::decrypt(sealedImage, keys);
    result.rtfData = BlobCipher::decrypt(row->optionalBlob(QStringLiteral("rtf_data")), keys);
    return result;
}

}  // namespace corvantile

/*
 * Reads one user's clipboard items from the clipboard_items table and opens their sealed content.
 * Single-row reads bind the id together with the user id, so a row stored under another user is
 * never returned. fetchItem decrypts the full row, then swaps in the picture from the item's own
 * file when the row holds no image bytes. List reads pass their rows to persistence::openedItems.
 * Each async variant copies its arguments into a lambda and awaits the synchronous method run
 * through runOnWorker.
 */
#include "Platform/WorkerTask.h"
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/DatabasePool.h"
#include "Security/BlobCipher.h"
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

// The whole file, or nothing when it cannot be read (missing, unreadable).
std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read that fails partway returns nothing, so a truncated picture is never passed on as if
    // it were whole.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

}  // namespace

// Returns nothing for a non-image item, for an image still kept inline in its column, or when
// there is no path or no readable file. Only a file that reads but does not open with the key sets
// `unreadable`. The flag is only ever set and never cleared, so the caller starts it at false.
std::optional<QByteArray> persistence::openedPictureFile(const ClipboardItem& stored,
                                                         const LocalBlobStore& blobs,
                                                         EncryptionKeyStore& keys,
                                                         bool& unreadable) {
    if (stored.contentType != ContentType::image || stored.imageData) return std::nullopt;
    const std::optional<QString> path = blobs.url(stored.userId, stored.id);
    if (!path) return std::nullopt;
    const std::optional<QByteArray> sealed = readWholeFile(*path);
    if (!sealed) return std::nullopt;
    std::optional<QByteArray> picture = BlobCipher::tryOpen(*sealed, keys.loadOrCreate());
    if (!picture) unreadable = true;
    return picture;
}

std::optional<ClipboardItem> SQLitePersistence::fetchItem(const QString& id,
                                                          const QString& userId) {
    // An empty user id throws before any query runs, so this lookup is never scoped to no user.
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    // Built once, on the first call; the column list is fixed for the process.
    static const QString sql =
        QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ? AND user_id = ? LIMIT 1")
            .arg(persistence::itemColumnList());
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({id, userId}).fetchOne();
    });
    if (!row) return std::nullopt;
    // The stored (sealed) row is kept apart from the decrypted copy. openedPictureFile tests its
    // imageData, so an image still held in the column wins over any file.
    const ClipboardItem stored = ClipboardItem::fromRow(*row);
    ClipboardItem item = decrypted(stored, keys);
    // An image moved to its file is read from there. A file that does not
    // open makes the item unreadable as a column does.
    bool fileUnreadable = false;
    if (std::optional<QByteArray> picture =
            persistence::openedPictureFile(stored, localBlobs, keys, fileUnreadable))
        item.imageData = std::move(picture);
    // When the file was unreadable, picture is empty and imageData is left as decrypted; the item
    // is then flagged like an unreadable column.
    if (fileUnreadable) persistence::markContentUnreadable(item);
    return item;
}

std::optional<ClipboardItem> SQLitePersistence::fetchListItem(const QString& id,
                                                              const QString& userId) {
    if (userId.isEmpty()) throw PersistenceSecurityError::missingUserId();
    static const QString sql =
        QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ? AND user_id = ? LIMIT 1")
            .arg(persistence::listColumnList());
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({id, userId}).fetchOne();
    });
    if (!row) return std::nullopt;
    // The single row goes through the same opening path as list pages; the first item of the
    // result is the one returned.
    return persistence::openedItems({*row}, keys).front();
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
            .arg(persistence::listColumnList());
    // Bound in the order group, user, LIMIT, OFFSET. For example, offset 40 with limit 20 yields
    // the 41st through 60th items in the group's order.
    const std::vector<db::Row> rows = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({groupId, userId, limit, offset}).fetchAll();
    });
    return persistence::openedItems(rows, keys);
}

QCoro::Task<std::vector<ClipboardItem>> SQLitePersistence::fetchItemsAsync(QString groupId,
                                                                           QString userId,
                                                                           qint64 offset,
                                                                           qint64 limit) {
    // Named first (docs/coroutines.md).
    auto work = [this, groupId, userId, offset, limit] {
        return fetchItems(groupId, userId, offset, limit);
    };
    auto task = runOnWorker<std::vector<ClipboardItem>>(std::move(work));
    co_return co_await std::move(task);
}

// Unpaged. It selects the full item columns rather than the list columns that fetchItems uses.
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

QCoro::Task<std::vector<ClipboardItem>> SQLitePersistence::searchItemsAsync(
    QString query, QString userId, qint64 offset, qint64 limit, PrivateItemSearch privateItems) {
    // Same pattern as fetchItemsAsync: arguments are copied into the lambda, and searchItems runs
    // on a worker.
    auto work = [this, query, userId, offset, limit, privateItems] {
        return searchItems(query, userId, offset, limit, privateItems);
    };
    auto task = runOnWorker<std::vector<ClipboardItem>>(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<qint64> SQLitePersistence::searchItemsCountAsync(QString query, QString userId,
                                                             PrivateItemSearch privateItems) {
    auto work = [this, query, userId, privateItems] {
        return searchItemsCount(query, userId, privateItems);
    };
    auto task = runOnWorker<qint64>(std::move(work));
    co_return co_await std::move(task);
}

// Returns a default FullImageData when no row matches both id and user.
FullImageData SQLitePersistence::fetchFullImageData(const QString& id, const QString& userId) {
    static const QString sql = QStringLiteral(
        "SELECT image_data, rtf_data, user_id FROM clipboard_items WHERE id = ? AND user_id = ?");
    const std::optional<db::Row> row = db->read([&](db::Connection& c) {
        return c.cached(sql).bind({id, userId}).fetchOne();
    });
    if (!row) return {};
    // The file first, then the column.
    std::optional<QByteArray> sealedImage;
    // The file path is keyed by the row's own user_id, which the WHERE clause makes equal to
    // userId.
    if (const std::optional<QString> owner = row->optionalText(QStringLiteral("user_id"))) {
        if (const std::optional<QString> path = localBlobs.url(*owner, id))
            sealedImage = readWholeFile(*path);
    }
    // The column is used only when there is no path or the file cannot be read. When both are
    // absent, decrypt receives an empty optional.
    if (!sealedImage) sealedImage = row->optionalBlob(QStringLiteral("image_data"));
    FullImageData result;
    // Unlike fetchItem, this marks nothing unreadable; whatever decrypt yields is returned as it
    // is.
    result.imageData = BlobCipher::decrypt(sealedImage, keys);
    result.rtfData = BlobCipher::decrypt(row->optionalBlob(QStringLiteral("rtf_data")), keys);
    return result;
}

}  // namespace corvantile

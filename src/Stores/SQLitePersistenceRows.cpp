/*
 * Builds the SQL pieces and rules shared by the item store. The column lists are built once from
 * ClipboardItem::columnNames() and cached in function statics, so the INSERT and the select lists
 * keep one column order. Fetched rows become items through fromRow and then decryption, and long
 * tables are read in rowid batches.
 */
#include "Stores/SQLitePersistenceRows.h"

#include "Models/ClipboardItem.h"
#include "Platform/Database/Connection.h"
#include "Platform/Database/Row.h"
#include "Stores/SQLitePersistence.h"

#include <QStringList>

#include <limits>

namespace corvantile::persistence {

const QString& itemColumnList() {
    static const QString columns = ClipboardItem::columnNames().join(QStringLiteral(", "));
    return columns;
}

const QString& listColumnList() {
    static const QString columns = [] {
        QStringList names = ClipboardItem::columnNames();
        names.removeAll(QString::fromLatin1(ClipboardItem::Columns::imageData));
        names.removeAll(QString::fromLatin1(ClipboardItem::Columns::rtfData));
        return names.join(QStringLiteral(", "));
    }();
    return columns;
}

std::vector<ClipboardItem> openedItems(const std::vector<db::Row>& rows, EncryptionKeyStore& keys) {
    std::vector<ClipboardItem> items;
    items.reserve(rows.size());
    for (const db::Row& row : rows)
        items.push_back(SQLitePersistence::decrypted(ClipboardItem::fromRow(row), keys));
    return items;
}

void forEachRowInBatches(db::Connection& c, const QString& selectSql, int batchSize,
                         const std::function<void(const db::Row&)>& onRow) {
    db::Statement select = c.prepare(selectSql);
    // Starting below every rowid, the first bind fetches from the table's start.
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        const std::vector<db::Row> rows = select.bind({after, batchSize}).fetchAll();
        if (rows.empty()) return;
        // The cursor is taken from column 0 before any row is handed out, so edits made by onRow
        // cannot move it.
        after = rows.back().value(0).toInt64();
        for (const db::Row& row : rows) onRow(row);
    }
}

const QString& insertItemSql() {
    static const QString sql =
        QStringLiteral("INSERT INTO clipboard_items (%1) VALUES (%2)")
            .arg(itemColumnList(),
                 QStringList(ClipboardItem::columnNames().size(), QStringLiteral("?"))
                     .join(QStringLiteral(", ")));
    return sql;
}

bool pulledRowWins(qint64 pulledModifiedAt, const std::optional<QString>& pulledDeviceId,
                   qint64 localModifiedAt, const std::optional<QString>& localDeviceId) {
    // Different times decide alone, whatever the device ids.
    if (pulledModifiedAt != localModifiedAt) return pulledModifiedAt > localModifiedAt;
    // With equal times, local "A" against pulled "B" gives true, so the pulled row wins. Equal ids
    // give false, so the local row stays.
    return localDeviceId.value_or(QString()).toUtf8() < pulledDeviceId.value_or(QString()).toUtf8();
}

}  // namespace corvantile::persistence

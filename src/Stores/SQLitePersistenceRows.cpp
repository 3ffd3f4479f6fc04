#include "Stores/SQLitePersistenceRows.h"

#include "Models/ClipboardItem.h"

#include <QStringList>

namespace corvantile::persistence {

const QString& insertItemSql() {
    static const QString sql = [] {
        const QStringList& columns = ClipboardItem::columnNames();
        return QStringLiteral("INSERT INTO clipboard_items (%1) VALUES (%2)")
            .arg(columns.join(QStringLiteral(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    }();
    return sql;
}

bool pulledRowWins(qint64 pulledModifiedAt, const std::optional<QString>& pulledDeviceId,
                   qint64 localModifiedAt, const std::optional<QString>& localDeviceId) {
    if (pulledModifiedAt != localModifiedAt) return pulledModifiedAt > localModifiedAt;
    return localDeviceId.value_or(QString()).toUtf8() < pulledDeviceId.value_or(QString()).toUtf8();
}

}  // namespace corvantile::persistence

#pragma once

// Statements and rules shared by the store's item and sync operations.
// Internal to SQLitePersistence's sources.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvantile::persistence {

// One INSERT of every column of an item row, in ClipboardItem::columnNames()
// order, without a conflict clause.
const QString& insertItemSql();

// The last-writer rule between a pulled row and a local one: the later
// modification wins; on equal times the greater device id wins (an absent id
// counts as the empty text) and the local row keeps a full tie, so an unpushed
// edit is never lost to its own echo. Device ids compare by Unicode scalar
// values, which is the byte order of their UTF-8.
bool pulledRowWins(qint64 pulledModifiedAt, const std::optional<QString>& pulledDeviceId,
                   qint64 localModifiedAt, const std::optional<QString>& localDeviceId);

}  // namespace corvantile::persistence

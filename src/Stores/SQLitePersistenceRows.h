#pragma once

// Statements and rules shared by the store's item and sync operations.
// Internal to SQLitePersistence's sources.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace corvantile {
class ClipboardItem;
class DataKey;
class EncryptionKeyStore;
namespace db {
class Connection;
class Row;
}  // namespace db
}  // namespace corvantile

namespace corvantile::persistence {

// Every column of an item row, comma-separated, in ClipboardItem::columnNames()
// order: the select list of a read that returns whole items.
const QString& itemColumnList();

// Stored item rows decoded and their content opened, in the same order.
std::vector<ClipboardItem> openedItems(const std::vector<db::Row>& rows, EncryptionKeyStore& keys);

// The sealed value that a stored text holds as standard Base64, or nothing
// when the text is no such value (a row written before content was sealed).
std::optional<QByteArray> sealedValueOfText(const QString& stored);
// The UTF-8 text sealed in `sealed` under `key`, or nothing when it does not
// open or is no UTF-8.
std::optional<QString> openSealedText(const QByteArray& sealed, const DataKey& key);

// The number of live items of a user's group.
qint64 countLiveItems(db::Connection& c, const QString& groupId, const QString& userId);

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

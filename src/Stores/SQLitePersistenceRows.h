#pragma once

// Statements and rules shared by the store's item and sync operations.
// Internal to SQLitePersistence's sources.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace corvantile {
struct ClipboardItem;
class DataKey;
class EncryptionKeyStore;
class LocalBlobStore;
namespace db {
class Connection;
class Row;
}  // namespace db
}  // namespace corvantile

namespace corvantile::persistence {

// Every column of an item row, comma-separated, in ClipboardItem::columnNames()
// order: the select list of a read that returns whole items.
const QString& itemColumnList();

// Every column but the two full-size values (image_data, rtf_data), in the
// same order: the select list of pages and search results, whose image cards
// carry thumbnails only.
const QString& listColumnList();

// Stored item rows decoded and their content opened, in the same order.
std::vector<ClipboardItem> openedItems(const std::vector<db::Row>& rows, EncryptionKeyStore& keys);

// The sealed value that a stored text holds as standard Base64, or nothing
// when the text is no such value (a row written before content was sealed).
std::optional<QByteArray> sealedValueOfText(const QString& stored);
// The UTF-8 text sealed in `sealed` under `key`, or nothing when it does not
// open or is no UTF-8.
std::optional<QString> openSealedText(const QByteArray& sealed, const DataKey& key);

// The stored form of a text column ("text_content", "source_file_name"):
// standard Base64 of the sealed value of the UTF-8 bytes; nothing stays
// nothing, and the key is then not loaded. Throws what sealing throws.
std::optional<QString> sealedText(const std::optional<QString>& plain, EncryptionKeyStore& keys);
// The same stored form as its bytes (Base64 is ASCII, so they are also its
// UTF-8), for binding as they are (db::SqlValue::utf8Text). `plain` goes as
// soon as its UTF-8 bytes are made: handed the last reference to a long text,
// this holds at most two forms of it at once.
std::optional<QByteArray> sealedTextBytes(std::optional<QString> plain, EncryptionKeyStore& keys);
// A stored text opened. A text that is no sealed value reads as it is (rows
// written before the content was sealed); a sealed value that does not open
// under this key reads as no text and `unreadable`: its Base64 form is never
// handed out as if it were the text. Throws when the key cannot be loaded.
struct OpenedText {
    std::optional<QString> text;
    bool unreadable = false;
};
OpenedText openedText(const std::optional<QString>& stored, EncryptionKeyStore& keys);
// Marks a record read with a value that did not open (its text, or one of
// its image, rich text, thumbnail or image file) as unreadable as a whole:
// ClipboardItem::contentUnreadable, and no text, so that a write that keeps
// the stored text keeps it.
void markContentUnreadable(ClipboardItem& item);
// Throws EncryptionError::decryptionFailed for a record read with content
// that did not open (ClipboardItem::contentUnreadable): no write stores it.
void refuseUnreadableContent(const ClipboardItem& item);
// Throws the same for a record whose text did not open but that carries a
// text of its own: written, it would replace the sealed value that opens
// again once the right key is back. A record that leaves the text out passes,
// for writes that keep the stored text (keepsStoredText).
void refuseReplacingUnreadableText(const ClipboardItem& item);
// Whether a whole-record write keeps the row's stored text, or its stored
// title: the record read it as unreadable and carries none of its own.
bool keepsStoredText(const ClipboardItem& item);
bool keepsStoredTitle(const ClipboardItem& item);

// Whether a record read from a row opened whole: its content (text, picture,
// rich text, thumbnail) and its title.
bool openedWhole(const ClipboardItem& item);
// Whether a row read as `item` goes out with the push, and its picture with
// the upload queue: a deletion always (it carries no content); a live row
// only when it opened whole. Pushed without what did not open, it would
// replace the server's copy with its sealed form or with no text, no title,
// no thumbnail; it stays dirty and goes out once it opens. Its picture waits
// with it: the server does not know the item before its row.
bool pushable(const ClipboardItem& item);

// The picture file of the image row stored as `stored`, when the row keeps
// its picture there rather than inline, opened. Nothing for a row with an
// inline picture or of another kind, an id that is no path, or no file (no
// error: a picture may be only on the server); `unreadable` is set when the
// file is there but does not open.
std::optional<QByteArray> openedPictureFile(const ClipboardItem& stored,
                                            const LocalBlobStore& blobs, EncryptionKeyStore& keys,
                                            bool& unreadable);

// The live row of `userId`'s group `groupId` with duplicate key `key`, other
// than `exceptId`, stored last among those that open whole, their picture
// file too, opened (without the picture of its file). A row that does not
// open is nobody's duplicate: taken for one, it would keep a readable copy
// from being stored, and a picture whose file does not open would swallow
// the good bytes of a new copy. Rows are read one at a time, newest first:
// once a readable copy is stored beside damaged ones, the look-up opens it
// first. Throws what the read and the key store throw.
std::optional<ClipboardItem> readableDuplicate(db::Connection& c, const QString& key,
                                               const QString& groupId, const QString& userId,
                                               const std::optional<QString>& exceptId,
                                               const LocalBlobStore& blobs,
                                               EncryptionKeyStore& keys);

// A stored title opened. A title that is no sealed value is a clear one and
// reads as it is; a sealed title that does not open reads as no title and
// `unreadable` (its Base64 form would show as garbage on the card) and is
// logged by the id of item `itemId` only. Throws when the key cannot be loaded.
OpenedText openedTitle(const std::optional<QString>& stored, const QString& itemId,
                       EncryptionKeyStore& keys);

// Calls `onRow` with every row that `selectSql` gives, fetched in batches of
// `batchSize` in rowid order, so memory holds one batch however long the
// table is. `selectSql` selects the rowid as its first column and takes two
// parameters, the rowid after which a batch starts and the batch size
// ("... WHERE ... AND rowid > ? ORDER BY rowid LIMIT ?"). `onRow` may change
// the rows it is given: a batch is read whole before the first of its rows is
// handed out.
void forEachRowInBatches(db::Connection& c, const QString& selectSql, int batchSize,
                         const std::function<void(const db::Row&)>& onRow);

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

// Applying items pulled from the server: each pulled copy becomes a new row,
// replaces the local row, loses to a local change still waiting to be pushed,
// or turns the local row into a tombstone. One write per call, so a page is
// applied whole or not at all; image files of rows turned into tombstones go
// only after the commit.
#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/RecordDecodingError.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Stores/SQLitePersistenceRows.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace corvantile {

namespace {

// (user id, item id) of image rows turned into tombstones or given another
// picture; their files go after the commit. LocalBlobStore::remove skips ids
// that fail the path rule.
using ImagePairs = std::vector<std::pair<QString, QString>>;

// What deciding about a pulled item needs of the stored row with its id:
// whose it is, whether it is an image, and whether an unpushed local change
// could win over the pulled copy. Read by position, without building an item.
struct LocalState {
    QString userId;
    ContentType contentType = ContentType::text;
    qint64 dirty = 0;
    qint64 lastModifiedAt = 0;
    std::optional<QString> lastModifiedDeviceId;
};

qsizetype columnIndex(const char* name) {
    return ClipboardItem::columnNames().indexOf(QLatin1String(name));
}

qsizetype textColumn() {
    static const qsizetype column = columnIndex(ClipboardItem::Columns::textContent);
    return column;
}

std::optional<QString> optionalText(const db::SqlValue& value) {
    if (value.isNull()) return std::nullopt;
    return value.toText();
}

// By id alone (the primary key): a row of another user must be seen too, or
// the insert that follows would fail on the key and with it every later pull.
std::optional<LocalState> localState(db::Connection& c, const QString& id) {
    static const QString sql = QStringLiteral(
        "SELECT user_id, content_type, dirty, last_modified_at, last_modified_device_id "
        "FROM clipboard_items WHERE id = ? LIMIT 1");
    const std::optional<db::Row> row = c.cached(sql).bind({id}).fetchOne();
    if (!row) return std::nullopt;
    const std::optional<ContentType> type = contentTypeFromRawValue(row->value(1).toText());
    if (!type) {
        throw RecordDecodingError(QStringLiteral("ClipboardItem"),
                                  QString::fromLatin1(ClipboardItem::Columns::contentType),
                                  QStringLiteral("is not a content type"));
    }
    return LocalState{row->value(0).toText(), *type, row->value(2).toInt64(),
                      row->value(3).toInt64(), optionalText(row->value(4))};
}

// The stored row, still sealed: what a merge keeps and compares. Its text
// only `withText`, else it reads as none: a pulled text replaces it whole,
// and a stored text of tens of megabytes, read in, would be held (as UTF-16,
// twice its size) beside every form of the pulled one.
std::optional<ClipboardItem> storedRow(db::Connection& c, const QString& id, bool withText) {
    static const auto sql = [](bool text) {
        QStringList columns = ClipboardItem::columnNames();
        if (!text) columns[textColumn()].prepend(QStringLiteral("NULL AS "));
        return QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ? LIMIT 1")
            .arg(columns.join(QStringLiteral(", ")));
    };
    static const QString withTextSql = sql(true);
    static const QString withoutTextSql = sql(false);
    const std::optional<db::Row> row =
        c.cached(withText ? withTextSql : withoutTextSql).bind({id}).fetchOne();
    if (!row) return std::nullopt;
    return ClipboardItem::fromRow(*row);
}

// The columns the duplicate rule compares or keeps.
struct LocalDuplicate {
    QString id;
    QString userId;
    ContentType contentType = ContentType::text;
    qint64 createdAt = 0;
    qint64 lastModifiedAt = 0;
    std::optional<QString> lastModifiedDeviceId;
};

// The local duplicate of a pulled item: the newest live row of the same user
// in its group with its key, another id, that opens whole (its picture file
// too). A row that does not open never settles a pulled copy: it is never
// pushed itself, so the readable copy turned into a deletion to push would
// take the content off every device. The opened row goes at once; a long
// text is not held beside the pulled one.
std::optional<LocalDuplicate> localDuplicate(db::Connection& c, const ClipboardItem& p,
                                             const LocalBlobStore& blobs,
                                             EncryptionKeyStore& keys) {
    const std::optional<ClipboardItem> row =
        persistence::readableDuplicate(c, p.duplicateKey, p.groupId, p.userId, p.id, blobs, keys);
    if (!row) return std::nullopt;
    return LocalDuplicate{row->id,        row->userId,         row->contentType,
                          row->createdAt, row->lastModifiedAt, row->lastModifiedDeviceId};
}

bool pulledWins(const ClipboardItem& p, qint64 localModifiedAt,
                const std::optional<QString>& localDeviceId) {
    return persistence::pulledRowWins(p.lastModifiedAt, p.lastModifiedDeviceId, localModifiedAt,
                                      localDeviceId);
}

// A pull's write fails as a whole: a failed statement ends it, and the caller
// rolls it back. Its statements say so ("OR ROLLBACK": a failed constraint
// rolls back the transaction, in the counting triggers too). A statement that
// could instead undo itself alone makes SQLite copy every page it changes
// into a journal of its own first, which for an insert that fires a trigger
// cost more than the insert.
const QString& insertRowSql() {
    static const QString sql =
        QString(persistence::insertItemSql())
            .replace(QStringLiteral("INSERT INTO"), QStringLiteral("INSERT OR ROLLBACK INTO"));
    return sql;
}

// The values to bind for a pulled row, its content sealed. The text goes to
// SQLite as the bytes of its sealed Base64 form, and the row's plain text is
// let go as soon as its UTF-8 bytes are made: when this holds the last
// reference to a text of tens of megabytes, its UTF-16 form no longer lives
// beside its sealed forms and SQLite's copy of the row.
std::vector<db::SqlValue> sealedRowValues(ClipboardItem row, EncryptionKeyStore& keys) {
    std::optional<QByteArray> text =
        persistence::sealedTextBytes(std::exchange(row.textContent, std::nullopt), keys);
    std::vector<db::SqlValue> values = SQLitePersistence::encrypted(row, keys).columnValues();
    values[std::size_t(textColumn())] =
        text ? db::SqlValue::utf8Text(std::move(*text)) : db::SqlValue();
    return values;
}

void insertRow(db::Connection& c, ClipboardItem plain, EncryptionKeyStore& keys) {
    db::Statement& insert = c.cached(insertRowSql());
    // The statement keeps what it binds; the values go before the insert
    // runs, which for a long text is one form of it fewer at once.
    insert.bind(sealedRowValues(std::move(plain), keys));
    insert.execute();
}

// Writes the values of the merged row over the stored one. The SET list names
// only the columns whose value differs from the stored row: SQLite rewrites
// the entry of every index that covers a column named in the SET list,
// changed or not, so naming all of them cost a dozen index writes per row and
// made a page of pulled edits several times slower to commit. The resulting
// row is the same. Each distinct SET list is prepared once per connection;
// pulls give few. A stored row read without its text (`textRead` false) gets
// the text written whatever it was.
void updateEncryptedRemoteItem(const std::vector<db::SqlValue>& values,
                               const ClipboardItem& storedSealed, bool textRead,
                               db::Connection& c) {
    const QStringList& columns = ClipboardItem::columnNames();
    const std::vector<db::SqlValue> stored = storedSealed.columnValues();
    QStringList assignments;
    db::Params params;
    for (std::size_t i = 1; i < values.size(); ++i) {  // 0 is the id, which stays
        const bool known = textRead || qsizetype(i) != textColumn();
        if (known && values[i] == stored[i]) continue;
        assignments << columns[qsizetype(i)] + QStringLiteral(" = ?");
        params.push_back(values[i]);
    }
    if (assignments.isEmpty()) return;
    params.emplace_back(storedSealed.id);
    params.emplace_back(storedSealed.userId);
    db::Statement& update = c.cached(QStringLiteral("UPDATE OR ROLLBACK clipboard_items SET ") +
                                     assignments.join(QStringLiteral(", ")) +
                                     QStringLiteral(" WHERE id = ? AND user_id = ?"));
    update.bind(params).execute();
}

// A clean row stays clean: naming "dirty" in the SET list would rewrite its
// entry in the index of changed rows for nothing (see above).
void remoteTombstone(db::Connection& c, const ClipboardItem& p, bool localDirty) {
    static const QString sql = QStringLiteral(
        "UPDATE OR ROLLBACK clipboard_items\n"
        "SET is_deleted = 1,\n"
        "    image_data = NULL, rtf_data = NULL, thumbnail_data = NULL,\n"
        "    deleted_at = ?,\n"
        "    %1remote_version = ?\n"
        "WHERE id = ? AND user_id = ?");
    static const QString cleanSql = sql.arg(QString());
    static const QString dirtySql = sql.arg(QStringLiteral("dirty = 0, "));
    c.cached(localDirty ? dirtySql : cleanSql)
        .bind({p.deletedAt, p.remoteVersion, p.id, p.userId})
        .execute();
}

void duplicateTombstone(db::Connection& c, const LocalDuplicate& duplicate, qint64 now) {
    static const QString sql = QStringLiteral(
        "UPDATE OR ROLLBACK clipboard_items\n"
        "SET is_deleted = 1, deleted_at = ?, dirty = 1,\n"
        "    last_modified_at = ?\n"
        "WHERE id = ? AND user_id = ?");
    c.cached(sql).bind({now, now, duplicate.id, duplicate.userId}).execute();
}

template <typename T>
std::optional<T> firstOf(std::initializer_list<std::optional<T>> candidates) {
    for (const std::optional<T>& candidate : candidates)
        if (candidate) return candidate;
    return std::nullopt;
}

// Whether a pulled image names another picture than the image row stored
// here: both know the SHA-256 of their full-size image (the one its upload
// sent, which a download is checked against), and the two differ. Without
// both there is no sign of a change: a picture never changes on a device of
// this program, and its row comes back from the server without the checksum
// while its upload has not gone through.
bool namesAnotherPicture(const ClipboardItem& p, const ClipboardItem& local) {
    return p.contentType == ContentType::image && local.contentType == ContentType::image &&
           p.blobSha256 && local.blobSha256 &&
           p.blobSha256->compare(*local.blobSha256, Qt::CaseInsensitive) != 0;
}

// The pulled item `p` over the local row, clean, keeping the row's creation
// time. The server carries no full image and no rich text, and maybe no
// thumbnail: for an image, what it leaves out the local row keeps, so for an
// image `local` is the row opened; for a text only its creation time counts.
// The server carries no duplicate key either: an image row keeps the key of
// its picture (the one captured or downloaded here), so that a later copy of
// that picture still finds its card.
ClipboardItem mergedItem(ClipboardItem p, const ClipboardItem& localSealed,
                         const ClipboardItem& local) {
    p.createdAt = localSealed.createdAt;
    p.dirty = 0;
    if (p.contentType != ContentType::image) return p;
    if (local.contentType == ContentType::image && !local.duplicateKey.isEmpty())
        p.duplicateKey = local.duplicateKey;
    const std::optional<qint64> inlineLength =
        local.imageData ? std::optional<qint64>(local.imageData->size()) : std::nullopt;
    p.imageData = firstOf({p.imageData, local.imageData});
    p.rtfData = firstOf({p.rtfData, local.rtfData});
    p.thumbnailData = firstOf({p.thumbnailData, local.thumbnailData});
    p.originalImageWidth = firstOf({p.originalImageWidth, local.originalImageWidth});
    p.originalImageHeight = firstOf({p.originalImageHeight, local.originalImageHeight});
    p.originalImageByteCount = firstOf(
        {p.originalImageByteCount, local.originalImageByteCount, inlineLength, local.blobSize});
    p.blobSize = firstOf({p.blobSize, local.blobSize, local.originalImageByteCount, inlineLength});
    p.blobSha256 = firstOf({p.blobSha256, local.blobSha256});
    p.blobUrl = firstOf({p.blobUrl, local.blobUrl});
    p.blobFailReason = firstOf({p.blobFailReason, local.blobFailReason});
    if (local.blobStatus != QStringLiteral("none")) p.blobStatus = local.blobStatus;
    return p;
}

// The stored form of one byte field of a merged row. Bytes equal to those the
// row holds keep their sealed value: sealing them again would give other
// bytes (a fresh nonce), so the update would rewrite the column, for an image
// a thumbnail of several pages, for nothing. `localSealed` opened to
// `localPlain`, so it is a valid sealed value under the current key. With
// neither the pulled row nor the opened local one holding the field, the
// stored value stays: it is none, or one that did not open (it may under the
// right key).
std::optional<QByteArray> sealedKeeping(const std::optional<QByteArray>& plain,
                                        const std::optional<QByteArray>& localPlain,
                                        const std::optional<QByteArray>& localSealed,
                                        EncryptionKeyStore& keys) {
    if (!plain || plain == localPlain) return localSealed;
    return BlobCipher::encrypt(plain, keys);
}

// The same text coming back for the same id: the server never carries rich
// text, so dropping the local one would lose it. Carried over still sealed.
bool keepsLocalRichText(const ClipboardItem& p, const ClipboardItem& local) {
    return p.contentType == ContentType::text && local.contentType == ContentType::text &&
           !p.rtfData && local.rtfData && !p.duplicateKey.isEmpty() &&
           p.duplicateKey == local.duplicateKey;
}

class RemoteItemApplier {
public:
    RemoteItemApplier(db::Connection& c, const LocalBlobStore& blobs, EncryptionKeyStore& keys,
                      qint64 (*now)())
        : c(c), blobs(blobs), keys(keys), now(now) {}

    ImagePairs imagePairs;

    // Takes `p` over, so that its content goes once it is sealed.
    void apply(ClipboardItem p) {
        const std::optional<LocalState> local = localState(c, p.id);
        if (local && local->userId != p.userId) {
            SystemLog::log(QStringLiteral("SQLitePersistence.upsertRemoteItems: skipped id=") +
                           p.id + QStringLiteral(" — the id is stored under another user"));
            return;
        }
        if (p.isDeleted == 1) return applyTombstone(std::move(p), local);
        if (!local) return applyNewLiveItem(std::move(p));
        applyOverLocalRow(std::move(p), *local);
    }

private:
    void applyTombstone(ClipboardItem p, const std::optional<LocalState>& local) {
        if (!local) {
            p.dirty = 0;
            insertRow(c, std::move(p), keys);
            return;
        }
        if (local->contentType == ContentType::image) imagePairs.emplace_back(local->userId, p.id);
        remoteTombstone(c, p, local->dirty != 0);
    }

    void applyNewLiveItem(ClipboardItem p) {
        if (p.groupId == ClipboardGroup::systemTemporaryId() && !p.duplicateKey.isEmpty()) {
            if (const std::optional<LocalDuplicate> duplicate = localDuplicate(c, p, blobs, keys))
                return settleDuplicate(std::move(p), *duplicate);
        }
        p.dirty = 0;
        insertRow(c, std::move(p), keys);
    }

    void settleDuplicate(ClipboardItem p, const LocalDuplicate& duplicate) {
        const qint64 at = now();
        if (pulledWins(p, duplicate.lastModifiedAt, duplicate.lastModifiedDeviceId)) {
            p.createdAt = duplicate.createdAt;
            p.dirty = 0;
            insertRow(c, std::move(p), keys);
            if (duplicate.contentType == ContentType::image)
                imagePairs.emplace_back(duplicate.userId, duplicate.id);
            duplicateTombstone(c, duplicate, at);
            return;
        }
        // The repeat is kept as a deletion to push, which removes it on the server.
        p.isDeleted = 1;
        p.dirty = 1;
        p.deletedAt = at;
        p.lastModifiedAt = at;
        insertRow(c, std::move(p), keys);
    }

    void applyOverLocalRow(ClipboardItem p, const LocalState& state) {
        if (state.dirty == 1 && !pulledWins(p, state.lastModifiedAt, state.lastModifiedDeviceId))
            return;
        // The whole row only now: a merge keeps parts of it and writes only
        // the columns that change.
        // An image merge opens the stored row, text and all; a text merge
        // keeps nothing of the stored text.
        const bool image = p.contentType == ContentType::image;
        const std::optional<ClipboardItem> local = storedRow(c, p.id, image);
        if (!local) return applyNewLiveItem(std::move(p));
        if (!image) {
            static const qsizetype rtfColumn = columnIndex(ClipboardItem::Columns::rtfData);
            const bool keepsRichText = keepsLocalRichText(p, *local);
            std::vector<db::SqlValue> values =
                sealedRowValues(mergedItem(std::move(p), *local, *local), keys);
            if (keepsRichText) values[std::size_t(rtfColumn)] = local->rtfData;
            return updateEncryptedRemoteItem(values, *local, false, c);
        }
        if (namesAnotherPicture(p, *local)) return replacePicture(std::move(p), *local);
        const ClipboardItem opened = SQLitePersistence::decrypted(*local, keys);
        const ClipboardItem merged = mergedItem(std::move(p), *local, opened);
        // Sealed as any row, then the byte fields that did not change keep
        // their sealed values.
        ClipboardItem withoutBytes = merged;
        withoutBytes.imageData.reset();
        withoutBytes.rtfData.reset();
        withoutBytes.thumbnailData.reset();
        ClipboardItem sealed = SQLitePersistence::encrypted(withoutBytes, keys);
        sealed.imageData =
            sealedKeeping(merged.imageData, opened.imageData, local->imageData, keys);
        sealed.rtfData = sealedKeeping(merged.rtfData, opened.rtfData, local->rtfData, keys);
        sealed.thumbnailData =
            sealedKeeping(merged.thumbnailData, opened.thumbnailData, local->thumbnailData, keys);
        updateEncryptedRemoteItem(sealed.columnValues(), *local, true, c);
    }

    // Another picture under the same id: nothing of the stored one fits it,
    // neither its image (a paste would give the old picture, and with it
    // here the new one would never be fetched), nor its thumbnail, sizes,
    // upload state or key. The row takes the pulled copy as a pulled text
    // does; its image is fetched when it is first needed, and its key comes
    // with it. The old image file goes after the commit.
    void replacePicture(ClipboardItem p, const ClipboardItem& localSealed) {
        imagePairs.emplace_back(localSealed.userId, localSealed.id);
        p.createdAt = localSealed.createdAt;
        p.dirty = 0;
        updateEncryptedRemoteItem(sealedRowValues(std::move(p), keys), localSealed, true, c);
    }

    db::Connection& c;
    const LocalBlobStore& blobs;
    EncryptionKeyStore& keys;
    qint64 (*now)();
};

// A page of pulled items changes more than a thousand pages of the file, and
// with SQLite's default cache (2 MB) the writer spilled them to the log before
// the commit and read them back. From the first pull on, the writer's cache
// holds that much, and with it the index pages that the next pages touch.
// Only then: the writer's first read of a fresh store walks a whole index,
// and filling a large cache with it made that first read slower.
const QString kPullCachePragma = QStringLiteral("PRAGMA cache_size = -16384");  // KiB

// A text's duplicate key is an HMAC under this device's data key, so a key
// made elsewhere would never match the same text here (and a plain
// "text:" + text key would keep the clipboard text readable). Pulled text
// items get the key of their text as this device computes it. An image's key
// needs its picture, which a pull does not carry: a merge keeps the key of
// the picture stored here, and a download gives one (storeDownloadedImage).
void giveLocalDuplicateKeys(std::vector<ClipboardItem>& items, EncryptionKeyStore& keys) {
    std::optional<DuplicateKeyHasher> hasher;
    for (ClipboardItem& item : items) {
        if (item.contentType != ContentType::text) continue;
        if (!hasher) hasher = keys.duplicateKeyHasher();
        item.duplicateKey = ClipboardItem::computeDuplicateKey(ContentType::text, item.textContent,
                                                               std::nullopt, *hasher);
    }
}

}  // namespace

void SQLitePersistence::upsertRemoteItems(std::vector<ClipboardItem> items) {
    if (items.empty()) return;
    giveLocalDuplicateKeys(items, keys);
    // One write; any error rolls the whole list back and drops the pairs.
    // Each item is handed on whole, so its content goes once it is stored.
    const ImagePairs pairs = db->write([&](db::Connection& c) {
        c.cached(kPullCachePragma).execute();
        RemoteItemApplier applier(c, localBlobs, keys, &SQLitePersistence::nowMs);
        for (ClipboardItem& p : items) applier.apply(std::move(p));
        return std::move(applier.imagePairs);
    });
    // Files only after the commit; a failed removal is not the caller's.
    for (const auto& [userId, itemId] : pairs) localBlobs.remove(userId, itemId);
}

}  // namespace corvantile

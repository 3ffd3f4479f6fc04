/*
 * Holds each account's synchronised rows, pictures and remembered acknowledgements in memory. When
 * m_log is set, every change it makes is also appended there as StateChange records for a journal
 * to commit. push checks each change against its resource's shape and replays the remembered
 * answer for a resent client_op_id. Otherwise it applies the change if it is not older than the
 * stored row, stamping it with the account's next sequence number; pull pages through rows newer
 * than a cursor in that order. Pictures kept by uploadBlob live in a PictureFolder when m_pictures
 * is set, or in memory otherwise; the same per-account sequence versions them. restore rebuilds
 * the maps from a snapshot without logging, and dropStale prunes expired acks and the pictures of
 * deleted items.
 */
#include "devserver/SyncStore.h"

#include "devserver/PictureFolder.h"

#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Platform/Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <stdexcept>

namespace corvantile::server {

namespace {

// The keys each kind of change must or may carry, and its primary key.
struct ChangeShape {
    // The field whose string value is the row's key within its resource, such as item_id for
    // items.
    QString key;
    QStringList requiredStrings;
    QStringList requiredIntegers;
    QStringList requiredBooleans;
    // Keys that may be absent; they are read with the optional readers, so a wrong type still
    // fails.
    QStringList optionalStrings;
    QStringList optionalIntegers;
};

// The shapes are built once as function-local statics. Any resource other than the three gives
// nullptr.
const ChangeShape* shapeOf(const QString& resource) {
    static const ChangeShape items{
        QStringLiteral("item_id"),
        {"client_op_id", "item_id", "group_id", "content_type", "last_modified_device_id"},
        {"visibility_type", "sort_order", "last_modified_at"},
        {"is_deleted"},
        {"text_content", "thumbnail_b64", "source_file_name", "source_app_bundle_id",
         "created_device_os", "created_device_id", "last_modified_device_os"},
        {"deleted_at"},
    };
    static const ChangeShape groups{
        QStringLiteral("group_id"),
        {"client_op_id", "group_id", "name"},
        {"sort_order", "last_modified_at"},
        {"is_system", "is_deleted"},
        {"color_hex", "last_modified_device_id"},
        {"deleted_at"},
    };
    static const ChangeShape settings{
        QStringLiteral("key"),
        {"client_op_id", "key", "value", "last_modified_device_id"},
        {"last_modified_at"},
        {"is_deleted"},
        {},
        {},
    };
    if (resource == QStringLiteral("items")) return &items;
    if (resource == QStringLiteral("groups")) return &groups;
    if (resource == QStringLiteral("settings")) return &settings;
    return nullptr;
}

// An unknown resource is an exception for the caller, whereas a malformed change becomes an error
// ack in applyChange.
const ChangeShape& requireShape(const QString& resource) {
    const ChangeShape* shape = shapeOf(resource);
    if (!shape) throw std::invalid_argument("unknown resource");
    return *shape;
}

// Throws JsonDecodingError when a key is missing or of the wrong type.
void validate(const QJsonObject& change, const ChangeShape& shape) {
    // Only the throwing matters; the values read are dropped. Keys not listed in the shape are not
    // checked and stay in the stored record.
    const JsonObjectReader reader{QJsonValue(change)};
    for (const QString& key : shape.requiredStrings) reader.string(key);
    for (const QString& key : shape.requiredIntegers) reader.int64(key);
    for (const QString& key : shape.requiredBooleans) reader.boolean(key);
    for (const QString& key : shape.optionalStrings) reader.optionalString(key);
    for (const QString& key : shape.optionalIntegers) reader.optionalInt64(key);
}

// pk is an empty string when the change has no key field.
QJsonObject ack(const QString& operation, const QString& pk, const QString& status) {
    return QJsonObject{{"client_op_id", operation}, {"pk", pk}, {"status", status}};
}

}  // namespace

SyncStore::SyncStore(Clock& clock, qint64 maxBlobBytes, AckBounds ackBounds)
    : m_clock(clock), m_maxBlobBytes(maxBlobBytes), m_ackBounds(ackBounds) {
    // The newest ack stays whatever the bound: a resend right after gets it.
    m_ackBounds.maxPerAccount = std::max<qsizetype>(1, m_ackBounds.maxPerAccount);
}

// Accepts 1 to 128 ASCII letters, digits, '.', '_', ':' or '-', not starting with a dot. For
// example "a:b-1" passes, while ".", "..", ".x" and "a/b" fail. These ids become row keys and the
// last segment of blob_url.
bool SyncStore::isPlainId(const QString& id) {
    if (id.isEmpty() || id.size() > 128 || id.startsWith(u'.')) return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'.' || c == u'_' || c == u':' || c == u'-';
    });
}

// Without a log the change lives only in memory.
void SyncStore::record(StateChange change) {
    if (m_log) m_log->push_back(std::move(change));
}

// Rebuilds the maps directly without calling record(), so a restore logs nothing. Restored
// pictures get empty in-memory bytes, because their content is in their file.
void SyncStore::restore(const StateSnapshot& snapshot) {
    for (const SequenceRecord& sequence : snapshot.sequences)
        m_accounts[sequence.userId].sequence = sequence.sequence;
    for (const RowRecord& row : snapshot.rows)
        m_accounts[row.userId].resources[row.resource].insert(row.key,
                                                              Row{row.record, row.sequence});
    for (const BlobRecord& blob : snapshot.blobs)
        m_accounts[blob.userId].blobs.insert(
            blob.itemId,
            Blob{{}, blob.file, blob.size, blob.sha256, blob.etag, blob.version, blob.storedAt});
    // Oldest first, as they were remembered.
    for (const AckRecord& ack : snapshot.acks) {
        Account& account = m_accounts[ack.userId];
        // Should the snapshot hold an operation twice, the first (oldest) copy is kept.
        if (account.acksByOperation.contains(ack.operation)) continue;
        account.acksByOperation.insert(ack.operation, RememberedAck{ack.ack, ack.storedAt});
        account.ackOrder.push_back(ack.operation);
    }
}

// Goes through every account: it first prunes acks beyond the bounds, then drops the pictures
// whose item row is deleted. Each drop logs a BlobRemoval, a PictureRemoval and the rewritten row.
void SyncStore::dropStale() {
    const QString itemsResource = QStringLiteral("items");
    for (auto account = m_accounts.begin(); account != m_accounts.end(); ++account) {
        const QString& userId = account.key();
        forgetOldAcks(*account, userId);
        const auto items = account->resources.find(itemsResource);
        if (items == account->resources.end()) continue;
        // The item ids are collected first, because dropPicture erases from account->blobs, which
        // the loop is walking.
        QStringList deleted;
        for (auto blob = account->blobs.cbegin(); blob != account->blobs.cend(); ++blob) {
            const auto row = items->constFind(blob.key());
            if (row != items->cend() && isDeleted(row->record)) deleted.append(blob.key());
        }
        for (const QString& itemId : std::as_const(deleted)) {
            dropPicture(*account, userId, itemId);
            // The row names the picture no more. Its version stays: nothing
            // a client keeps of a deleted item changes.
            Row& row = (*items)[itemId];
            detachBlob(row.record);
            row.reserialize();
            record(RowRecord{userId, itemsResource, itemId, row.record, row.sequence});
        }
    }
}

// The compact JSON is cached so pull can sum sizes and send rows without serialising again. Any
// edit of record must be followed by reserialize(), as dropStale and uploadBlob do.
SyncStore::Row::Row(QJsonObject record, qint64 sequence)
    : record(std::move(record)), sequence(sequence) {
    reserialize();
}

void SyncStore::Row::reserialize() {
    json = QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Takes the rows with a sequence above `since` in ascending order, limited by `limit` and
// `maxBytes`. The first row is always taken, even one larger than maxBytes, so a page is never
// empty while rows remain. Example: maxBytes 100 and rows of 60 and 50 bytes. The first gives 60;
// the second makes 110 > 100 and stops, so has_more is true and next_cursor is the first row's
// sequence.
SyncStore::PulledPage SyncStore::pull(const QString& userId, const QString& resource, qint64 since,
                                      int limit, qint64 maxBytes) const {
    requireShape(resource);
    QList<const Row*> changed;
    qint64 newest = 0;
    const auto account = m_accounts.constFind(userId);
    if (account != m_accounts.cend()) {
        const auto stored = account->resources.constFind(resource);
        if (stored != account->resources.cend()) {
            for (const Row& row : *stored) {
                // newest covers every row, not only the changed ones, so an up-to-date client gets
                // back the cursor it already had.
                newest = std::max(newest, row.sequence);
                if (row.sequence > since) changed.append(&row);
            }
        }
    }
    std::sort(changed.begin(), changed.end(),
              [](const Row* a, const Row* b) { return a->sequence < b->sequence; });
    qsizetype taken = 0;
    qint64 bytes = 0;
    while (taken < changed.size() && taken < limit) {
        bytes += changed[taken]->json.size();
        if (taken > 0 && bytes > maxBytes) break;
        ++taken;
    }
    const bool hasMore = changed.size() > taken;
    changed.resize(taken);

    PulledPage page;
    page.listKey = resource;
    page.records.reserve(changed.size());
    for (const Row* row : changed) page.records.append(row->json);
    // With nothing newer the cursor is the newest row, 0 for an empty account.
    const qint64 nextCursor = changed.isEmpty() ? newest : changed.last()->sequence;
    page.data = QJsonObject{
        {"resource", resource}, {"next_cursor", QJsonValue(nextCursor)}, {"has_more", hasMore}};
    return page;
}

// A resent client_op_id is answered from memory without being applied again. Only accepted answers
// are remembered, so a conflict or an error is decided afresh on a resend. Acks are pruned once,
// after the whole batch, so this batch's acks count toward the bound.
QJsonObject SyncStore::push(const QString& userId, const QString& resource,
                            const QJsonArray& changes) {
    requireShape(resource);
    // The account is created even when the batch is empty.
    Account& account = m_accounts[userId];
    QJsonArray acks;
    for (const QJsonValue& value : changes) {
        // A value that is not an object becomes an empty object. It fails validation and gets an
        // error ack with an empty pk.
        const QJsonObject change = value.toObject();
        const QString operation = change.value(QStringLiteral("client_op_id")).toString();
        if (!operation.isEmpty()) {
            const auto remembered = account.acksByOperation.constFind(operation);
            if (remembered != account.acksByOperation.cend()) {
                acks.append(remembered->ack);
                continue;
            }
        }
        const QJsonObject answer = applyChange(account, userId, resource, change);
        if (!operation.isEmpty() &&
            answer.value(QStringLiteral("status")) == QStringLiteral("accepted"))
            rememberAck(account, userId, operation, answer);
        acks.append(answer);
    }
    forgetOldAcks(account, userId);
    return QJsonObject{{"acks", acks}};
}

// The ack joins the back of ackOrder, which keeps the front the oldest for forgetOldAcks.
void SyncStore::rememberAck(Account& account, const QString& userId, const QString& operation,
                            const QJsonObject& ack) {
    const qint64 now = m_clock.nowMs();
    account.acksByOperation.insert(operation, RememberedAck{ack, now});
    account.ackOrder.push_back(operation);
    record(AckRecord{userId, operation, ack, now});
}

// Pops from the front while there are more acks than maxPerAccount or the oldest is at least
// retentionMs old, logging an AckRemoval for each. Example: bound 2, retention 1000, acks stored
// at 0, 10 and 20, now 500. The first goes for the count; the second is 490 old, so the loop
// stops. An order entry with no ack behind it is dropped without a removal record.
void SyncStore::forgetOldAcks(Account& account, const QString& userId) {
    const qint64 now = m_clock.nowMs();
    while (!account.ackOrder.empty()) {
        const QString operation = account.ackOrder.front();
        const auto oldest = account.acksByOperation.constFind(operation);
        const bool beyondCount = qsizetype(account.ackOrder.size()) > m_ackBounds.maxPerAccount;
        if (oldest != account.acksByOperation.cend() && !beyondCount &&
            now - oldest->storedAt < m_ackBounds.retentionMs)
            break;
        account.ackOrder.pop_front();
        if (oldest == account.acksByOperation.cend()) continue;
        account.acksByOperation.erase(oldest);
        record(AckRemoval{userId, operation});
    }
}

// Validation and plain-id failures become an "error" ack with code 40000 rather than an exception.
// A stored row wins only when its last_modified_at is strictly greater. With stored 200, an
// incoming 200 is accepted, while 199 is a conflict carrying the stored sequence (and, for items,
// the stored record).
QJsonObject SyncStore::applyChange(Account& account, const QString& userId, const QString& resource,
                                   const QJsonObject& change) {
    const ChangeShape& shape = requireShape(resource);
    const QString operation = change.value(QStringLiteral("client_op_id")).toString();
    const QString pk = change.value(shape.key).toString();
    try {
        validate(change, shape);
        if (!isPlainId(pk)) throw JsonDecodingError(shape.key, QStringLiteral("not a plain id"));
    } catch (const JsonDecodingError&) {
        QJsonObject refused = ack(operation, pk, QStringLiteral("error"));
        refused.insert(QStringLiteral("code"), 40000);
        refused.insert(QStringLiteral("message"), QStringLiteral("参数错误"));
        return refused;
    }

    QHash<QString, Row>& rows = account.resources[resource];
    const qint64 changedAt = change.value(QStringLiteral("last_modified_at")).toInteger();
    const auto existing = rows.constFind(pk);
    if (existing != rows.cend() &&
        existing->record.value(QStringLiteral("last_modified_at")).toInteger() > changedAt) {
        QJsonObject conflict = ack(operation, pk, QStringLiteral("conflict"));
        conflict.insert(QStringLiteral("version"), QJsonValue(existing->sequence));
        if (resource == QStringLiteral("items"))
            conflict.insert(QStringLiteral("server_item"), existing->record);
        return conflict;
    }

    // The stored record is the change as sent, minus client_op_id, plus user_id for items and the
    // new version.
    QJsonObject record = change;
    record.remove(QStringLiteral("client_op_id"));
    // Picture data on an item comes from the server's side. A deleted item loses its picture; a
    // live one with an uploaded picture gets its metadata back, even when the client's change left
    // it out.
    if (resource == QStringLiteral("items")) {
        record.insert(QStringLiteral("user_id"), userId);
        // A deleted item is never shown again: its picture would only fill
        // the server's disk.
        if (isDeleted(record)) {
            dropPicture(account, userId, pk);
            detachBlob(record);
        } else if (account.blobs.contains(pk)) {
            attachBlob(record, pk, account.blobs.value(pk));
        }
    }
    // One counter per account is shared by all resources and pictures, so each version is unique
    // within the account. Both the row and the new counter value are logged.
    const qint64 version = ++account.sequence;
    record.insert(QStringLiteral("version"), QJsonValue(version));
    rows.insert(pk, Row{record, version});
    this->record(RowRecord{userId, resource, pk, record, version});
    this->record(SequenceRecord{userId, version});

    QJsonObject accepted = ack(operation, pk, QStringLiteral("accepted"));
    accepted.insert(QStringLiteral("version"), QJsonValue(version));
    return accepted;
}

// The hex digest and quoted etag are Latin-1 byte strings. The item id is a plain id, so it forms
// a single path segment in blob_url.
void SyncStore::attachBlob(QJsonObject& record, const QString& itemId, const Blob& blob) {
    record.insert(QStringLiteral("image_blob_meta"),
                  QJsonObject{{"size", QJsonValue(blob.size)},
                              {"sha256", QString::fromLatin1(blob.sha256)},
                              {"etag", QString::fromLatin1(blob.etag)}});
    record.insert(QStringLiteral("blob_url"), QStringLiteral("/api/v1/sync/blob/") + itemId);
}

void SyncStore::detachBlob(QJsonObject& record) {
    record.remove(QStringLiteral("image_blob_meta"));
    record.remove(QStringLiteral("blob_url"));
}

// An absent or non-boolean is_deleted counts as not deleted.
bool SyncStore::isDeleted(const QJsonObject& record) {
    return record.value(QStringLiteral("is_deleted")).toBool();
}

void SyncStore::dropPicture(Account& account, const QString& userId, const QString& itemId) {
    const auto blob = account.blobs.constFind(itemId);
    if (blob == account.blobs.cend()) return;
    // The record goes in the request's transaction and the file only once
    // that is written: a server that dies between the two leaves a file no
    // record names, which its next start removes, never a record without
    // its file.
    record(BlobRemoval{userId, itemId});
    // An empty file name means the picture was kept in memory, so there is nothing on disk to
    // remove.
    if (!blob->file.isEmpty()) record(PictureRemoval{blob->file});
    account.blobs.erase(blob);
}

ContractResponse SyncStore::noSuchItem() {
    return ContractResponse::envelope(10011, QStringLiteral("条目不存在"),
                                      QJsonValue(QJsonValue::Undefined), 404);
}

ContractResponse SyncStore::blobTooLarge() {
    return ContractResponse::envelope(10012, QStringLiteral("图片超过大小上限"),
                                      QJsonValue(QJsonValue::Undefined), 413);
}

// Checks run from cheapest to dearest: size first, so an oversized body is never hashed, then the
// hash. A missing declared digest fails like a wrong one; the declared digest is compared after
// lowering against the lowercase hex. An item with no row yet is accepted, and applyChange
// attaches the picture when the item arrives.
ContractResponse SyncStore::uploadBlob(const QString& userId, const QString& itemId,
                                       const QByteArray& bytes,
                                       const std::optional<QByteArray>& declaredSha256) {
    if (bytes.size() > m_maxBlobBytes) return blobTooLarge();
    const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (!declaredSha256 || declaredSha256->toLower() != sha256)
        return ContractResponse::envelope(10013, QStringLiteral("图片校验失败"),
                                          QJsonValue(QJsonValue::Undefined), 400);
    // Also when the deletion came while the picture was on its way.
    if (itemPresence(userId, itemId) == ItemPresence::deleted) return noSuchItem();

    // The etag is the hex digest in double quotes, so identical bytes always give the same etag.
    // The version is filled in below.
    Blob blob{{}, {}, bytes.size(), sha256, '"' + sha256 + '"', 0, m_clock.nowMs()};
    if (m_pictures) {
        // On disk before its record: a failed write changes nothing.
        try {
            blob.file = m_pictures->write(bytes);
        } catch (const std::runtime_error&) {
            return ContractResponse::envelope(50000, QStringLiteral("服务器内部错误"),
                                              QJsonValue(QJsonValue::Undefined), 500);
        }
    } else {
        blob.bytes = bytes;
    }
    Account& account = m_accounts[userId];
    // The replaced picture's file is logged for removal after commit, and the new record names the
    // new file.
    blob.version = ++account.sequence;
    if (const auto replaced = account.blobs.constFind(itemId);
        replaced != account.blobs.cend() && !replaced->file.isEmpty())
        record(PictureRemoval{replaced->file});
    account.blobs.insert(itemId, blob);
    record(BlobRecord{userId, itemId, blob.file, blob.size, blob.sha256, blob.etag, blob.version,
                      blob.storedAt});
    record(SequenceRecord{userId, blob.version});
    // Other devices learn of the image through the item's next pull.
    const QString itemsResource = QStringLiteral("items");
    QHash<QString, Row>& items = account.resources[itemsResource];
    // The item row is restamped with the picture's version so it passes every puller's cursor.
    // Example: a row at 5 with the counter at 7 gets 8, and a client that pulled up to 7 sees it
    // on its next pull.
    if (auto row = items.find(itemId); row != items.end()) {
        attachBlob(row->record, itemId, blob);
        row->sequence = blob.version;
        row->record.insert(QStringLiteral("version"), QJsonValue(blob.version));
        row->reserialize();
        record(RowRecord{userId, itemsResource, itemId, row->record, row->sequence});
    }
    return ContractResponse::success(QJsonObject{{"item_id", itemId},
                                                 {"size", QJsonValue(qint64(bytes.size()))},
                                                 {"etag", QString::fromLatin1(blob.etag)},
                                                 {"version", QJsonValue(blob.version)},
                                                 {"stored_at", QJsonValue(blob.storedAt)}});
}

// If-None-Match is compared byte for byte with the quoted etag; lists and weak tags are not
// parsed. A 304 carries the ETag and no body.
ContractResponse SyncStore::downloadBlob(const QString& userId, const QString& itemId,
                                         const std::optional<QByteArray>& ifNoneMatch) const {
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.cend() || !account->blobs.contains(itemId))
        return ContractResponse::envelope(10011, QStringLiteral("资源不存在"),
                                          QJsonValue(QJsonValue::Undefined), 404);
    const Blob& blob = account->blobs[itemId];
    if (ifNoneMatch && *ifNoneMatch == blob.etag) {
        ContractResponse notModified = ContractResponse::bytes(304, {}, {});
        notModified.headers.append({"ETag", blob.etag});
        return notModified;
    }
    // In folder mode blob.bytes is empty and the body comes from the file opened below.
    ContractResponse found =
        ContractResponse::bytes(200, blob.bytes, QByteArrayLiteral("application/octet-stream"));
    found.headers.append({"ETag", blob.etag});
    if (m_pictures) {
        // Opened now: a later upload of the item replaces the file, and the
        // answer keeps reading the one it began with.
        std::unique_ptr<QFile> file = m_pictures->open(blob.file);
        // A missing file, or one whose size differs from the record, answers 404 rather than
        // sending a body of the wrong length.
        if (!file || file->size() != blob.size)
            return ContractResponse::envelope(10011, QStringLiteral("资源不存在"),
                                              QJsonValue(QJsonValue::Undefined), 404);
        found.bodyFile = std::shared_ptr<QIODevice>(std::move(file));
        found.bodyFileBytes = blob.size;
    }
    return found;
}

// Returns the stored records keyed and ordered by key. An unknown account or resource gives an
// empty map; unlike pull, this never throws.
QMap<QString, QJsonObject> SyncStore::rows(const QString& userId, const QString& resource) const {
    QMap<QString, QJsonObject> result;
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.cend()) return result;
    const QHash<QString, Row> rows = account->resources.value(resource);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) result.insert(it.key(), it->record);
    return result;
}

// Stores a record with no shape check, conflict check or plain-id check; only the resource must be
// known. A record without its key field is stored under an empty key. An existing picture's
// metadata is not attached here.
qint64 SyncStore::putRow(const QString& userId, const QString& resource, QJsonObject record) {
    const ChangeShape& shape = requireShape(resource);
    Account& account = m_accounts[userId];
    const qint64 version = ++account.sequence;
    record.remove(QStringLiteral("client_op_id"));
    if (resource == QStringLiteral("items")) record.insert(QStringLiteral("user_id"), userId);
    record.insert(QStringLiteral("version"), QJsonValue(version));
    const QString key = record.value(shape.key).toString();
    if (resource == QStringLiteral("items") && isDeleted(record)) {
        dropPicture(account, userId, key);
        detachBlob(record);
    }
    account.resources[resource].insert(key, Row{record, version});
    this->record(RowRecord{userId, resource, key, record, version});
    this->record(SequenceRecord{userId, version});
    return version;
}

// Logs a removal for each picture file, then forgets the account's rows, pictures, acks and
// counter, and logs AccountDataRemoval.
void SyncStore::clear(const QString& userId) {
    if (const auto account = m_accounts.constFind(userId); account != m_accounts.cend())
        for (const Blob& blob : account->blobs)
            if (!blob.file.isEmpty()) record(PictureRemoval{blob.file});
    m_accounts.remove(userId);
    record(AccountDataRemoval{userId});
}

// nullopt for an unknown account or item. In folder mode the bytes are read from the picture's
// file.
std::optional<QByteArray> SyncStore::blob(const QString& userId, const QString& itemId) const {
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.cend() || !account->blobs.contains(itemId)) return std::nullopt;
    const Blob& blob = account->blobs[itemId];
    if (m_pictures) return m_pictures->read(blob.file);
    return blob.bytes;
}

// none when the account, its items or the row is missing. A row that is kept but marked deleted
// counts as deleted.
SyncStore::ItemPresence SyncStore::itemPresence(const QString& userId,
                                                const QString& itemId) const {
    const auto account = m_accounts.constFind(userId);
    if (account == m_accounts.cend()) return ItemPresence::none;
    const auto items = account->resources.constFind(QStringLiteral("items"));
    if (items == account->resources.cend()) return ItemPresence::none;
    const auto row = items->constFind(itemId);
    if (row == items->cend()) return ItemPresence::none;
    return isDeleted(row->record) ? ItemPresence::deleted : ItemPresence::live;
}

}  // namespace corvantile::server

#pragma once

#include "devserver/ContractResponse.h"
#include "devserver/StateChange.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace corvantile {
class Clock;
}

namespace corvantile::server {

class PictureFolder;

// The server's copy of every account's items, groups, setting rows and image
// blobs, with the versions and cursors of the sync contract:
// - every accepted change gets the account's next sequence number, which is
//   the row's "version" and the cursor a pull continues from;
// - a pull returns the rows of one resource changed after "since", oldest
//   first, a page bounded by its count and by its bytes; an account that
//   holds no rows answers cursor 0;
// - a push answers one ack per change: "accepted" with the new version,
//   "conflict" with the server's copy when the server's row changed later than
//   the change, or "error" with code 40000 for a change that is not complete;
// - an accepted change's ack is remembered by its "client_op_id", and the
//   change sent again gets it again instead of a second version, for as long
//   as a client may send it again (AckBounds). A conflict is not remembered:
//   a row only ever gets newer, so the change sent again meets a conflict
//   again, with the server's copy as it is then, and a remembered one would
//   hold a whole copy of the row;
// - a blob is checked against its "X-Blob-SHA256", refused over the size
//   limit (HTTP 413, code 10012), and served with an ETag (304 when it matches
//   "If-None-Match"); with a picture folder its bytes live there, read when
//   asked for, else (the tests' server) in memory;
// - a deleted item keeps no picture: the deletion takes it along (record and
//   file), and a picture for a deleted item is refused as for no item;
// - a row's key and a blob's item id are plain ids (letters, digits and
//   "._:-", not starting with a dot, at most 128 characters): "../x" and the
//   like are refused.
class SyncStore {
public:
    // How long and how many of an account's acks are remembered: the oldest
    // go when they are older than `retentionMs` or beyond `maxPerAccount`.
    struct AckBounds {
        qint64 retentionMs = 24 * 3600 * 1000;
        qsizetype maxPerAccount = 10000;
    };

    SyncStore(Clock& clock, qint64 maxBlobBytes, AckBounds ackBounds);

    // A page of a pull: the data object of the answer without its list of
    // records, and the records, oldest first, each already in compact JSON
    // (a page of thumbnails is megabytes, and writing it out again on every
    // pull was most of the server's time).
    struct PulledPage {
        QJsonObject data;
        QString listKey;  // the resource: the key the records go under
        QList<QByteArray> records;
    };
    // At most `limit` rows, and no more than fit in `maxBytes` of records
    // (the first row always comes, whatever its size). Throws
    // std::invalid_argument for an unknown resource.
    PulledPage pull(const QString& userId, const QString& resource, qint64 since, int limit,
                    qint64 maxBytes) const;
    // The data of the push answer; throws std::invalid_argument for an
    // unknown resource.
    QJsonObject push(const QString& userId, const QString& resource, const QJsonArray& changes);

    ContractResponse uploadBlob(const QString& userId, const QString& itemId,
                                const QByteArray& bytes,
                                const std::optional<QByteArray>& declaredSha256);
    ContractResponse downloadBlob(const QString& userId, const QString& itemId,
                                  const std::optional<QByteArray>& ifNoneMatch) const;

    // Rows as the server holds them ("items", "groups", "settings"), by key.
    QMap<QString, QJsonObject> rows(const QString& userId, const QString& resource) const;
    // Puts a row as another device would have pushed it; returns its version.
    qint64 putRow(const QString& userId, const QString& resource, QJsonObject record);
    // Forgets everything of an account (the server lost its data).
    void clear(const QString& userId);
    std::optional<QByteArray> blob(const QString& userId, const QString& itemId) const;
    // Whether the account has a row of that item, and whether it is deleted.
    enum class ItemPresence { none, deleted, live };
    ItemPresence itemPresence(const QString& userId, const QString& itemId) const;
    // Pictures are kept in `folder` from now on (before restore()).
    void keepPicturesIn(PictureFolder* folder) { m_pictures = folder; }
    void setMaxBlobBytes(qint64 bytes) { m_maxBlobBytes = bytes; }
    qint64 maxBlobBytes() const { return m_maxBlobBytes; }
    // The answer to an image larger than maxBlobBytes.
    static ContractResponse blobTooLarge();
    // The answer to a picture for no live item of the account.
    static ContractResponse noSuchItem();

    // From now on every change is also appended to `log` (none: not recorded).
    void setChangeLog(std::vector<StateChange>* log) { m_log = log; }
    // Puts back the rows, blobs, acks and sequences of a snapshot.
    void restore(const StateSnapshot& snapshot);
    // Lets go of what a restored state holds beyond its use: the acks past
    // their bounds, and the pictures of deleted items that earlier versions
    // kept. Recorded in the change log.
    void dropStale();

    // Whether `id` may name a row or a blob.
    static bool isPlainId(const QString& id);

private:
    struct Row {
        Row() = default;
        Row(QJsonObject record, qint64 sequence);
        // After a change to `record`.
        void reserialize();

        QJsonObject record;
        qint64 sequence = 0;
        QByteArray json;  // `record` in compact JSON
    };
    struct Blob {
        QByteArray bytes;  // without a picture folder
        QString file;      // with one
        qint64 size = 0;
        QByteArray sha256;
        QByteArray etag;
        qint64 version = 0;
        qint64 storedAt = 0;
    };
    struct RememberedAck {
        QJsonObject ack;
        qint64 storedAt = 0;
    };
    struct Account {
        qint64 sequence = 0;
        QHash<QString, QHash<QString, Row>> resources;  // resource -> key -> row
        QHash<QString, Blob> blobs;
        QHash<QString, RememberedAck> acksByOperation;
        std::deque<QString> ackOrder;  // the operations of acksByOperation, oldest first
    };

    QJsonObject applyChange(Account& account, const QString& userId, const QString& resource,
                            const QJsonObject& change);
    static void attachBlob(QJsonObject& record, const QString& itemId, const Blob& blob);
    static void detachBlob(QJsonObject& record);
    static bool isDeleted(const QJsonObject& record);
    // The item's picture goes: its record now, its file once that is written.
    void dropPicture(Account& account, const QString& userId, const QString& itemId);
    void rememberAck(Account& account, const QString& userId, const QString& operation,
                     const QJsonObject& ack);
    // The account's oldest acks go while they are past the bounds.
    void forgetOldAcks(Account& account, const QString& userId);
    void record(StateChange change);

    Clock& m_clock;
    qint64 m_maxBlobBytes;
    AckBounds m_ackBounds;
    PictureFolder* m_pictures = nullptr;
    QHash<QString, Account> m_accounts;
    std::vector<StateChange>* m_log = nullptr;
};

}  // namespace corvantile::server

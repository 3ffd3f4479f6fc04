#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace corvantile::server {

class PictureFolder;

// The server's durable state, one record per kind of fact. A handled request
// describes what it changed as a list of these, in the order it changed them;
// a journal writes the list in one transaction, and a snapshot of the same
// records rebuilds the server after a restart.

// An account with the PBKDF2-HMAC-SHA256 hash of its password (never the
// password itself).
struct AccountRecord {
    QString userId;
    QString email;
    QByteArray passwordSalt;
    QByteArray passwordHash;
    qint64 passwordIterations = 0;
    bool disabled = false;
    int failedSignIns = 0;
    qint64 lockedUntil = 0;
};

// A session. Its tokens are kept only as SHA-256 digests: whoever reads the
// file cannot sign in with what it holds.
struct SessionRecord {
    QByteArray accessDigest;
    QByteArray refreshDigest;
    QString userId;
    QString deviceId;
    qint64 accessExpiresAt = 0;
    qint64 refreshExpiresAt = 0;
    bool accessExpiredByServer = false;
};

struct SessionRemoval {
    QByteArray accessDigest;
};

// A refresh token that a refresh has just replaced, still answered for a
// short while with the pair that replaced it (in case that answer never
// reached the client). The pair is sealed under a key derived from the
// replaced token itself, which nothing in the file is or yields, so the file
// alone gives neither token away; the record goes when the grace ends.
struct RefreshGraceRecord {
    QByteArray replacedDigest;  // SHA-256 of the replaced refresh token
    QByteArray accessDigest;    // the session that replaced it
    QByteArray sealedTokens;
    qint64 endsAt = 0;  // milliseconds since 1970, server clock
};

struct RefreshGraceRemoval {
    QByteArray replacedDigest;
};

// One synchronised row ("items", "groups", "settings") as the server holds it.
struct RowRecord {
    QString userId;
    QString resource;
    QString key;
    QJsonObject record;
    qint64 sequence = 0;
};

// A picture: its bytes are a file of the journal's picture folder.
struct BlobRecord {
    QString userId;
    QString itemId;
    QString file;
    qint64 size = 0;
    QByteArray sha256;
    QByteArray etag;
    qint64 version = 0;
    qint64 storedAt = 0;
};

// A picture's record goes (its item was deleted). Its file goes through a
// PictureRemoval of the same request, so only after this is written.
struct BlobRemoval {
    QString userId;
    QString itemId;
};

// A picture file no record names any more: it goes once the changes of its
// request are written (were they not, the record still names it).
struct PictureRemoval {
    QString file;
};

// The answer given to a change, kept so that a resent change gets it again
// for a while.
struct AckRecord {
    QString userId;
    QString operation;
    QJsonObject ack;
    qint64 storedAt = 0;  // milliseconds since 1970, server clock
};

// A remembered answer that is kept no longer.
struct AckRemoval {
    QString userId;
    QString operation;
};

// An account's last sequence number.
struct SequenceRecord {
    QString userId;
    qint64 sequence = 0;
};

// Everything synchronised of an account is forgotten.
struct AccountDataRemoval {
    QString userId;
};

using StateChange =
    std::variant<AccountRecord, SessionRecord, SessionRemoval, RefreshGraceRecord,
                 RefreshGraceRemoval, RowRecord, BlobRecord, BlobRemoval, PictureRemoval, AckRecord,
                 AckRemoval, SequenceRecord, AccountDataRemoval>;

// The whole state, as read back at start.
struct StateSnapshot {
    std::vector<AccountRecord> accounts;
    std::vector<SessionRecord> sessions;
    std::vector<RefreshGraceRecord> refreshGraces;
    std::vector<RowRecord> rows;
    std::vector<BlobRecord> blobs;
    std::vector<AckRecord> acks;  // oldest first
    std::vector<SequenceRecord> sequences;
};

// Where a server keeps what must survive it.
class StateJournal {
public:
    virtual ~StateJournal() = default;
    // Writes the changes of one request, all or none; throws when they could
    // not be written. Returns only once they are on disk as far as the
    // journal promises (a process that dies afterwards keeps them).
    virtual void commit(const std::vector<StateChange>& changes) = 0;
    // The account of a lower-case e-mail written since the snapshot was read
    // (by another process adding an account), if any.
    virtual std::optional<AccountRecord> findAccount(const QString& emailKey) = 0;
    // Where the pictures that the records name are kept.
    virtual PictureFolder& pictures() = 0;
};

}  // namespace corvantile::server

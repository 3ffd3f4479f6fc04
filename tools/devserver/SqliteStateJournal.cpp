#include "devserver/SqliteStateJournal.h"

#include "Platform/Database/DatabaseMigrator.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/SystemLog.h"

#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

namespace corvantile::server {

namespace {

using db::Connection;
using db::Row;

void createSchema(Connection& c) {
    c.executeScript(QStringLiteral(R"sql(
CREATE TABLE accounts (
    user_id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_salt BLOB NOT NULL,
    password_hash BLOB NOT NULL,
    password_iterations INTEGER NOT NULL,
    disabled INTEGER NOT NULL DEFAULT 0,
    failed_sign_ins INTEGER NOT NULL DEFAULT 0,
    locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
    access_digest BLOB PRIMARY KEY,
    refresh_digest BLOB NOT NULL UNIQUE,
    user_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    access_expires_at INTEGER NOT NULL,
    refresh_expires_at INTEGER NOT NULL,
    access_expired_by_server INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_sequences (
    user_id TEXT PRIMARY KEY,
    sequence INTEGER NOT NULL
);
CREATE TABLE sync_rows (
    user_id TEXT NOT NULL,
    resource TEXT NOT NULL,
    row_key TEXT NOT NULL,
    record TEXT NOT NULL,
    sequence INTEGER NOT NULL,
    PRIMARY KEY (user_id, resource, row_key)
);
CREATE TABLE sync_blobs (
    user_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    bytes BLOB NOT NULL,
    sha256 TEXT NOT NULL,
    etag TEXT NOT NULL,
    version INTEGER NOT NULL,
    stored_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, item_id)
);
CREATE TABLE sync_acks (
    user_id TEXT NOT NULL,
    client_op_id TEXT NOT NULL,
    ack TEXT NOT NULL,
    PRIMARY KEY (user_id, client_op_id)
);
)sql"));
}

// The refresh tokens just replaced, each with the pair that replaced it.
void createRefreshGraces(Connection& c) {
    c.executeScript(QStringLiteral(R"sql(
CREATE TABLE refresh_graces (
    replaced_digest BLOB PRIMARY KEY,
    access_digest BLOB NOT NULL UNIQUE,
    sealed_tokens BLOB NOT NULL,
    ends_at INTEGER NOT NULL
);
)sql"));
}

// Earlier versions sealed each grace's pair under a key that the row's own
// digest yields: whoever read the file had the newest tokens of those
// sessions. The records go, and so do the sessions whose tokens they gave
// away (their devices sign in again).
void dropReadableGraces(Connection& c) {
    c.executeScript(QStringLiteral(R"sql(
DELETE FROM sessions WHERE access_digest IN (SELECT access_digest FROM refresh_graces);
DELETE FROM refresh_graces;
)sql"));
}

// Earlier versions kept every picture in the file, and the server read them
// all into memory at its start: each goes to a file of the picture folder,
// and the file keeps only its name and size.
void movePicturesOut(Connection& c, const PictureFolder& pictures) {
    c.executeScript(QStringLiteral(R"sql(
ALTER TABLE sync_blobs ADD COLUMN file TEXT NOT NULL DEFAULT '';
ALTER TABLE sync_blobs ADD COLUMN size INTEGER NOT NULL DEFAULT 0;
)sql"));
    // One picture in memory at a time.
    for (const Row& key : c.query(QStringLiteral("SELECT user_id, item_id FROM sync_blobs"))) {
        const db::Params where{key.text(QStringLiteral("user_id")),
                               key.text(QStringLiteral("item_id"))};
        const std::optional<Row> row = c.queryOne(
            QStringLiteral("SELECT bytes FROM sync_blobs WHERE user_id = ? AND item_id = ?"),
            where);
        const QByteArray bytes = row ? row->blob(QStringLiteral("bytes")) : QByteArray();
        c.execute(QStringLiteral("UPDATE sync_blobs SET file = ?, size = ? WHERE user_id = ? AND "
                                 "item_id = ?"),
                  {pictures.write(bytes), qint64(bytes.size()), where[0], where[1]});
    }
    c.executeScript(QStringLiteral("ALTER TABLE sync_blobs DROP COLUMN bytes;"));
}

// Each remembered ack keeps the time it was given, so that it goes after a
// while. Those of earlier versions, kept for ever, count from now; a
// conflict is not remembered any more (a whole copy of the row).
void timeAcks(Connection& c) {
    c.executeScript(QStringLiteral(R"sql(
ALTER TABLE sync_acks ADD COLUMN stored_at INTEGER NOT NULL DEFAULT 0;
UPDATE sync_acks SET stored_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER);
DELETE FROM sync_acks
    WHERE CASE WHEN json_valid(ack) THEN json_extract(ack, '$.status') END IS NOT 'accepted';
)sql"));
}

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject jsonObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

AccountRecord accountOf(const Row& row) {
    return AccountRecord{row.text(QStringLiteral("user_id")),
                         row.text(QStringLiteral("email")),
                         row.blob(QStringLiteral("password_salt")),
                         row.blob(QStringLiteral("password_hash")),
                         row.integer(QStringLiteral("password_iterations")),
                         row.integer(QStringLiteral("disabled")) != 0,
                         int(row.integer(QStringLiteral("failed_sign_ins"))),
                         row.integer(QStringLiteral("locked_until"))};
}

// Writes one change; a visitor over the kinds of StateChange.
struct Writer {
    Connection& c;

    void operator()(const AccountRecord& a) const {
        // An e-mail that another account holds is refused by the unique
        // key, never replaced.
        c.cached(QStringLiteral(
                     "INSERT INTO accounts (user_id, email, email_key, password_salt, "
                     "password_hash, password_iterations, disabled, failed_sign_ins, "
                     "locked_until) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id) DO "
                     "UPDATE SET disabled = excluded.disabled, failed_sign_ins = "
                     "excluded.failed_sign_ins, locked_until = excluded.locked_until"))
            .bind({a.userId, a.email, a.email.toLower(), a.passwordSalt, a.passwordHash,
                   a.passwordIterations, a.disabled, a.failedSignIns, a.lockedUntil})
            .execute();
    }
    void operator()(const SessionRecord& s) const {
        c.cached(QStringLiteral(
                     "INSERT OR REPLACE INTO sessions (access_digest, refresh_digest, user_id, "
                     "device_id, access_expires_at, refresh_expires_at, "
                     "access_expired_by_server) VALUES (?, ?, ?, ?, ?, ?, ?)"))
            .bind({s.accessDigest, s.refreshDigest, s.userId, s.deviceId, s.accessExpiresAt,
                   s.refreshExpiresAt, s.accessExpiredByServer})
            .execute();
    }
    void operator()(const SessionRemoval& s) const {
        c.cached(QStringLiteral("DELETE FROM sessions WHERE access_digest = ?"))
            .bind({s.accessDigest})
            .execute();
    }
    void operator()(const RefreshGraceRecord& g) const {
        c.cached(QStringLiteral("INSERT OR REPLACE INTO refresh_graces (replaced_digest, "
                                "access_digest, sealed_tokens, ends_at) VALUES (?, ?, ?, ?)"))
            .bind({g.replacedDigest, g.accessDigest, g.sealedTokens, g.endsAt})
            .execute();
    }
    void operator()(const RefreshGraceRemoval& g) const {
        c.cached(QStringLiteral("DELETE FROM refresh_graces WHERE replaced_digest = ?"))
            .bind({g.replacedDigest})
            .execute();
    }
    void operator()(const RowRecord& r) const {
        c.cached(QStringLiteral("INSERT OR REPLACE INTO sync_rows (user_id, resource, row_key, "
                                "record, sequence) VALUES (?, ?, ?, ?, ?)"))
            .bind({r.userId, r.resource, r.key, jsonText(r.record), r.sequence})
            .execute();
    }
    void operator()(const BlobRecord& b) const {
        c.cached(QStringLiteral(
                     "INSERT OR REPLACE INTO sync_blobs (user_id, item_id, file, size, sha256, "
                     "etag, version, stored_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"))
            .bind({b.userId, b.itemId, b.file, b.size, QString::fromLatin1(b.sha256),
                   QString::fromLatin1(b.etag), b.version, b.storedAt})
            .execute();
    }
    void operator()(const BlobRemoval& b) const {
        c.cached(QStringLiteral("DELETE FROM sync_blobs WHERE user_id = ? AND item_id = ?"))
            .bind({b.userId, b.itemId})
            .execute();
    }
    // The file goes once the transaction is written (commit()).
    void operator()(const PictureRemoval&) const {}
    void operator()(const AckRecord& a) const {
        c.cached(QStringLiteral("INSERT OR REPLACE INTO sync_acks (user_id, client_op_id, ack, "
                                "stored_at) VALUES (?, ?, ?, ?)"))
            .bind({a.userId, a.operation, jsonText(a.ack), a.storedAt})
            .execute();
    }
    void operator()(const AckRemoval& a) const {
        c.cached(QStringLiteral("DELETE FROM sync_acks WHERE user_id = ? AND client_op_id = ?"))
            .bind({a.userId, a.operation})
            .execute();
    }
    void operator()(const SequenceRecord& s) const {
        c.cached(QStringLiteral(
                     "INSERT OR REPLACE INTO sync_sequences (user_id, sequence) VALUES (?, ?)"))
            .bind({s.userId, s.sequence})
            .execute();
    }
    void operator()(const AccountDataRemoval& r) const {
        for (const char* table : {"sync_rows", "sync_blobs", "sync_acks", "sync_sequences"})
            c.execute(QStringLiteral("DELETE FROM %1 WHERE user_id = ?").arg(QLatin1String(table)),
                      {r.userId});
    }
};

}  // namespace

SqliteStateJournal::SqliteStateJournal(const QString& path, const QString& picturesPath)
    : m_pictures(picturesPath), m_pool(std::make_unique<db::DatabasePool>(path)) {
    db::DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1_server_state"), createSchema);
    migrator.registerMigration(QStringLiteral("v2_refresh_graces"), createRefreshGraces);
    migrator.registerMigration(QStringLiteral("v3_refresh_grace_key"), dropReadableGraces);
    const PictureFolder& pictures = m_pictures;
    migrator.registerMigration(QStringLiteral("v4_picture_files"),
                               [&pictures](Connection& c) { movePicturesOut(c, pictures); });
    migrator.registerMigration(QStringLiteral("v5_ack_times"), timeAcks);
    // What is deleted (an ended grace, a session signed out, the records an
    // earlier version left readable) is overwritten in the file, not left in
    // its free pages; and the log's earlier copies of those pages go too.
    m_pool->configureWriter(
        [](Connection& c) { c.queryValue(QStringLiteral("PRAGMA secure_delete = ON")); });
    const QStringList applied = migrator.appliedMigrations(*m_pool);
    migrator.migrate(*m_pool, applied);
    // The graces an earlier version deleted without overwriting may still
    // lie in the file's free pages, each beside the digest that opens it,
    // and the pictures moved out leave their pages free: the file is
    // rebuilt once, leaving no free page behind.
    if (!applied.isEmpty() && (!applied.contains(QStringLiteral("v3_refresh_grace_key")) ||
                               !applied.contains(QStringLiteral("v4_picture_files")))) {
        m_pool->writeWithoutTransaction([](Connection& c) {
            c.execute(QStringLiteral("VACUUM"));
            return true;
        });
    }
    emptyLog();
}

SqliteStateJournal::~SqliteStateJournal() = default;

StateSnapshot SqliteStateJournal::load() {
    StateSnapshot snapshot = m_pool->read([](Connection& c) {
        StateSnapshot snapshot;
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM accounts")))
            snapshot.accounts.push_back(accountOf(row));
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM sessions")))
            snapshot.sessions.push_back(SessionRecord{
                row.blob(QStringLiteral("access_digest")),
                row.blob(QStringLiteral("refresh_digest")), row.text(QStringLiteral("user_id")),
                row.text(QStringLiteral("device_id")),
                row.integer(QStringLiteral("access_expires_at")),
                row.integer(QStringLiteral("refresh_expires_at")),
                row.integer(QStringLiteral("access_expired_by_server")) != 0});
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM refresh_graces")))
            snapshot.refreshGraces.push_back(RefreshGraceRecord{
                row.blob(QStringLiteral("replaced_digest")),
                row.blob(QStringLiteral("access_digest")),
                row.blob(QStringLiteral("sealed_tokens")), row.integer(QStringLiteral("ends_at"))});
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM sync_rows")))
            snapshot.rows.push_back(RowRecord{
                row.text(QStringLiteral("user_id")), row.text(QStringLiteral("resource")),
                row.text(QStringLiteral("row_key")), jsonObject(row.text(QStringLiteral("record"))),
                row.integer(QStringLiteral("sequence"))});
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM sync_blobs")))
            snapshot.blobs.push_back(BlobRecord{
                row.text(QStringLiteral("user_id")), row.text(QStringLiteral("item_id")),
                row.text(QStringLiteral("file")), row.integer(QStringLiteral("size")),
                row.text(QStringLiteral("sha256")).toLatin1(),
                row.text(QStringLiteral("etag")).toLatin1(), row.integer(QStringLiteral("version")),
                row.integer(QStringLiteral("stored_at"))});
        // In the order they were given: the oldest go first.
        for (const Row& row :
             c.query(QStringLiteral("SELECT * FROM sync_acks ORDER BY stored_at, rowid")))
            snapshot.acks.push_back(AckRecord{row.text(QStringLiteral("user_id")),
                                              row.text(QStringLiteral("client_op_id")),
                                              jsonObject(row.text(QStringLiteral("ack"))),
                                              row.integer(QStringLiteral("stored_at"))});
        for (const Row& row : c.query(QStringLiteral("SELECT * FROM sync_sequences")))
            snapshot.sequences.push_back(SequenceRecord{row.text(QStringLiteral("user_id")),
                                                        row.integer(QStringLiteral("sequence"))});
        return snapshot;
    });
    QSet<QString> named;
    for (const BlobRecord& blob : snapshot.blobs) named.insert(blob.file);
    for (const QString& stuck : m_pictures.keepOnly(named))
        SystemLog::log(QStringLiteral("corvantile-devserver: cannot remove the picture file ") +
                       stuck + QStringLiteral(" that no record names; next start tries again"));
    return snapshot;
}

void SqliteStateJournal::commit(const std::vector<StateChange>& changes) {
    if (changes.empty()) return;
    m_pool->write([&](Connection& c) {
        const Writer writer{c};
        for (const StateChange& change : changes) std::visit(writer, change);
    });
    // Each file on its own: one that cannot go (its record is gone all the
    // same) keeps none of the others, and the next start tries it again.
    for (const StateChange& change : changes) {
        const auto* removal = std::get_if<PictureRemoval>(&change);
        QString error;
        if (removal && !m_pictures.remove(removal->file, &error))
            SystemLog::log(QStringLiteral("corvantile-devserver: cannot remove the picture file ") +
                           removal->file + QStringLiteral(" (") + error +
                           QStringLiteral("); next start tries again"));
    }
    const bool gracesLeft = std::any_of(changes.begin(), changes.end(), [](const StateChange& c) {
        return std::holds_alternative<RefreshGraceRemoval>(c);
    });
    if (gracesLeft) emptyLog();
}

// secure_delete clears a deleted row in the newest copy of its page, yet the
// log still holds the earlier copies, sealed pair and all. A grace that
// ended is gone from the file only once the log is copied in and cut to
// nothing. Graces end seldom (one per refresh), so the cost is small; the
// pool's own checkpoint may hold the log a moment, hence a few tries.
void SqliteStateJournal::emptyLog() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const bool busy = m_pool->writeWithoutTransaction([](Connection& c) {
            const std::optional<Row> row =
                c.queryOne(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            return row && row->integer(QStringLiteral("busy")) != 0;
        });
        if (!busy) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<AccountRecord> SqliteStateJournal::findAccount(const QString& emailKey) {
    return m_pool->read([&](Connection& c) -> std::optional<AccountRecord> {
        const std::optional<Row> row =
            c.queryOne(QStringLiteral("SELECT * FROM accounts WHERE email_key = ?"), {emailKey});
        if (!row) return std::nullopt;
        return accountOf(*row);
    });
}

}  // namespace corvantile::server

// How the store knows the data key its history is sealed with. The file keeps
// the key's check value (DataKey::checkValue()) in the database header's
// user version, a number that SQLite keeps for the program and that earlier
// builds never set nor read: every file with sealed values has it, whatever
// its rows hold, copies and compactions keep it, and no table or migration
// step is added for it. A file gets it with its first key; a file of an
// earlier build gets it from the key that opens its values. Until then the
// key store judges a key by a few of the file's sealed values, of any size.
#include "Stores/SQLitePersistence.h"

#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Stores/SQLitePersistenceMigrations.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace corvantile {

namespace {

using Evidence = EncryptionKeyStore::SealedDataEvidence;

// A column that holds sealed values, and the length a sealed value has there
// at least: 28 bytes, or the 40 Base64 characters of 28 bytes for a text.
struct Place {
    const char* column;
    int minimumLength;
    bool base64;
};

// Only columns the table has had since content was first sealed.
constexpr Place places[] = {
    {"text_content", 40, true}, {"source_file_name", 40, true}, {"thumbnail_data", 28, false},
    {"rtf_data", 28, false},    {"image_data", 28, false},
};

// Values taken from each end of the table, per place: the oldest were sealed
// with the key the history began with, the newest with the key in use.
constexpr int valuesPerEnd = 3;
// Image rows looked at from each end for a picture file.
constexpr int imageRowsPerEnd = 20;
// Bytes of samples kept once one is kept: the smallest value is kept
// whatever its size, so a history of large values is judged all the same.
constexpr qint64 sampleBudget = 4 * 1024 * 1024;

// A value that may be sealed: a column of a row, or a picture file.
struct Candidate {
    qint64 size = 0;
    const Place* place = nullptr;
    qint64 rowid = 0;
    QString file;
};

bool isDamage(const std::exception& error) {
    const auto* databaseError = dynamic_cast<const db::DatabaseError*>(&error);
    if (!databaseError) return false;
    const int code = databaseError->resultCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Looks at a file that may have damaged pages: a look that meets one gives
// up its own values only, so those of the whole pages still judge the key.
class Salvage {
public:
    template <typename F>
    void look(F&& body) {
        try {
            body();
        } catch (const db::DatabaseError& error) {
            if (!isDamage(error)) throw;
            if (!m_damage) m_damage = error;
        }
    }
    // Thrown on once every look ran: the pool then knows the file damaged
    // and writes nothing more into it.
    void throwDamage() const {
        if (m_damage) throw *m_damage;
    }
    bool metDamage() const { return m_damage.has_value(); }

private:
    std::optional<db::DatabaseError> m_damage;
};

QString anySealedValueSql() {
    QStringList conditions;
    for (const Place& place : places)
        conditions << QStringLiteral("length(%1) >= %2")
                          .arg(QLatin1String(place.column))
                          .arg(place.minimumLength);
    return QStringLiteral("SELECT EXISTS (SELECT 1 FROM clipboard_items WHERE %1)")
        .arg(conditions.join(QStringLiteral(" OR ")));
}

// The row ids and value lengths of a place's values, `rows` ("" or a
// condition on the row id and its "AND"), in the row ids' `order`.
QString placeValuesSql(const Place& place, const QString& rows, const char* order, int limit) {
    return QStringLiteral(
               "SELECT rowid, length(%1) FROM clipboard_items WHERE %2length(%1) >= %3 "
               "ORDER BY rowid %4 LIMIT %5")
        .arg(QLatin1String(place.column), rows)
        .arg(place.minimumLength)
        .arg(QLatin1String(order))
        .arg(limit);
}

// A candidate of each row `rows` gives that is not among those of `seen`.
void takeCandidates(const std::vector<db::Row>& rows, const Place& place, QSet<qint64>& seen,
                    std::vector<Candidate>& candidates) {
    for (const db::Row& row : rows) {
        const qint64 rowid = row.value(0).toInt64();
        if (seen.contains(rowid)) continue;
        seen.insert(rowid);
        candidates.push_back({row.value(1).toInt64(), &place, rowid, {}});
    }
}

void addColumnCandidates(db::Connection& c, Salvage& salvage, std::vector<Candidate>& candidates) {
    for (const Place& place : places) {
        QSet<qint64> seen;
        for (const char* order : {"ASC", "DESC"}) {
            const QString sql = placeValuesSql(place, QString(), order, valuesPerEnd);
            salvage.look([&] { takeCandidates(c.query(sql), place, seen, candidates); });
        }
    }
}

// Values spread over every row id, for a table whose ends met damage: per
// place, the first and the last value in each range [2^k, 2^(k+1)) of row
// ids, each range read alone, so that a damaged page costs the values of its
// own range only and the whole pages between the ends still judge the key.
void addSpreadColumnCandidates(db::Connection& c, Salvage& salvage,
                               std::vector<Candidate>& candidates) {
    for (const Place& place : places) {
        QSet<qint64> seen;
        for (const char* order : {"ASC", "DESC"}) {
            const QString sql =
                placeValuesSql(place, QStringLiteral("rowid BETWEEN ? AND ? AND "), order, 1);
            for (int bit = 0; bit < 63; ++bit) {
                const qint64 low = qint64(1) << bit;
                const qint64 high = bit == 62 ? std::numeric_limits<qint64>::max() : (low << 1) - 1;
                salvage.look([&] {
                    takeCandidates(c.cached(sql).bind({low, high}).fetchAll(), place, seen,
                                   candidates);
                });
            }
        }
    }
}

// The picture file of image row `row` (user id, item id), when it holds as
// much as a sealed value.
std::optional<Candidate> pictureFile(const db::Row& row, const LocalBlobStore& blobs) {
    const std::optional<QString> path = blobs.url(row.value(0).toText(), row.value(1).toText());
    if (!path) return std::nullopt;
    const QFileInfo info(*path);
    if (!info.isFile() || info.size() < BlobCipher::overhead) return std::nullopt;
    return Candidate{info.size(), nullptr, 0, *path};
}

const QString& pictureRowsSql() {
    static const QString sql = QStringLiteral(
        "SELECT user_id, id, rowid FROM clipboard_items WHERE content_type = 'image' "
        "AND image_data IS NULL");
    return sql;
}

void addPictureCandidates(db::Connection& c, const LocalBlobStore& blobs, Salvage& salvage,
                          std::vector<Candidate>& candidates) {
    QSet<QString> seen;
    for (const char* order : {"ASC", "DESC"}) {
        int taken = 0;
        const QString sql = pictureRowsSql() + QStringLiteral(" ORDER BY rowid %1 LIMIT %2")
                                                   .arg(QLatin1String(order))
                                                   .arg(imageRowsPerEnd);
        std::vector<db::Row> rows;
        salvage.look([&] { rows = c.query(sql); });
        for (const db::Row& row : rows) {
            if (taken == valuesPerEnd) break;
            std::optional<Candidate> file = pictureFile(row, blobs);
            if (!file || seen.contains(file->file)) continue;
            seen.insert(file->file);
            candidates.push_back(std::move(*file));
            ++taken;
        }
    }
}

// The first image row's picture file, looked for a batch at a time through
// all of them.
std::optional<Candidate> firstPictureFile(db::Connection& c, const LocalBlobStore& blobs) {
    const QString sql =
        pictureRowsSql() + QStringLiteral(" AND rowid > ? ORDER BY rowid LIMIT 500");
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        const std::vector<db::Row> rows = c.query(sql, {after});
        if (rows.empty()) return std::nullopt;
        for (const db::Row& row : rows)
            if (std::optional<Candidate> file = pictureFile(row, blobs)) return file;
        after = rows.back().value(2).toInt64();
    }
}

// The sealed value a candidate holds, or nothing when it holds none.
std::optional<QByteArray> loadCandidate(db::Connection& c, const Candidate& candidate) {
    if (!candidate.place) {
        QFile file(candidate.file);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        return bytes;
    }
    const std::optional<db::SqlValue> value =
        c.queryValue(QStringLiteral("SELECT %1 FROM clipboard_items WHERE rowid = ?")
                         .arg(QLatin1String(candidate.place->column)),
                     {candidate.rowid});
    if (!value || value->isNull()) return std::nullopt;
    if (candidate.place->base64) return persistence::sealedValueOfText(value->toText());
    QByteArray bytes = value->toBlob();
    if (bytes.size() < BlobCipher::overhead) return std::nullopt;
    return bytes;
}

// The smallest candidates first, as many as the budget holds, and always one
// that is a sealed value when there is any.
std::vector<QByteArray> loadSamples(db::Connection& c, Salvage& salvage,
                                    std::vector<Candidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size < b.size; });
    std::vector<QByteArray> samples;
    qint64 total = 0;
    for (const Candidate& candidate : candidates) {
        if (!samples.empty() && total + candidate.size > sampleBudget) break;
        salvage.look([&] {
            if (std::optional<QByteArray> sample = loadCandidate(c, candidate)) {
                total += sample->size();
                samples.push_back(std::move(*sample));
            }
        });
    }
    return samples;
}

}  // namespace

EncryptionKeyStore::SealedDataEvidence SQLitePersistence::readSealedDataEvidence(
    const QStringList& applied) {
    Evidence evidence;
    // Content is sealed from the step that sealed it on: a file from before
    // it holds its content in the clear, and the step makes the first key.
    if (!applied.contains(SQLitePersistenceMigrations::contentSealingStepName())) return evidence;
    try {
        db->read([&](db::Connection& c) {
            const qint64 check = c.queryValue(QStringLiteral("PRAGMA user_version"))->toInt64();
            if (check != 0) evidence.keyCheck = qint32(check);
            readEvidenceRows(c, evidence);
        });
    } catch (const std::exception& error) {
        // A table that cannot be read may hold anything: no new key over it.
        // The store still opens; its reads say what is wrong.
        evidence.present = true;
        if (isDamage(error)) {
            // Damaged pages: the pool writes nothing more into the file. What
            // its whole pages gave judges the key as ever; a file whose pages
            // gave nothing anywhere refuses no key, and is told as damaged by
            // what meets the damage, not as a keyring that holds another key.
            evidence.damaged = true;
        } else {
            // Nor a key it cannot be shown to open.
            evidence.samples.clear();
        }
        SystemLog::log(QStringLiteral("SQLitePersistence.readSealedDataEvidence failed — %1")
                           .arg(SQLitePersistenceMigrations::describe(error)));
    }
    return evidence;
}

void SQLitePersistence::readEvidenceRows(db::Connection& c, Evidence& evidence) {
    if (evidence.keyCheck) {
        // The check value names the key; the rows only tell whether anything
        // is sealed under it. An image row's picture may be sealed in its
        // file alone.
        const std::optional<db::SqlValue> any = c.queryValue(anySealedValueSql());
        evidence.present =
            (any && any->toInt64() != 0) || firstPictureFile(c, localBlobs).has_value();
        return;
    }
    Salvage salvage;
    std::vector<Candidate> candidates;
    addColumnCandidates(c, salvage, candidates);
    addPictureCandidates(c, localBlobs, salvage, candidates);
    evidence.samples = loadSamples(c, salvage, std::move(candidates));
    if (evidence.samples.empty() && salvage.metDamage()) {
        // The ends of the table are damaged where they were looked at: the
        // whole pages between them judge the key instead.
        std::vector<Candidate> spread;
        addSpreadColumnCandidates(c, salvage, spread);
        evidence.samples = loadSamples(c, salvage, std::move(spread));
    }
    // Values that are no sealed values (texts kept in the clear) tie the
    // history to no key.
    evidence.present = !evidence.samples.empty();
    if (!evidence.present) {
        // A picture file does, also one of a row further in than those looked
        // at or one that cannot be read: without it as a sample, no key is
        // taken, none made and none recorded over it.
        salvage.look([&] {
            const std::optional<Candidate> file = firstPictureFile(c, localBlobs);
            if (!file) return;
            evidence.present = true;
            if (std::optional<QByteArray> sample = loadCandidate(c, *file))
                evidence.samples.push_back(std::move(*sample));
        });
    }
    salvage.throwDamage();
}

void SQLitePersistence::recordKeyCheck(const EncryptionKeyStore::SealedDataEvidence& evidence) {
    // The file knows the key of its values already, or takes no more writes
    // (damaged): a key its values did not judge is not recorded there.
    if ((evidence.present && evidence.keyCheck) || evidence.damaged) return;
    std::optional<DataKey> key;
    try {
        key = keys.loadOrCreate();
    } catch (const std::exception&) {
        // No key now; the first operation that needs it says why. A check
        // value kept while nothing is sealed names no key worth keeping:
        // what this run seals may be sealed under another key.
        if (evidence.keyCheck) writeKeyCheck(0);
        return;
    }
    // The key store took the key for what the stores it knows hold; this
    // file's values must open with it too before the file names it.
    if (!EncryptionKeyStore::opensSealedData(evidence, *key)) {
        SystemLog::log(QStringLiteral(
            "SQLitePersistence.recordKeyCheck: the data key in use opens none of the sealed values "
            "of this file; no check value recorded"));
        return;
    }
    const qint32 check = key->checkValue();
    if (evidence.keyCheck == check) return;
    if (writeKeyCheck(check) && evidence.present)
        SystemLog::log(QStringLiteral(
            "SQLitePersistence.recordKeyCheck: recorded the data key that opens this file's "
            "sealed values"));
}

bool SQLitePersistence::writeKeyCheck(qint32 check) {
    try {
        db->write([check](db::Connection& c) { setKeyCheck(c, check); });
        return true;
    } catch (const std::exception& error) {
        SystemLog::log(
            QStringLiteral(
                "SQLitePersistence.recordKeyCheck failed — %1; 检验值随之后的写入一并写入")
                .arg(SQLitePersistenceMigrations::describe(error)));
        carryKeyCheck(check);
        return false;
    }
}

void SQLitePersistence::carryKeyCheck(qint32 check) {
    // The file still names the key it named when it opened (another
    // program held it, the disk was full), while this run seals under the
    // key in use: a copy sealed now would be locked away at the next start,
    // its key refused for the one the file names. So every write begins by
    // recording the check value, until one has committed it: what a write
    // seals lands with the file naming its key, or the write fails whole,
    // with its own cause, and nothing of it is kept.
    db->setWriteOpening([check, recorded = false](db::Connection& c) mutable {
        if (recorded) return;
        if (c.queryValue(QStringLiteral("PRAGMA user_version"))->toInt64() == check) {
            recorded = true;
            return;
        }
        setKeyCheck(c, check);
    });
}

void SQLitePersistence::setKeyCheck(db::Connection& c, qint32 check) {
    // A program-made number: PRAGMA takes no bound parameter.
    c.execute(QStringLiteral("PRAGMA user_version = %1").arg(check));
}

}  // namespace corvantile

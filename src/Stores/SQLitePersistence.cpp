#include "Stores/SQLitePersistence.h"

#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Database/DatabaseMigrator.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/SystemLog.h"
#include "Stores/SQLitePersistenceMigrations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace corvantile {

namespace {

// A file that has applied steps this build does not know was written by a
// newer version: running our older steps on it could damage what it holds.
void refuseNewerDatabase(const QStringList& applied, const db::DatabaseMigrator& migrator) {
    const QStringList known = migrator.registeredNames();
    QStringList unknown;
    for (const QString& name : applied) {
        if (!known.contains(name)) unknown << name;
    }
    if (unknown.isEmpty()) return;
    throw std::runtime_error(
        QStringLiteral(
            "数据库由更新版本的 Corvantile 写入（未知的迁移：%1），为保护数据不会打开或修改它")
            .arg(unknown.join(QStringLiteral(", ")))
            .toStdString());
}

}  // namespace

std::shared_ptr<SQLitePersistence> SQLitePersistence::live() {
    const QString folder = AppDataFolder::path();
    const QString path = QDir(folder).filePath(databaseFileName());
    QFile::remove(path + legacyBackupSuffix());
    auto store = std::make_shared<SQLitePersistence>(path);
    store->compactIfOversized();
    return store;
}

SQLitePersistence::SQLitePersistence(const QString& path,
                                     const std::optional<QString>& localBlobsRoot,
                                     EncryptionKeyStore& keys)
    : db(std::make_unique<db::DatabasePool>(path)),
      localBlobs(localBlobsRoot ? *localBlobsRoot : LocalBlobStore::defaultRoot()),
      keys(keys) {
    const db::DatabaseMigrator steps = migrator();
    // Read once: an up-to-date file then opens without a write.
    const QStringList applied = steps.appliedMigrations(*db);
    refuseNewerDatabase(applied, steps);
    // Before the steps that open or seal content ask for the key.
    const EncryptionKeyStore::SealedDataEvidence evidence = readSealedDataEvidence(applied);
    sealedDataRegistration = keys.registerSealedData(evidence);
    steps.migrate(*db, applied);
    // After the migrations: the counts read the table they create.
    liveCounts.attach(*db);
    // A file that held titles in the clear may still hold them, and older
    // clear content, in free space and old log frames: scrubbed once, after
    // the open that sealed its titles. A new file has nothing to scrub.
    if (!applied.isEmpty() &&
        !applied.contains(SQLitePersistenceMigrations::titleSealingStepName()))
        scrubFreeSpace();
    // After the legacy moves, the renamed plain password among them.
    hashPlainPrivacyPasswords();
    // After the steps that seal with the key, and before anything else can.
    recordKeyCheck(evidence);
}

void SQLitePersistence::hashPlainPrivacyPasswords() {
    using M = SQLitePersistenceMigrations;
    try {
        // A read first: an up-to-date file opens without a write.
        if (!db->read([](db::Connection& c) { return M::hasPlainPrivacyPassword(c); })) return;
        const int hashed =
            db->write([](db::Connection& c) { return M::hashPlainPrivacyPasswords(c); });
        db->writeWithoutTransaction([](db::Connection& c) {
            c.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        });
        SystemLog::log(
            QStringLiteral("SQLitePersistence: hashed %1 privacy password(s) kept in the clear")
                .arg(hashed));
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("SQLitePersistence.hashPlainPrivacyPasswords failed — %1")
                           .arg(M::describe(error)));
    }
}

void SQLitePersistence::scrubFreeSpace() {
    try {
        db->writeWithoutTransaction(
            [](db::Connection& c) { SQLitePersistenceMigrations::scrubFreeSpace(c); });
    } catch (const std::exception& error) {
        // The titles are sealed; only their old bytes stay until the file is
        // compacted. Not worth refusing to open over.
        SystemLog::log(QStringLiteral("SQLitePersistence.scrubFreeSpace failed — %1")
                           .arg(SQLitePersistenceMigrations::describe(error)));
    }
}

SQLitePersistence::~SQLitePersistence() = default;

db::DatabaseMigrator SQLitePersistence::migrator() const {
    return SQLitePersistenceMigrations::makeMigrator(localBlobs, keys);
}

qint64 SQLitePersistence::writerHeldNanoseconds() const {
    return db->writerHeldNanoseconds();
}

bool SQLitePersistence::shouldCompact(qint64 freelistCount, qint64 pageCount) {
    if (freelistCount < 2001 || pageCount < 1) return false;
    // Only worth rewriting the whole file when more than a quarter is free.
    return pageCount < 4 * freelistCount;
}

void SQLitePersistence::compactIfOversized() {
    try {
        const auto [freelist, pages] = db->read([](db::Connection& c) {
            const auto free = c.queryValue(QStringLiteral("PRAGMA freelist_count"));
            const auto count = c.queryValue(QStringLiteral("PRAGMA page_count"));
            return std::pair<qint64, qint64>(free ? free->toInt64() : 0,
                                             count ? count->toInt64() : 0);
        });
        if (!shouldCompact(freelist, pages)) return;
        db->writeWithoutTransaction([](db::Connection& c) { c.execute(QStringLiteral("VACUUM")); });
        SystemLog::log(
            QStringLiteral("SQLitePersistence.compactIfOversized: VACUUM done (freelist=%1/%2)")
                .arg(freelist)
                .arg(pages));
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("SQLitePersistence.compactIfOversized failed — %1")
                           .arg(SQLitePersistenceMigrations::describe(error)));
    }
}

qint64 SQLitePersistence::nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace corvantile

// A privacy password that a file of an earlier version keeps in the clear is
// hashed when the store opens, whatever the file's shape; nothing of the
// folder holds it afterwards, and every other value stays as it was.
#include "Platform/Database/Connection.h"
#include "Platform/SystemLog.h"
#include "Security/PrivacyPasswordHash.h"
#include "Stores/PersistenceTestFixture.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace corvantile::sqlite_persistence_privacy_password_test {
namespace {

using test::LegacySchemas;

const QString kPlain = QStringLiteral("hunter2-plain-5521");
const QString kHashKey = QStringLiteral("privacy_password_hash");

// The files below `root` that hold `needle` anywhere in their bytes.
QStringList filesHolding(const QString& root, const QByteArray& needle) {
    // Hidden and system files are included and subfolders are walked, so WAL and SHM companions
    // and blob files are scanned too.
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files that cannot be opened are skipped rather than reported.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

std::optional<QString> settingOf(const QString& path, const QString& userId,
                                 const QString& key = kHashKey) {
    db::Connection c(path, true);
    const auto row =
        c.queryOne(QStringLiteral("SELECT value FROM app_settings WHERE user_id = ? AND key = ?"),
                   {userId, key});
    // A missing row and a NULL value both give nullopt.
    if (!row || row->value(0).isNull()) return std::nullopt;
    return row->value(0).toText();
}

bool isHashOf(const std::optional<QString>& stored, const QString& password) {
    if (!stored) return false;
    // A value that does not parse as a serialized hash gives false. A parsed one is re-derived
    // with its own salt and iterations and compared.
    const auto hash = PrivacyPasswordHash::fromSerialized(*stored);
    return hash &&
           PrivacyPasswordHash::derive(password, hash->salt, hash->iterations) == hash->hash;
}

class SQLitePersistencePrivacyPasswordTest : public ::testing::Test {
protected:
    std::unique_ptr<SQLitePersistence> open() {
        return std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    }

    test::StoreTestEnvironment env;
};

TEST_F(SQLitePersistencePrivacyPasswordTest, APlainPasswordIsHashedWhenTheStoreOpens) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> write;
        QString userId;
        QString arrangedKey;
    };
    // A valid hash of another password; the store must leave it alone.
    const QString existingHash = PrivacyPasswordHash::make(QStringLiteral("other")).serialized();
    const Case cases[] = {
        {"a file from before the settings' keys were renamed",
         [&](const QString& path) {
             // The old layout stores the password under 'privacy_password'. After the open the
             // test reads it under kHashKey, so the key is also expected to be renamed.
             LegacySchemas::writeBeforeV16(path, false);
             db::Connection c(path, false);
             LegacySchemas::execute(c,
                                    QStringLiteral("INSERT INTO app_settings (user_id, key, value) "
                                                   "VALUES ('local', 'privacy_password', ?)"),
                                    {kPlain});
         },
         QStringLiteral("local"), QStringLiteral("privacy_password")},
        {"a current file",
         [&](const QString& path) {
             // Creates a current-schema file and closes the store before writing raw rows.
             open().reset();
             db::Connection c(path, false);
             LegacySchemas::execute(
                 c,
                 QStringLiteral("INSERT INTO app_settings (user_id, key, value, dirty, "
                                "last_modified_at) VALUES (?, ?, ?, 0, 7), (?, ?, ?, 0, 7), "
                                "(?, ?, ?, 0, 7)"),
                 {QStringLiteral("user-1"), kHashKey, kPlain, QStringLiteral("user-2"), kHashKey,
                  QString(), QStringLiteral("user-3"), kHashKey, existingHash});
         },
         QStringLiteral("user-1"), kHashKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the WAL and SHM files too keeps pages from the previous case out of the new
        // file.
        QFile::remove(env.databasePath);
        QFile::remove(env.databasePath + "-wal");
        QFile::remove(env.databasePath + "-shm");
        c.write(env.databasePath);
        ASSERT_EQ(settingOf(env.databasePath, c.userId, c.arrangedKey), kPlain)
            << "arranged in the clear";

        SystemLog::Capture log;
        auto store = open();
        EXPECT_TRUE(isHashOf(settingOf(env.databasePath, c.userId), kPlain));
        // The store must return exactly the hashed text on disk.
        EXPECT_EQ(store->getSetting(kHashKey, c.userId), settingOf(env.databasePath, c.userId));
        store.reset();
        // Checked after the store is destroyed, so the database and its companions are closed. No
        // leftover page anywhere in the folder may still hold the plain bytes.
        EXPECT_EQ(filesHolding(env.dir.path(), kPlain.toUtf8()), QStringList());
        EXPECT_FALSE(log.contains(kPlain));
    }
    // The other values of the current file (the last case): "no password"
    // and a hash stay.
    EXPECT_EQ(settingOf(env.databasePath, QStringLiteral("user-2")), QString());
    EXPECT_EQ(settingOf(env.databasePath, QStringLiteral("user-3")), existingHash);
}

TEST_F(SQLitePersistencePrivacyPasswordTest, TheHashStaysOnTheDeviceAndASecondOpenWritesNothing) {
    // open().reset() creates the current schema, then the raw insert puts a plain password into a
    // synced-looking row.
    open().reset();
    {
        db::Connection c(env.databasePath, false);
        LegacySchemas::execute(c,
                               QStringLiteral("INSERT INTO app_settings (user_id, key, value, "
                                              "dirty, last_modified_at, remote_version) "
                                              "VALUES ('user-1', ?, ?, 0, 7, 3)"),
                               {kHashKey, kPlain});
    }
    open().reset();
    const std::optional<QString> hashed = settingOf(env.databasePath, QStringLiteral("user-1"));
    ASSERT_TRUE(isHashOf(hashed, kPlain));
    {
        db::Connection c(env.databasePath, true);
        const auto row = c.queryOne(
            QStringLiteral("SELECT dirty, last_modified_at, remote_version FROM app_settings "
                           "WHERE user_id = 'user-1' AND key = ?"),
            {kHashKey});
        ASSERT_TRUE(row.has_value());
        // Hashing must not mark the row dirty or touch its timestamp or version, so the hash is
        // never sent as a user change.
        EXPECT_EQ(row->value(0).toInt64(), 0) << "never pushed";
        EXPECT_EQ(row->value(1).toInt64(), 7);
        EXPECT_EQ(row->value(2).toInt64(), 3);
    }
    SystemLog::Capture log;
    open().reset();
    EXPECT_EQ(settingOf(env.databasePath, QStringLiteral("user-1")), hashed);
    // The second open finds a hash already, so it neither rewrites the value nor logs a hashing
    // message.
    EXPECT_FALSE(log.contains(QStringLiteral("hashed")));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_privacy_password_test

/*
 * Gives settings sync tests a SettingsSyncCoordinator over a real SQLite file and the fake server,
 * plus direct SQL access to the app_settings table. putDirtySetting writes rows around the store,
 * the way another writer would, and settingRow and dirtyCount read them back. page, settingRecord,
 * acks and ack build the pull pages and push acknowledgements the fake server returns. The last
 * three members are built in declaration order: the store opens the environment's paths, and the
 * coordinator takes the store, client and clock.
 */
#pragma once

#include "Account/Sync/SettingsSyncCoordinator.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Database/Connection.h"
#include "Stores/SQLitePersistence.h"

#include "support/LegacySchemas.h"
#include "support/SyncServerFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace corvantile::test {

// The settings coordinator over a real SQLite file and the fake server, with
// rows written straight into the file the way an older build or another
// writer would leave them.
class SettingsSyncTest : public ::testing::Test, public SyncServerFixture {
protected:
    static inline const QString hashKey = QStringLiteral("privacy_password_hash");

    // Each call opens a fresh connection to the fixture's database file. Callers use it as a
    // temporary, so it closes at the end of the statement that used it.
    std::unique_ptr<db::Connection> connection() const {
        return std::make_unique<db::Connection>(env.databasePath, false, 5000);
    }

    // One dirty row of the fixture's user (or `owner`), written with SQL.
    void putDirtySetting(const QString& key, std::optional<QString> value,
                         std::optional<qint64> modifiedAt, std::optional<QString> deviceId,
                         qint64 remoteVersion = 0, const QString& owner = {}) const {
        SettingRow row;
        // An empty owner means the fixture's user.
        row.userId = owner.isEmpty() ? userId : owner;
        row.key = key;
        row.value = std::move(value);
        row.lastModifiedAt = modifiedAt;
        row.lastModifiedDeviceId = std::move(deviceId);
        row.dirty = 1;
        row.remoteVersion = remoteVersion;
        QStringList marks;
        // One placeholder per column, so the statement follows SettingRow's column list and takes
        // its values in the same order.
        for (qsizetype i = 0; i < SettingRow::columnNames().size(); ++i) marks << "?";
        // INSERT OR REPLACE lets a later call rewrite a row that clashes on a unique key. The
        // tests rely on this to make a settled key dirty again.
        connection()->execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (%1) VALUES (%2)")
                                  .arg(SettingRow::columnNames().join(", "), marks.join(", ")),
                              row.columnValues());
    }
    // `count` dirty rows "k000", "k001", … changed in that order.
    void putDirtySettings(int count) const {
        // Keys are padded to four digits from "k0000" and changed at 1000 + i by DEV-A, so change
        // order matches key order.
        for (int i = 0; i < count; ++i)
            putDirtySetting(QStringLiteral("k%1").arg(i, 4, 10, QChar(u'0')), "v", 1000 + i,
                            "DEV-A");
    }
    std::optional<SettingRow> settingRow(const QString& key, const QString& owner = {}) const {
        const std::optional<db::Row> row = connection()->queryOne(
            QStringLiteral("SELECT * FROM app_settings WHERE user_id = ? AND key = ?"),
            {owner.isEmpty() ? userId : owner, key});
        // Empty when the owner has no row for that key.
        if (!row) return std::nullopt;
        return SettingRow::fromRow(*row);
    }
    qint64 dirtyCount() const {
        // Counts only the fixture user's dirty rows; other owners' rows are left out.
        return connection()
            ->queryOne(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE user_id = ? AND "
                                      "dirty = 1"),
                       {userId})
            ->value(0)
            .toInt64();
    }
    std::optional<SyncStateRecord> cursorRow() {
        return store.fetchSyncCursor(userId, QStringLiteral("settings"));
    }

    // {"resource":"settings","settings":[…],"next_cursor","has_more"} as data.
    static FakeServer::Answer page(const QJsonArray& settings, qint64 nextCursor, bool hasMore) {
        return FakeServer::Answer::envelope(0, "ok",
                                            QJsonObject{{"resource", "settings"},
                                                        {"settings", settings},
                                                        {"next_cursor", nextCursor},
                                                        {"has_more", hasMore}});
    }
    // Pulled records come from DEV-B, changed at 5000 by default, so tests can tell them apart
    // from local DEV-A rows.
    static QJsonObject settingRecord(const QString& key, const QString& value, qint64 version,
                                     qint64 modifiedAt = 5000) {
        return QJsonObject{{"key", key},
                           {"value", value},
                           {"last_modified_device_id", "DEV-B"},
                           {"last_modified_at", modifiedAt},
                           {"is_deleted", false},
                           {"version", version}};
    }
    // {"acks":[…]} as data, one ack object per entry.
    static FakeServer::Answer acks(const QJsonArray& list) {
        return FakeServer::Answer::envelope(0, "ok", QJsonObject{{"acks", list}});
    }
    static QJsonObject ack(const QString& pk, const QString& status,
                           std::optional<qint64> version = std::nullopt,
                           std::optional<qint64> code = std::nullopt) {
        // The op id is "op-" plus the pk. Version and code are added only when given, so an ack
        // without them lacks those fields entirely.
        QJsonObject object{{"client_op_id", "op-" + pk}, {"pk", pk}, {"status", status}};
        if (version) object.insert("version", *version);
        if (code) object.insert("code", *code);
        return object;
    }

    StoreTestEnvironment env;
    SQLitePersistence store{env.databasePath, env.blobsRoot};
    SettingsSyncCoordinator coordinator{store, *client, clock};
};

}  // namespace corvantile::test

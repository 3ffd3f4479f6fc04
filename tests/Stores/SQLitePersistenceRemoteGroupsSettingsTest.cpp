/*
 * Tests how SQLitePersistence applies pulled pages of remote groups and settings over local rows.
 * The fixture empties groups in SetUp and seeds local rows raw with putLocal, so dirty flags and
 * stamps stay exactly as given. Each test runs upsertRemoteGroups or upsertRemoteSettings and
 * reads rows back through fromRow to compare whole records. A table of LastWriterCase drives one
 * last-writer rule through both groups and settings; other tests cover the user checks,
 * tombstones, system groups, the privacy hash and rollback of a failing page.
 */
#include "Models/Sync/SettingRow.h"
#include "Platform/NotificationNames.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvantile::sqlite_persistence_remote_groups_settings_test {
namespace {

using test::NotificationRecorder;

// Built on test::PersistenceTest, whose store, raw() connection, user, otherUser, textItem and
// rowOf the tests use.
class SQLitePersistenceRemoteGroupsSettingsTest : public test::PersistenceTest {
protected:
    // A new database starts with the signed-out temporary group; each test
    // arranges the groups it needs.
    void SetUp() override {
        PersistenceTest::SetUp();
        raw().execute(QStringLiteral("DELETE FROM groups"));
    }

    // Every field has a fixed value (version 1, device dev-a by default), so tests build both the
    // local and the remote side from one template and change only what a case needs.
    static ClipboardGroup makeGroup(const QString& id, const QString& name, qint64 modifiedAt,
                                    std::optional<QString> deviceId = QStringLiteral("dev-a")) {
        ClipboardGroup g;
        g.id = id;
        g.userId = user;
        g.name = name;
        g.sortOrder = 3;
        g.createdAt = 100;
        g.color = QStringLiteral("#FF3B30");
        g.lastModifiedAt = modifiedAt;
        g.lastModifiedDeviceId = std::move(deviceId);
        g.remoteVersion = 1;
        return g;
    }

    static SettingRow setting(const QString& key, const QString& value, qint64 modifiedAt,
                              const QString& userId = user) {
        SettingRow s;
        s.userId = userId;
        s.key = key;
        s.value = value;
        s.lastModifiedAt = modifiedAt;
        s.lastModifiedDeviceId = QStringLiteral("dev-a");
        s.remoteVersion = 1;
        return s;
    }

    // Arranges a local row exactly as given, dirty flag included.
    void putLocal(const ClipboardGroup& g) {
        // The placeholder count is written out and has to match the column list of the model, as
        // in the settings overload.
        raw().execute(QStringLiteral("INSERT INTO groups (%1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                          .arg(ClipboardGroup::columnNames().join(QStringLiteral(", "))),
                      g.columnValues());
    }
    void putLocal(const SettingRow& s) {
        raw().execute(QStringLiteral("INSERT INTO app_settings (%1) VALUES (?,?,?,?,?,?,?,?,?)")
                          .arg(SettingRow::columnNames().join(QStringLiteral(", "))),
                      s.columnValues());
    }

    std::optional<ClipboardGroup> storedGroup(const QString& id) {
        const auto row = raw().queryOne(
            QStringLiteral("SELECT * FROM groups WHERE user_id = ? AND id = ?"), {user, id});
        // Returns nullopt when no row matches, so tests can assert that a group was removed or
        // never stored.
        if (!row) return std::nullopt;
        return ClipboardGroup::fromRow(*row);
    }

    std::optional<SettingRow> storedSetting(const QString& key, const QString& userId = user) {
        const auto row = raw().queryOne(
            QStringLiteral("SELECT * FROM app_settings WHERE user_id = ? AND key = ?"),
            {userId, key});
        if (!row) return std::nullopt;
        return SettingRow::fromRow(*row);
    }

    qint64 rows(const QString& table) {
        return raw().queryValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table))->toInt64();
    }

    // Makes every write to `table` of the row keyed `id` fail inside the transaction.
    void failWritesOf(const QString& table, const QString& column, const QString& id) {
        // Creates two triggers, named after table and event, so calling it for two tables gives
        // four distinct names; RAISE(ABORT) fails any insert or update whose column equals id,
        // e.g. fail_groups_INSERT for id boom.
        for (const char* event : {"INSERT", "UPDATE"}) {
            raw().execute(
                QStringLiteral("CREATE TRIGGER fail_%1_%2 BEFORE %2 ON %1 WHEN NEW.%3 = '%4' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(table, QLatin1String(event), column, id));
        }
    }
};

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, GroupUserChecksComeBeforeAnyWrite) {
    try {
        // An empty user id is refused even for an empty page.
        store->upsertRemoteGroups({}, QString());
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error.kind(), PersistenceSecurityError::Kind::missingUserId);
    }
    // An empty page with a user is accepted and writes nothing.
    store->upsertRemoteGroups({}, user);
    EXPECT_EQ(rows(QStringLiteral("groups")), 0);

    ClipboardGroup theirs = makeGroup(QStringLiteral("g2"), QStringLiteral("theirs"), 10);
    theirs.userId = otherUser;
    try {
        // g1 belongs to user and comes first, yet the mismatch on theirs leaves the table empty:
        // every row is checked before any is written.
        store->upsertRemoteGroups(
            {makeGroup(QStringLiteral("g1"), QStringLiteral("mine"), 10), theirs}, user);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error, PersistenceSecurityError::groupUserIdMismatch(otherUser, user));
    }
    EXPECT_EQ(rows(QStringLiteral("groups")), 0) << "the page's first group is not applied either";
}

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, RemoteGroupTombstoneBeatsUnpushedLocalChange) {
    // The local row is dirty and newer (9000) than the tombstone (10), yet the tombstone still
    // wins; only the deletion fields, the remote version and a clean flag are taken from it.
    ClipboardGroup local = makeGroup(QStringLiteral("g1"), QStringLiteral("local name"), 9000);
    local.color = QStringLiteral("#34C759");
    local.dirty = 1;
    putLocal(local);

    ClipboardGroup tombstone = makeGroup(QStringLiteral("g1"), QStringLiteral("remote name"), 10);
    tombstone.color = QStringLiteral("#000000");
    tombstone.isDeleted = 1;
    tombstone.deletedAt = 5000;
    tombstone.remoteVersion = 7;
    // Also for a group that is not here yet, and for the temporary group's id.
    ClipboardGroup unknown = tombstone;
    unknown.id = QStringLiteral("g-unknown");
    unknown.dirty = 1;
    ClipboardGroup temporary = tombstone;
    temporary.id = ClipboardGroup::systemTemporaryId();
    temporary.isSystem = true;
    store->upsertRemoteGroups({tombstone, unknown, temporary}, user);

    ClipboardGroup expected = local;
    expected.isDeleted = 1;
    expected.deletedAt = 5000;
    expected.dirty = 0;
    expected.remoteVersion = 7;
    EXPECT_EQ(storedGroup(QStringLiteral("g1")), expected) << "name, colour and stamps stay local";
    // A tombstone for an unknown id is stored as sent, except that it lands clean.
    unknown.dirty = 0;
    EXPECT_EQ(storedGroup(QStringLiteral("g-unknown")), unknown);
    temporary.dirty = 0;
    EXPECT_EQ(storedGroup(ClipboardGroup::systemTemporaryId()), temporary);
}

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, ForeignSystemGroupsAreRemovedAndNeverStored) {
    // sys-x is a system group whose id is not the temporary one; it exists locally, and an item
    // still refers to it.
    ClipboardGroup strayLocal = makeGroup(QStringLiteral("sys-x"), QStringLiteral("临时"), 10);
    strayLocal.isSystem = true;
    putLocal(strayLocal);
    store->insertItem(
        textItem(QStringLiteral("i1"), QStringLiteral("kept"), 10, QStringLiteral("sys-x")));

    ClipboardGroup remoteStray = strayLocal;
    remoteStray.lastModifiedAt = 99999;
    ClipboardGroup otherStray = remoteStray;
    otherStray.id = QStringLiteral("sys-y");
    ClipboardGroup temporary =
        makeGroup(ClipboardGroup::systemTemporaryId(), QStringLiteral("临时"), 10);
    temporary.isSystem = true;
    store->upsertRemoteGroups({remoteStray, otherStray, temporary}, user);

    EXPECT_FALSE(storedGroup(QStringLiteral("sys-x")));
    EXPECT_FALSE(storedGroup(QStringLiteral("sys-y")));
    EXPECT_TRUE(storedGroup(ClipboardGroup::systemTemporaryId()))
        << "the temporary group is applied";
    EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QStringLiteral("i1"))
                  .text(QStringLiteral("group_id")),
              QStringLiteral("sys-x"))
        << "items of the removed group are left as they are";
}

// One case of a live remote row meeting a local row (or none).
struct LastWriterCase {
    const char* name;
    bool localExists;
    qint64 localDirty;
    std::optional<qint64> localModifiedAt;
    std::optional<QString> localDevice;
    std::optional<qint64> remoteModifiedAt;
    std::optional<QString> remoteDevice;
    // Whether the stored row must equal the remote one afterwards; false means the local row stays
    // unchanged.
    bool remoteStored;
    // Only the tombstone case sets it, to check that a clean local tombstone is overwritten by a
    // live row.
    qint64 localDeleted = 0;
};

const QString a = QStringLiteral("a");
const QString b = QStringLiteral("b");
// U+FF21 sorts before U+1F600 by scalar value, but after it in UTF-16 units.
const QString fullwidthA = QString(QChar(0xFF21));
const QString emoji = QString::fromUcs4(U"\U0001F600");

// The rule the cases pin down: with no local row or a clean one, the remote row is stored whatever
// the times, even over a local tombstone. Against a dirty row the later change time wins, and an
// absent time loses to any present one. On a tie the larger device id wins and an absent id ranks
// below any present one; equal ids, or both absent, keep the local row.
const LastWriterCase lastWriterCases[] = {
    {"NoLocalRow", false, 0, {}, {}, 1000, a, true},
    {"CleanLocalNewerIsReplaced", true, 0, 5000, a, 1000, a, true},
    {"CleanLocalTombstoneComesBack", true, 0, 5000, a, 1000, a, true, 1},
    {"DirtyRemoteNewer", true, 1, 1000, a, 2000, a, true},
    {"DirtyLocalNewer", true, 1, 2000, a, 1000, a, false},
    {"TieRemoteDeviceSortsAfter", true, 1, 1000, a, 1000, b, true},
    {"TieRemoteDeviceSortsBefore", true, 1, 1000, b, 1000, a, false},
    {"TieSameDevice", true, 1, 1000, a, 1000, a, false},
    {"TieBothDevicesAbsent", true, 1, 1000, {}, 1000, {}, false},
    {"TieLocalDeviceAbsent", true, 1, 1000, {}, 1000, a, true},
    {"TieRemoteDeviceAbsent", true, 1, 1000, a, 1000, {}, false},
    {"RemoteTimeAbsentLocalOne", true, 1, 1, a, {}, a, false},
    {"BothTimesAbsentRemoteDevice", true, 1, {}, {}, {}, a, true},
    {"TieScalarOrderNotUtf16", true, 1, 1000, fullwidthA, 1000, emoji, true},
    {"TieScalarOrderReversed", true, 1, 1000, emoji, 1000, fullwidthA, false},
};

class SQLitePersistenceRemoteGroupsSettingsLastWriterTest
    : public SQLitePersistenceRemoteGroupsSettingsTest,
      public ::testing::WithParamInterface<LastWriterCase> {};

TEST_P(SQLitePersistenceRemoteGroupsSettingsLastWriterTest, GroupFollowsTheRule) {
    const LastWriterCase& c = GetParam();
    // The time 0 passed here is replaced by the case's own time on the next line.
    ClipboardGroup local =
        makeGroup(QStringLiteral("g1"), QStringLiteral("local"), 0, c.localDevice);
    local.lastModifiedAt = c.localModifiedAt;
    local.dirty = c.localDirty;
    local.isDeleted = c.localDeleted;
    local.remoteVersion = 3;
    if (c.localExists) putLocal(local);
    ClipboardGroup remote =
        makeGroup(QStringLiteral("g1"), QStringLiteral("remote"), 0, c.remoteDevice);
    remote.lastModifiedAt = c.remoteModifiedAt;
    remote.sortOrder = 8;
    remote.dirty = 1;  // stored clean whatever the page says
    remote.remoteVersion = 9;

    store->upsertRemoteGroups({remote}, user);

    remote.dirty = 0;
    // The remote row also carries sortOrder 8 and version 9, so comparing whole records tells
    // which side was kept.
    EXPECT_EQ(storedGroup(QStringLiteral("g1")), c.remoteStored ? remote : local);
}

TEST_P(SQLitePersistenceRemoteGroupsSettingsLastWriterTest, SettingFollowsTheRule) {
    const LastWriterCase& c = GetParam();
    SettingRow local = setting(QStringLiteral("max_temp_items"), QStringLiteral("100"), 0);
    local.lastModifiedAt = c.localModifiedAt;
    local.lastModifiedDeviceId = c.localDevice;
    local.dirty = c.localDirty;
    local.isDeleted = c.localDeleted;
    local.remoteVersion = 3;
    if (c.localExists) putLocal(local);
    SettingRow remote = setting(QStringLiteral("max_temp_items"), QStringLiteral("200"), 0);
    remote.lastModifiedAt = c.remoteModifiedAt;
    remote.lastModifiedDeviceId = c.remoteDevice;
    remote.dirty = 1;
    remote.remoteVersion = 9;

    // No user is passed; each setting row is applied under its own userId.
    store->upsertRemoteSettings({remote});

    const SettingRow stored = *storedSetting(QStringLiteral("max_temp_items"));
    const SettingRow& expected = c.remoteStored ? remote : local;
    EXPECT_EQ(stored.value, expected.value);
    EXPECT_EQ(stored.lastModifiedAt, expected.lastModifiedAt);
    EXPECT_EQ(stored.lastModifiedDeviceId, expected.lastModifiedDeviceId);
    // A stored remote row is always clean and live here, whatever its page said; otherwise the
    // local flags remain.
    EXPECT_EQ(stored.dirty, c.remoteStored ? 0 : c.localDirty);
    EXPECT_EQ(stored.isDeleted, c.remoteStored ? 0 : c.localDeleted);
    EXPECT_EQ(stored.remoteVersion, expected.remoteVersion);
}

// Names each instance after the case's name field, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(SQLitePersistenceRemoteGroupsSettings,
                         SQLitePersistenceRemoteGroupsSettingsLastWriterTest,
                         ::testing::ValuesIn(lastWriterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, PulledPrivacyHashIsIgnored) {
    // None of the three pulled rows is applied, not even the newer live one: the local hash, its
    // live state and version 1 remain.
    const QString hashKey = QStringLiteral("privacy_password_hash");
    SettingRow local = setting(hashKey, QStringLiteral("local-hash"), 10);
    putLocal(local);

    SettingRow live = setting(hashKey, QStringLiteral("remote-hash"), 99999);
    SettingRow tombstone = live;
    tombstone.isDeleted = 1;
    tombstone.deletedAt = 5;
    SettingRow forOtherUser = live;
    forOtherUser.userId = otherUser;
    store->upsertRemoteSettings({live, tombstone, forOtherUser});

    const SettingRow stored = *storedSetting(hashKey);
    EXPECT_EQ(stored.value, QStringLiteral("local-hash"));
    EXPECT_EQ(stored.isDeleted, 0);
    EXPECT_EQ(stored.remoteVersion, 1);
    EXPECT_FALSE(storedSetting(hashKey, otherUser)) << "not stored where there was none";
}

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, SettingsApplyUnderTheirOwnUserAndAnyKey) {
    // Recorders count notifications of each name for the rest of the test.
    NotificationRecorder settingChanges(NotificationName::localSettingDidChange);
    NotificationRecorder clipboardChanges(NotificationName::localClipboardDidChange);
    SettingRow deviceOnly = setting(QStringLiteral("some_future_key"), QStringLiteral("x"), 10);
    SettingRow theirs =
        setting(QStringLiteral("panel_height"), QStringLiteral("480"), 10, otherUser);

    // A key with no known meaning is stored as it is, the other user's row goes under otherUser,
    // and the empty page that follows is accepted.
    store->upsertRemoteSettings({deviceOnly, theirs});
    store->upsertRemoteSettings({});

    EXPECT_EQ(storedSetting(QStringLiteral("some_future_key"))->value, QStringLiteral("x"));
    EXPECT_EQ(storedSetting(QStringLiteral("panel_height"), otherUser)->value,
              QStringLiteral("480"));
    EXPECT_EQ(settingChanges.count() + clipboardChanges.count(), 0)
        << "pulled rows are not local edits";
}

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, SettingTombstoneKeepsValueAndStamps) {
    // The local row is dirty, newer (4000) and has a deletion time, 123.
    SettingRow local = setting(QStringLiteral("confirm_delete"), QStringLiteral("1"), 4000);
    local.dirty = 1;
    local.deletedAt = 123;
    putLocal(local);
    SettingRow tombstone = setting(QStringLiteral("confirm_delete"), QStringLiteral("0"), 10);
    tombstone.isDeleted = 1;
    tombstone.remoteVersion = 6;  // and no deletion time

    // The older tombstone still wins. Its missing deletion time replaces 123, while value, change
    // time and device stay local.
    store->upsertRemoteSettings({tombstone});

    const SettingRow stored = *storedSetting(QStringLiteral("confirm_delete"));
    EXPECT_EQ(stored.isDeleted, 1);
    EXPECT_EQ(stored.deletedAt, std::nullopt);
    EXPECT_EQ(stored.dirty, 0);
    EXPECT_EQ(stored.remoteVersion, 6);
    EXPECT_EQ(stored.value, QStringLiteral("1"));
    EXPECT_EQ(stored.lastModifiedAt, 4000);
    EXPECT_EQ(stored.lastModifiedDeviceId, QStringLiteral("dev-a"));
}

TEST_F(SQLitePersistenceRemoteGroupsSettingsTest, FailingRowRollsBackTheWholePage) {
    // In each page the failing row comes last, after an update of g1 and an insert of g2, so it
    // shows that the earlier writes are undone.
    ClipboardGroup local = makeGroup(QStringLiteral("g1"), QStringLiteral("before"), 10);
    putLocal(local);
    // Counted rather than assumed empty, since SetUp clears only groups.
    const qint64 settingsBefore = rows(QStringLiteral("app_settings"));
    failWritesOf(QStringLiteral("groups"), QStringLiteral("id"), QStringLiteral("boom"));
    failWritesOf(QStringLiteral("app_settings"), QStringLiteral("key"), QStringLiteral("boom"));

    EXPECT_ANY_THROW(
        store->upsertRemoteGroups({makeGroup(QStringLiteral("g1"), QStringLiteral("after"), 20),
                                   makeGroup(QStringLiteral("g2"), QStringLiteral("new"), 20),
                                   makeGroup(QStringLiteral("boom"), QStringLiteral("new"), 20)},
                                  user));
    EXPECT_ANY_THROW(store->upsertRemoteSettings(
        {setting(QStringLiteral("panel_height"), QStringLiteral("1"), 20),
         setting(QStringLiteral("boom"), QStringLiteral("1"), 20)}));

    EXPECT_EQ(storedGroup(QStringLiteral("g1")), local);
    EXPECT_EQ(rows(QStringLiteral("groups")), 1);
    EXPECT_EQ(rows(QStringLiteral("app_settings")), settingsBefore);
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_remote_groups_settings_test

/*
 * Checks the store's writes to groups, settings and users on a real file, reading rows back
 * through raw() so that what the store wrote is compared with what the tables hold, past the
 * store's own read filters. customGroup builds a dirty group for a user, storedGroup, groupRows
 * and settingRow read it back, and each NotificationRecorder is started just before the step under
 * test so that setup writes are not counted. The tests cover refusal of an empty user id, which
 * writes are announced, the creation, revival and merging of the system temporary group, the group
 * list's order, local and synchronised settings, and user upserts.
 */
#include "Models/DeviceInfo.h"
#include "Models/UserRecord.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"

#include <gtest/gtest.h>

namespace corvantile::sqlite_persistence_groups_settings_test {
namespace {

using test::NotificationRecorder;

// Keeps the ids in the order the store returned them, so a comparison checks order as well as
// membership.
QStringList idsOf(const std::vector<ClipboardGroup>& groups) {
    QStringList ids;
    for (const ClipboardGroup& g : groups) ids << g.id;
    return ids;
}

class SQLitePersistenceGroupsSettingsTest : public test::PersistenceTest {
protected:
    // Fixed times of 1000 make a round trip compare exactly, and dirty = 1 marks the write as a
    // local change. An empty userId gives a group the store refuses with missingUserId.
    static ClipboardGroup customGroup(const QString& id, qint64 sortOrder,
                                      const QString& userId = user) {
        ClipboardGroup g;
        g.id = id;
        g.userId = userId;
        g.name = QStringLiteral("name of ") + id;
        g.sortOrder = sortOrder;
        g.createdAt = 1000;
        g.lastModifiedAt = 1000;
        g.dirty = 1;
        return g;
    }

    // rowOf reads the table directly, so a soft-deleted row can still be inspected, for example
    // its isDeleted of 1 after a soft delete.
    ClipboardGroup storedGroup(const QString& id) {
        return ClipboardGroup::fromRow(rowOf(QStringLiteral("groups"), id));
    }

    // Counts every row of the user, soft-deleted and system rows included, so a merge that only
    // flagged rows instead of removing them would still show here.
    qint64 groupRows(const QString& userId) {
        return raw()
            .queryValue(QStringLiteral("SELECT COUNT(*) FROM groups WHERE user_id = ?"), {userId})
            ->toInt64();
    }

    // Dereferences the result unchecked, so it is only called for a key that has just been
    // written.
    db::Row settingRow(const QString& key) {
        return *raw().queryOne(
            QStringLiteral("SELECT * FROM app_settings WHERE user_id = ? AND key = ?"),
            {user, key});
    }
};

// Refused and failing writes leave the table and the recorder untouched. A clean insert is stored
// as given but not announced, and a dirty update is announced once: the count goes 0, 0, 1 and
// stays at 1.
TEST_F(SQLitePersistenceGroupsSettingsTest, GroupWritesGuardAndAnnounceDirtyRecords) {
    NotificationRecorder changes(NotificationName::localClipboardDidChange);

    ClipboardGroup anonymous = customGroup(QStringLiteral("g0"), 1, QString());
    // try/catch rather than EXPECT_THROW, so that the kind of refusal can be checked too.
    try {
        store->insertGroup(anonymous);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error.kind(), PersistenceSecurityError::Kind::missingUserId);
    }
    EXPECT_THROW(store->updateGroup(anonymous), PersistenceSecurityError);
    EXPECT_EQ(groupRows(QString()), 0);
    EXPECT_EQ(changes.count(), 0);

    ClipboardGroup clean = customGroup(QStringLiteral("g1"), 1);
    // With dirty 0 the insert must not notify, so the count stays at 0.
    clean.dirty = 0;
    store->insertGroup(clean);
    EXPECT_EQ(storedGroup(QStringLiteral("g1")), clean);
    EXPECT_EQ(changes.count(), 0);

    ClipboardGroup renamed = clean;
    renamed.name = QStringLiteral("新名字");
    renamed.color = QStringLiteral("#FF0000");
    renamed.dirty = 1;
    store->updateGroup(renamed);
    EXPECT_EQ(storedGroup(QStringLiteral("g1")), renamed);
    EXPECT_EQ(changes.count(), 1);

    EXPECT_ANY_THROW(store->insertGroup(renamed)) << "the row exists";
    // An update of an id with no row fails rather than inserting one.
    EXPECT_ANY_THROW(store->updateGroup(customGroup(QStringLiteral("missing"), 2)));
    ClipboardGroup theirs = renamed;
    theirs.userId = otherUser;
    // The row is found by id and user together, so the same id under another user is a missing row
    // and the update fails.
    EXPECT_ANY_THROW(store->updateGroup(theirs)) << "another user's id is no row of theirs";
    EXPECT_EQ(changes.count(), 1);
}

// Soft deleting the temporary group leaves it live but still notifies (count 1). A custom group
// gets isDeleted 1, a deletedAt equal to its lastModifiedAt and this device's id (count 2), and
// then drops out of fetchAllGroups.
TEST_F(SQLitePersistenceGroupsSettingsTest, SoftDeletionSparesSystemGroupsButAlwaysAnnounces) {
    store->ensureSystemTemporaryGroup(user);
    store->insertGroup(customGroup(QStringLiteral("g1"), 1));
    NotificationRecorder changes(NotificationName::localClipboardDidChange);

    store->softDeleteGroup(ClipboardGroup::systemTemporaryId(), user);
    EXPECT_EQ(storedGroup(ClipboardGroup::systemTemporaryId()).isDeleted, 0);
    EXPECT_EQ(changes.count(), 1);

    store->softDeleteGroup(QStringLiteral("g1"), user);
    const ClipboardGroup deleted = storedGroup(QStringLiteral("g1"));
    EXPECT_EQ(deleted.isDeleted, 1);
    EXPECT_TRUE(deleted.deletedAt.has_value());
    EXPECT_EQ(deleted.lastModifiedAt, deleted.deletedAt);
    EXPECT_EQ(deleted.lastModifiedDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(changes.count(), 2);

    EXPECT_EQ(idsOf(store->fetchAllGroups(user)), QStringList{ClipboardGroup::systemTemporaryId()});
}

// The first call inserts the group dirty, named 临时 and stamped with this device. A call on a live
// row changes nothing, not even a rename. A call on a soft-deleted row revives it: the name is
// reset, the deletion cleared, sort_order goes from 7 back to 0 and the row is dirty again, while
// created_at 10 and remote_version 4 are kept.
TEST_F(SQLitePersistenceGroupsSettingsTest, TemporaryGroupIsInsertedOnceAndRevived) {
    const QString temporary = ClipboardGroup::systemTemporaryId();
    store->ensureSystemTemporaryGroup(user);
    const ClipboardGroup created = storedGroup(temporary);
    EXPECT_EQ(created.name, QStringLiteral("临时"));
    EXPECT_TRUE(created.isSystem);
    EXPECT_EQ(created.createdAt, created.lastModifiedAt);
    EXPECT_EQ(created.dirty, 1);
    EXPECT_EQ(created.lastModifiedDeviceId, DeviceInfo::deviceId());

    // A raw write, so no dirty flag or stamp from the store gets in the way of what the next call
    // does.
    raw().execute(
        QStringLiteral("UPDATE groups SET name = 'Mine', dirty = 0 WHERE id = ? AND user_id = ?"),
        {temporary, user});
    store->ensureSystemTemporaryGroup(user);
    EXPECT_EQ(storedGroup(temporary).name, QStringLiteral("Mine")) << "a live row stays as it is";

    raw().execute(
        QStringLiteral("UPDATE groups SET is_deleted = 1, deleted_at = 5, sort_order = 7, "
                       "remote_version = 4, created_at = 10 WHERE id = ? AND user_id = ?"),
        {temporary, user});
    store->ensureSystemTemporaryGroup(user);
    const ClipboardGroup revived = storedGroup(temporary);
    EXPECT_EQ(revived.name, QStringLiteral("临时"));
    EXPECT_EQ(revived.isDeleted, 0);
    EXPECT_FALSE(revived.deletedAt.has_value());
    EXPECT_EQ(revived.sortOrder, 0);
    EXPECT_EQ(revived.dirty, 1);
    EXPECT_EQ(revived.createdAt, 10);
    EXPECT_EQ(revived.remoteVersion, 4);

    EXPECT_THROW(store->ensureSystemTemporaryGroup(QString()), PersistenceSecurityError);
}

// Two of this user's stray system groups, one live and one deleted, plus one of another user's.
// The log reports 2 removed: both of this user's strays, none of the other user's. The live items
// a, b and c move to the temporary group, dirty and stamped. The deleted item keeps the stray
// group's id. The merge sends no notification, and a second cleanup finds nothing.
TEST_F(SQLitePersistenceGroupsSettingsTest, StraySystemGroupsAreMergedIntoTheTemporaryGroup) {
    const QString temporary = ClipboardGroup::systemTemporaryId();
    ClipboardGroup strayLive = customGroup(QStringLiteral("stray-live"), 0);
    strayLive.isSystem = true;
    ClipboardGroup strayDead = customGroup(QStringLiteral("stray-dead"), 0);
    strayDead.isSystem = true;
    strayDead.isDeleted = 1;
    ClipboardGroup othersStray = customGroup(QStringLiteral("stray-other"), 0, otherUser);
    othersStray.isSystem = true;
    for (const ClipboardGroup& g : {strayLive, strayDead, othersStray}) store->insertGroup(g);

    std::vector<ClipboardItem> items;
    for (const char* id : {"a", "b", "c", "dead"}) {
        ClipboardItem item =
            textItem(QString::fromLatin1(id), QStringLiteral("x"), 1000, strayLive.id);
        // Clean before the merge, so the dirty = 1 read afterwards can only come from the merge.
        item.dirty = 0;
        items.push_back(item);
    }
    store->insertItems(items);
    raw().execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE id = 'dead'"));

    NotificationRecorder changes(NotificationName::localClipboardDidChange);
    SystemLog::Capture log;
    store->ensureSystemTemporaryGroup(user);

    EXPECT_TRUE(log.contains(QStringLiteral(
        "SQLitePersistence.cleanupDuplicateTempGroups: removed 2 non-canonical system group(s)")));
    for (const char* id : {"a", "b", "c"}) {
        const db::Row row = rowOf(QStringLiteral("clipboard_items"), QString::fromLatin1(id));
        EXPECT_EQ(row.text(QStringLiteral("group_id")), temporary);
        EXPECT_EQ(row.integer(QStringLiteral("dirty")), 1);
        EXPECT_EQ(row.optionalText(QStringLiteral("last_modified_device_os")),
                  DeviceInfo::deviceOS());
        EXPECT_EQ(row.optionalText(QStringLiteral("last_modified_device_id")),
                  DeviceInfo::deviceId());
    }
    EXPECT_EQ(rowOf(QStringLiteral("clipboard_items"), QStringLiteral("dead"))
                  .text(QStringLiteral("group_id")),
              strayLive.id);
    EXPECT_EQ(groupRows(user), 1) << "both strays are gone; only the temporary group is left";
    EXPECT_EQ(groupRows(otherUser), 1) << "another user's rows are not touched";
    EXPECT_EQ(changes.count(), 0);

    EXPECT_EQ(store->cleanupDuplicateTempGroups(user), 0);
}

// Only the temporary group and the live custom groups are listed, in ascending sortOrder ("first"
// at 1 before "second" at 2, inserted the other way round). The deleted group, the other user's
// group and the raw stray system group are left out, and countGroups agrees at 3.
TEST_F(SQLitePersistenceGroupsSettingsTest, GroupListHoldsTheTemporaryGroupAndLiveCustomGroups) {
    store->ensureSystemTemporaryGroup(user);
    store->insertGroup(customGroup(QStringLiteral("second"), 2));
    store->insertGroup(customGroup(QStringLiteral("first"), 1));
    ClipboardGroup dead = customGroup(QStringLiteral("dead"), 3);
    dead.isDeleted = 1;
    store->insertGroup(dead);
    store->insertGroup(customGroup(QStringLiteral("theirs"), 1, otherUser));
    // A stray system group that no merge has removed yet.
    raw().execute(
        QStringLiteral("INSERT INTO groups (id, user_id, name, is_system, sort_order, created_at) "
                       "VALUES ('stray', ?, 'x', 1, 5, 0)"),
        {user});

    EXPECT_EQ(idsOf(store->fetchAllGroups(user)),
              (QStringList{ClipboardGroup::systemTemporaryId(), "first", "second"}));
    EXPECT_EQ(store->countGroups(user), 3);
}

// A synchronised key is stored dirty with a time and this device's id, and gives one notification
// whose userInfo holds exactly userId and key.
TEST_F(SQLitePersistenceGroupsSettingsTest, SynchronisedSettingIsMarkedDirtyAndAnnounced) {
    NotificationRecorder settings(NotificationName::localSettingDidChange);

    store->setSetting(QStringLiteral("panel_height"), QStringLiteral("420"), user);
    const db::Row synced = settingRow(QStringLiteral("panel_height"));
    EXPECT_EQ(synced.integer(QStringLiteral("dirty")), 1);
    EXPECT_TRUE(synced.optionalInteger(QStringLiteral("last_modified_at")).has_value());
    EXPECT_EQ(synced.optionalText(QStringLiteral("last_modified_device_id")),
              DeviceInfo::deviceId());
    ASSERT_EQ(settings.count(), 1);
    const QVariantMap expected{{QStringLiteral("userId"), user},
                               {QStringLiteral("key"), QStringLiteral("panel_height")}};
    EXPECT_EQ(settings.received()[0].userInfo, expected);
    EXPECT_EQ(store->getSetting(QStringLiteral("panel_height"), user), QStringLiteral("420"));

    // A key that stays on the device: clean, without stamps, even over a dirty row.
    raw().execute(
        QStringLiteral("INSERT INTO app_settings (user_id, key, value, dirty, last_modified_at, "
                       "last_modified_device_id) VALUES (?, 'device_id', 'old', 1, 5, 'D')"),
        {user});
    // device_id stays on this device: the earlier dirty, stamped row becomes clean with null
    // stamps, and no second notification follows.
    store->setSetting(QStringLiteral("device_id"), QStringLiteral("NEW"), user);
    const db::Row local = settingRow(QStringLiteral("device_id"));
    EXPECT_EQ(local.text(QStringLiteral("value")), QStringLiteral("NEW"));
    EXPECT_EQ(local.integer(QStringLiteral("dirty")), 0);
    EXPECT_TRUE(local.value(QStringLiteral("last_modified_at")).isNull());
    EXPECT_TRUE(local.value(QStringLiteral("last_modified_device_id")).isNull());
    EXPECT_EQ(settings.count(), 1);
}

// A missing key and a value stored as nullopt both read as no value. getSetting ignores
// is_deleted, so a flagged row still returns its value, and the same key is not visible to another
// user.
TEST_F(SQLitePersistenceGroupsSettingsTest, GetSettingReadsValuesAsStored) {
    EXPECT_FALSE(store->getSetting(QStringLiteral("missing"), user).has_value());
    store->setSetting(QStringLiteral("empty"), std::nullopt, user);
    EXPECT_FALSE(store->getSetting(QStringLiteral("empty"), user).has_value());
    store->setSetting(QStringLiteral("hotkey_global"), QStringLiteral("9:768"), user);
    raw().execute(
        QStringLiteral("UPDATE app_settings SET is_deleted = 1 WHERE key = 'hotkey_global'"));
    EXPECT_EQ(store->getSetting(QStringLiteral("hotkey_global"), user), QStringLiteral("9:768"));
    EXPECT_FALSE(store->getSetting(QStringLiteral("hotkey_global"), otherUser).has_value());
}

// The second upsert replaces the first row, leaving one row with the later email and time, 2000.
TEST_F(SQLitePersistenceGroupsSettingsTest, UpsertUserKeepsOneRowWithTheLatestValues) {
    store->upsertUser(UserRecord{user, QStringLiteral("a@example.com"), 1000});
    store->upsertUser(UserRecord{user, QStringLiteral("b@example.com"), 2000});
    const auto rows = raw().query(QStringLiteral("SELECT * FROM users WHERE user_id = ?"), {user});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(UserRecord::fromRow(rows[0]),
              (UserRecord{user, QStringLiteral("b@example.com"), 2000}));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_groups_settings_test

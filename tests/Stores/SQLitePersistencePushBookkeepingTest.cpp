/*
 * Tests the bookkeeping a push relies on in SQLitePersistence: which dirty rows are read and in
 * what order, which images wait for upload, and how an acknowledgement clears dirty flags and
 * takes remote versions. Each test seeds rows either through the store or straight into the tables
 * with insertRow, which writes column values exactly as given. It then checks results through the
 * store's fetch calls, or by reading raw rows back on a fresh connection. Dirty rows are read by
 * change time then id, and clearing compares the change time sent with the push against the stored
 * one, so a row edited mid-push stays dirty.
 */
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/Sync/SettingRow.h"
#include "Platform/Database/Connection.h"
#include "Stores/SQLitePersistence.h"
#include "support/LegacySchemas.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvantile::sqlite_persistence_push_bookkeeping_test {
namespace {

// Most tests seed some rows under otherUser to check that store calls scoped to user neither
// return nor change them.
const QString user = QStringLiteral("user-1");
const QString otherUser = QStringLiteral("user-2");

// A text item owned by userId, created at 1000, in group "g"; its text and duplicate key are
// derived from id so each seeded row is distinct.
ClipboardItem item(const QString& id, qint64 lastModifiedAt, qint64 dirty,
                   const QString& userId = user) {
    ClipboardItem i;
    i.id = id;
    i.userId = userId;
    i.contentType = ContentType::text;
    i.textContent = QStringLiteral("text of ") + id;
    i.groupId = QStringLiteral("g");
    i.createdAt = 1000;
    i.lastModifiedAt = lastModifiedAt;
    i.duplicateKey = QStringLiteral("text:") + id;
    i.dirty = dirty;
    return i;
}

// Every image gets change time 1000 from item, so any order among images in the upload tests
// cannot come from the change time.
ClipboardItem image(const QString& id, const QString& blobStatus, qint64 dirty,
                    qint64 isDeleted = 0) {
    ClipboardItem i = item(id, 1000, dirty);
    i.contentType = ContentType::image;
    i.textContent.reset();
    i.duplicateKey = QStringLiteral("image:") + id;
    i.blobStatus = blobStatus;
    i.isDeleted = isDeleted;
    return i;
}

// Creation time is fixed at 500; passing nullopt for lastModifiedAt gives a group with no change
// time, which the store orders and acknowledges by that creation time.
ClipboardGroup group(const QString& id, std::optional<qint64> lastModifiedAt, qint64 dirty,
                     bool isSystem = false, qint64 isDeleted = 0, const QString& userId = user) {
    ClipboardGroup g;
    g.id = id;
    g.userId = userId;
    g.name = id;
    g.isSystem = isSystem;
    g.createdAt = 500;
    g.lastModifiedAt = lastModifiedAt;
    g.dirty = dirty;
    g.isDeleted = isDeleted;
    return g;
}

SettingRow setting(const QString& key, qint64 lastModifiedAt, qint64 dirty,
                   qint64 remoteVersion = 0, const QString& userId = user) {
    SettingRow s;
    s.userId = userId;
    s.key = key;
    s.value = QStringLiteral("v");
    s.lastModifiedAt = lastModifiedAt;
    s.dirty = dirty;
    s.remoteVersion = remoteVersion;
    return s;
}

// Keeps the order of records, so comparing its result checks ordering as well as membership.
template <typename T>
QStringList idsOf(const std::vector<T>& records) {
    QStringList ids;
    for (const auto& r : records) ids << r.id;
    return ids;
}

class SQLitePersistencePushBookkeepingTest : public ::testing::Test {
protected:
    // The store and every connection() open the same database file from env, so rows written raw
    // are seen by the store and the reverse.
    test::StoreTestEnvironment env;
    std::unique_ptr<SQLitePersistence> store =
        std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);

    // Opens a new connection on each call; every helper below uses it for one statement and drops
    // it.
    std::unique_ptr<db::Connection> connection() const {
        return std::make_unique<db::Connection>(env.databasePath, false, 5000);
    }

    // Builds one "?" per column and binds values in column order; going past the store lets a test
    // seed states such as a clean failed image or an uploading tombstone with dirty, blob status
    // and stamps exactly as given.
    void insertRow(const QString& table, const QStringList& columns,
                   const std::vector<db::SqlValue>& values) const {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
        connection()->execute(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            values);
    }
    void insertRaw(const ClipboardItem& i) const {
        insertRow(QStringLiteral("clipboard_items"), ClipboardItem::columnNames(),
                  i.columnValues());
    }
    void insertGroup(const ClipboardGroup& g) const {
        insertRow(QStringLiteral("groups"), ClipboardGroup::columnNames(), g.columnValues());
    }
    void insertSetting(const SettingRow& s) const {
        insertRow(QStringLiteral("app_settings"), SettingRow::columnNames(), s.columnValues());
    }

    // Returns a default Row instead of failing when no row matches the id and user.
    db::Row itemRow(const QString& id, const QString& userId = user) const {
        return connection()
            ->queryOne(QStringLiteral("SELECT * FROM clipboard_items WHERE id = ? AND user_id = ?"),
                       {id, userId})
            .value_or(db::Row());
    }
    db::Row groupRow(const QString& id) const {
        return connection()
            ->queryOne(QStringLiteral("SELECT * FROM groups WHERE id = ? AND user_id = ?"),
                       {id, user})
            .value_or(db::Row());
    }
    db::Row settingRow(const QString& key) const {
        return connection()
            ->queryOne(QStringLiteral("SELECT * FROM app_settings WHERE key = ? AND user_id = ?"),
                       {key, user})
            .value_or(db::Row());
    }
};

// Worked order: user's dirty rows by change time are a 100, tomb 200, c 300, d 400; clean (dirty
// 0) and foreign (otherUser) are left out even though foreign is the oldest, and a limit of 2
// keeps the first two.
TEST_F(SQLitePersistencePushBookkeepingTest, DirtyItemsComeOldestFirstWithTombstonesAndOpenedText) {
    ClipboardItem tombstone = item(QStringLiteral("tomb"), 200, 1);
    tombstone.isDeleted = 1;
    tombstone.deletedAt = 200;
    store->insertItems({item(QStringLiteral("c"), 300, 1), tombstone,
                        item(QStringLiteral("a"), 100, 1), item(QStringLiteral("clean"), 50, 0),
                        item(QStringLiteral("d"), 400, 1),
                        item(QStringLiteral("foreign"), 10, 1, otherUser)});

    const auto all = store->fetchDirtyItems(user, 100);
    EXPECT_EQ(idsOf(all), (QStringList{"a", "tomb", "c", "d"}));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].textContent, QStringLiteral("text of a"));
    EXPECT_EQ(all[1].isDeleted, 1);
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 2)), (QStringList{"a", "tomb"}));
}

// A push walks the dirty rows from where its last read ended: rows of the
// same change time come by id, so none is read twice or passed over.
TEST_F(SQLitePersistencePushBookkeepingTest, DirtyRowsAreReadOnFromAPosition) {
    store->insertItems({item(QStringLiteral("b"), 100, 1), item(QStringLiteral("a"), 100, 1),
                        item(QStringLiteral("c"), 100, 1), item(QStringLiteral("d"), 50, 1),
                        item(QStringLiteral("e"), 200, 1), item(QStringLiteral("clean"), 150, 0)});
    // a, b and c tie at 100 and go by id, after d at 50 and before e at 200; clean at 150 is
    // absent because it is not dirty.
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 100)), (QStringList{"d", "a", "b", "c", "e"}));
    QStringList walked;
    std::optional<DirtyRowPosition> after;
    // Trace with limit 2: the first read gives d, a; from position (100, a) comes b, c; from (100,
    // c) comes e; from (200, e) nothing, which ends the loop. A position is compared by time, then
    // id, and only rows strictly after it come back.
    for (;;) {
        const auto read = store->fetchDirtyItems(user, 2, after);
        if (read.empty()) break;
        walked << idsOf(read);
        after = DirtyRowPosition{read.back().lastModifiedAt, read.back().id};
    }
    EXPECT_EQ(walked, (QStringList{"d", "a", "b", "c", "e"}));

    // A group never changed since it was made stands at its creation time.
    insertGroup(group(QStringLiteral("made"), std::nullopt, 1));  // created at 500
    insertGroup(group(QStringLiteral("renamed"), 400, 1));
    insertGroup(group(QStringLiteral("later"), 600, 1));
    insertGroup(group(QStringLiteral("same"), 600, 1));
    // made has no change time, so it orders at its creation time 500, between renamed at 400 and
    // later at 600; later and same tie at 600 and go by id.
    EXPECT_EQ(idsOf(store->fetchDirtyGroups(user, 100)),
              (QStringList{"renamed", "made", "later", "same"}));
    // The position (500, made) leaves out made itself and everything before it.
    EXPECT_EQ(idsOf(store->fetchDirtyGroups(user, 100, DirtyRowPosition{500, "made"})),
              (QStringList{"later", "same"}));
    EXPECT_EQ(idsOf(store->fetchDirtyGroups(user, 100, DirtyRowPosition{600, "later"})),
              QStringList{"same"});
}

// Only image rows count, and failed-clean comes back though its dirty flag is 0, so the upload
// queue goes by blob status, not the dirty flag; none, uploading and uploaded are left out, as are
// the deleted image and the text item with a local blob status.
TEST_F(SQLitePersistencePushBookkeepingTest, OnlyLiveImagesThatAreLocalOrFailedWaitForUpload) {
    insertRaw(image(QStringLiteral("local"), QStringLiteral("local"), 1));
    insertRaw(image(QStringLiteral("failed-clean"), QStringLiteral("failed"), 0));
    insertRaw(image(QStringLiteral("none"), QStringLiteral("none"), 1));
    insertRaw(image(QStringLiteral("uploading"), QStringLiteral("uploading"), 1));
    insertRaw(image(QStringLiteral("uploaded"), QStringLiteral("uploaded"), 1));
    insertRaw(image(QStringLiteral("deleted"), QStringLiteral("local"), 1, 1));
    ClipboardItem text = item(QStringLiteral("text"), 1000, 1);
    text.textContent.reset();
    text.blobStatus = QStringLiteral("local");
    insertRaw(text);

    QStringList ids = idsOf(store->fetchDirtyImageItems(user, 50));
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"failed-clean", "local"}));
    EXPECT_EQ(store->fetchDirtyImageItems(user, 1).size(), 1u);
    EXPECT_TRUE(store->fetchDirtyImageItems(otherUser, 50).empty());
}

// The upload queue: images never tried first (oldest copy first), then the
// one whose last try started longest ago. An upload's start notes the time
// of the try, whatever it ends with; an interrupted one keeps it.
TEST_F(SQLitePersistencePushBookkeepingTest, TheUploadQueueGivesImagesNeverTriedFirst) {
    // Dirty local images that differ only in creation time, which orders the ones never tried.
    const auto waiting = [](const QString& id, qint64 createdAt) {
        ClipboardItem i = image(id, QStringLiteral("local"), 1);
        i.createdAt = createdAt;
        return i;
    };
    for (const ClipboardItem& i :
         {waiting(QStringLiteral("tried-late"), 100), waiting(QStringLiteral("tried-early"), 200),
          waiting(QStringLiteral("interrupted"), 300), waiting(QStringLiteral("new-b"), 500),
          waiting(QStringLiteral("new-a"), 400)})
        insertRaw(i);
    // Tries in order of start time: tried-early at 7000 and tried-late at 9000 both end failed,
    // while interrupted starts at 8000 and is left uploading.
    store->startBlobUpload(QStringLiteral("tried-late"), user, 9000);
    store->updateBlobStatus(QStringLiteral("tried-late"), user, QStringLiteral("failed"),
                            std::nullopt, std::nullopt, std::nullopt, QStringLiteral("超时"));
    store->startBlobUpload(QStringLiteral("tried-early"), user, 7000);
    store->updateBlobStatus(QStringLiteral("tried-early"), user, QStringLiteral("failed"),
                            std::nullopt, std::nullopt, std::nullopt, QStringLiteral("超时"));
    store->startBlobUpload(QStringLiteral("interrupted"), user, 8000);
    // Another user's id changes nothing.
    store->startBlobUpload(QStringLiteral("new-a"), otherUser, 1);

    const db::Row started = itemRow(QStringLiteral("interrupted"));
    EXPECT_EQ(started.text(QStringLiteral("blob_status")), QStringLiteral("uploading"));
    EXPECT_EQ(started.integer(QStringLiteral("blob_tried_at")), 8000);
    EXPECT_TRUE(itemRow(QStringLiteral("new-a")).value(QStringLiteral("blob_tried_at")).isNull());
    // new-a (created 400) and new-b (created 500) have no try and come first by creation; then
    // tried-early (7000) before tried-late (9000); interrupted is absent while its status is
    // uploading.
    EXPECT_EQ(idsOf(store->fetchDirtyImageItems(user, 50)),
              (QStringList{"new-a", "new-b", "tried-early", "tried-late"}));

    // The next push reclaims the interrupted upload; it keeps its try.
    EXPECT_EQ(store->reclaimStaleUploadingBlobs(user), 1);
    // Back in the queue, interrupted ranks by its kept try time 8000, between 7000 and 9000.
    EXPECT_EQ(idsOf(store->fetchDirtyImageItems(user, 50)),
              (QStringList{"new-a", "new-b", "tried-early", "interrupted", "tried-late"}));
    EXPECT_EQ(idsOf(store->fetchDirtyImageItems(user, 2)), (QStringList{"new-a", "new-b"}));
}

// a and b are reclaimed, b although it is a tombstone, and c stays uploaded, giving 2; a's fail
// reason is cleared while each dirty flag stays as it was. The second call finds nothing uploading
// and returns 0.
TEST_F(SQLitePersistencePushBookkeepingTest, InterruptedUploadsGoBackToLocalWithoutTouchingDirty) {
    ClipboardItem a = image(QStringLiteral("a"), QStringLiteral("uploading"), 0);
    a.blobFailReason = QStringLiteral("old reason");
    insertRaw(a);
    insertRaw(image(QStringLiteral("b"), QStringLiteral("uploading"), 1, 1));
    insertRaw(image(QStringLiteral("c"), QStringLiteral("uploaded"), 0));

    EXPECT_EQ(store->reclaimStaleUploadingBlobs(user), 2);
    EXPECT_EQ(itemRow(QStringLiteral("a")).text(QStringLiteral("blob_status")),
              QStringLiteral("local"));
    EXPECT_TRUE(itemRow(QStringLiteral("a")).value(QStringLiteral("blob_fail_reason")).isNull());
    EXPECT_EQ(itemRow(QStringLiteral("a")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(itemRow(QStringLiteral("b")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(itemRow(QStringLiteral("c")).text(QStringLiteral("blob_status")),
              QStringLiteral("uploaded"));
    EXPECT_EQ(store->reclaimStaleUploadingBlobs(user), 0);
}

TEST_F(SQLitePersistencePushBookkeepingTest,
       ClearDirtyTakesVersionsAndKeepsRowsEditedDuringThePush) {
    store->insertItems(
        {item(QStringLiteral("acked"), 100, 1), item(QStringLiteral("no-version"), 100, 1),
         item(QStringLiteral("edited"), 100, 1), item(QStringLiteral("no-stamp"), 100, 1),
         item(QStringLiteral("foreign"), 100, 1, otherUser)});
    const auto pushed = store->fetchDirtyItems(user, 100);
    ASSERT_EQ(pushed.size(), 4u);
    // The push's stamps: each row's change time as it was read. clearDirty clears a row only while
    // its stored time still equals its stamp; no-stamp is dropped to show that a row without a
    // stamp is cleared anyway.
    QHash<QString, qint64> stamps;
    for (const auto& i : pushed) stamps.insert(i.id, i.lastModifiedAt);
    stamps.remove(QStringLiteral("no-stamp"));

    // An edit lands while the push is in flight.
    connection()->execute(
        QStringLiteral("UPDATE clipboard_items SET last_modified_at = 150 WHERE id = 'edited'"));

    // Three rows are marked clean: the edited one, the foreign one and the
    // unknown id change nothing.
    const qint64 cleared = store->clearDirty(
        {QStringLiteral("acked"), QStringLiteral("no-version"), QStringLiteral("edited"),
         QStringLiteral("no-stamp"), QStringLiteral("foreign"), QStringLiteral("unknown")},
        user,
        {{QStringLiteral("acked"), 7},
         {QStringLiteral("edited"), 8},
         {QStringLiteral("no-stamp"), 9}},
        stamps);
    // 3 counts acked, no-version and no-stamp; edited now holds 150 against its stamp 100, so it
    // stays dirty and its version 8 is not written either.
    EXPECT_EQ(cleared, 3);

    EXPECT_EQ(itemRow(QStringLiteral("acked")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(itemRow(QStringLiteral("acked")).integer(QStringLiteral("remote_version")), 7);
    EXPECT_EQ(itemRow(QStringLiteral("no-version")).integer(QStringLiteral("dirty")), 0);
    // No entry in the version map leaves remote_version as stored, here 0.
    EXPECT_EQ(itemRow(QStringLiteral("no-version")).integer(QStringLiteral("remote_version")), 0);
    EXPECT_EQ(itemRow(QStringLiteral("edited")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(itemRow(QStringLiteral("edited")).integer(QStringLiteral("remote_version")), 0);
    EXPECT_EQ(itemRow(QStringLiteral("no-stamp")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(itemRow(QStringLiteral("no-stamp")).integer(QStringLiteral("remote_version")), 9);
    EXPECT_EQ(itemRow(QStringLiteral("foreign"), otherUser).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(idsOf(store->fetchDirtyItems(user, 100)), QStringList{QStringLiteral("edited")});
}

TEST_F(SQLitePersistencePushBookkeepingTest,
       DirtyGroupsIncludeTombstonesAndTheTemporaryGroupButNoStraySystemGroup) {
    // Expected order: deleted 100, temporary 200, custom 300; stray-system at 50 would come first
    // but is left out, as a system group other than the temporary one, and clean and foreign are
    // left out too.
    insertGroup(group(QStringLiteral("custom"), 300, 1));
    insertGroup(group(QStringLiteral("deleted"), 100, 1, false, 1));
    insertGroup(group(ClipboardGroup::systemTemporaryId(), 200, 1, true));
    insertGroup(group(QStringLiteral("stray-system"), 50, 1, true));
    insertGroup(group(QStringLiteral("clean"), 10, 0));
    insertGroup(group(QStringLiteral("foreign"), 10, 1, false, 0, otherUser));

    EXPECT_EQ(idsOf(store->fetchDirtyGroups(user, 100)),
              (QStringList{QStringLiteral("deleted"), ClipboardGroup::systemTemporaryId(),
                           QStringLiteral("custom")}));
    EXPECT_EQ(idsOf(store->fetchDirtyGroups(user, 1)), QStringList{QStringLiteral("deleted")});

    connection()->execute(
        QStringLiteral("UPDATE groups SET last_modified_at = 301 WHERE id = 'custom'"));
    // Unlike clearDirty, the user comes first here. custom's stamp 300 no longer matches its
    // stored 301, so it stays dirty; deleted's stamp 100 matches, so it is cleared and takes
    // version 4; the count is 1.
    EXPECT_EQ(
        store->clearGroupDirty(user, {QStringLiteral("custom"), QStringLiteral("deleted")},
                               {{QStringLiteral("deleted"), 4}},
                               {{QStringLiteral("custom"), 300}, {QStringLiteral("deleted"), 100}}),
        1);
    EXPECT_EQ(groupRow(QStringLiteral("custom")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(groupRow(QStringLiteral("deleted")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(groupRow(QStringLiteral("deleted")).integer(QStringLiteral("remote_version")), 4);
}

// A group never changed since it was made has no change time; its push
// carries its creation time, and the acknowledgement compares that: cleared
// while the group is untouched, kept dirty once an edit stamped it.
TEST_F(SQLitePersistencePushBookkeepingTest, AGroupWithoutAChangeTimeIsAcknowledgedByItsCreation) {
    // Both groups start with no change time and creation 500; renamed then gets 600, so the stamp
    // 500 matches untouched only.
    insertGroup(group(QStringLiteral("untouched"), std::nullopt, 1));
    insertGroup(group(QStringLiteral("renamed"), std::nullopt, 1));
    connection()->execute(QStringLiteral(
        "UPDATE groups SET name = 'new name', last_modified_at = 600 WHERE id = 'renamed'"));
    EXPECT_EQ(store->clearGroupDirty(
                  user, {QStringLiteral("untouched"), QStringLiteral("renamed")},
                  {{QStringLiteral("untouched"), 3}, {QStringLiteral("renamed"), 4}},
                  {{QStringLiteral("untouched"), 500}, {QStringLiteral("renamed"), 500}}),
              1);
    EXPECT_EQ(groupRow(QStringLiteral("untouched")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(groupRow(QStringLiteral("untouched")).integer(QStringLiteral("remote_version")), 3);
    EXPECT_EQ(groupRow(QStringLiteral("renamed")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(groupRow(QStringLiteral("renamed")).integer(QStringLiteral("remote_version")), 0);
}

// The privacy hash row is dirty and the oldest (1), yet never comes back; a (200) precedes b
// (300), and clean and foreign are left out.
TEST_F(SQLitePersistencePushBookkeepingTest, ThePrivacyPasswordHashIsNeverHandedOut) {
    insertSetting(setting(QStringLiteral("privacy_password_hash"), 1, 1));
    insertSetting(setting(QStringLiteral("b"), 300, 1));
    insertSetting(setting(QStringLiteral("a"), 200, 1));
    insertSetting(setting(QStringLiteral("clean"), 100, 0));
    insertSetting(setting(QStringLiteral("foreign"), 100, 1, 0, otherUser));

    QStringList keys;
    for (const auto& s : store->fetchDirtySettings(user, 100)) keys << s.key;
    EXPECT_EQ(keys, (QStringList{"a", "b"}));
    EXPECT_EQ(store->fetchDirtySettings(user, 1).size(), 1u);
}

TEST_F(SQLitePersistencePushBookkeepingTest,
       ClearSettingsDirtyKeepsTheStoredVersionWhenNoneIsGiven) {
    // Stored versions 3, 5 and 6; edited moves to 101, so its stamp 100 below no longer matches.
    insertSetting(setting(QStringLiteral("versioned"), 100, 1, 3));
    insertSetting(setting(QStringLiteral("unversioned"), 100, 1, 5));
    insertSetting(setting(QStringLiteral("edited"), 100, 1, 6));
    connection()->execute(
        QStringLiteral("UPDATE app_settings SET last_modified_at = 101 WHERE key = 'edited'"));

    // unversioned has no entry in the version map and so keeps 5; edited keeps 6 and stays dirty.
    store->clearSettingsDirty(
        user,
        {QStringLiteral("versioned"), QStringLiteral("unversioned"), QStringLiteral("edited")},
        {{QStringLiteral("versioned"), 11}, {QStringLiteral("edited"), 12}},
        {{QStringLiteral("versioned"), 100},
         {QStringLiteral("unversioned"), 100},
         {QStringLiteral("edited"), 100}});
    EXPECT_EQ(settingRow(QStringLiteral("versioned")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(settingRow(QStringLiteral("versioned")).integer(QStringLiteral("remote_version")),
              11);
    EXPECT_EQ(settingRow(QStringLiteral("unversioned")).integer(QStringLiteral("dirty")), 0);
    EXPECT_EQ(settingRow(QStringLiteral("unversioned")).integer(QStringLiteral("remote_version")),
              5);
    EXPECT_EQ(settingRow(QStringLiteral("edited")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(settingRow(QStringLiteral("edited")).integer(QStringLiteral("remote_version")), 6);
}

// The group count 2 covers no-time and timed (already dirty but still counted), not foreign; the
// item count 2 includes the tombstone, and another user with no items gets 0.
TEST_F(SQLitePersistencePushBookkeepingTest, AFullRePushMarksEveryRowAndGivesGroupsATime) {
    insertGroup(group(QStringLiteral("no-time"), std::nullopt, 0));
    insertGroup(group(QStringLiteral("timed"), 900, 1));
    insertGroup(group(QStringLiteral("foreign"), std::nullopt, 0, false, 0, otherUser));
    insertRaw(image(QStringLiteral("clean"), QStringLiteral("none"), 0));
    insertRaw(image(QStringLiteral("tomb"), QStringLiteral("none"), 0, 1));

    EXPECT_EQ(store->markAllGroupsDirtyForResync(user), 2);
    // A group with no change time is given its creation time, 500; one with a time keeps it (900).
    EXPECT_EQ(groupRow(QStringLiteral("no-time")).integer(QStringLiteral("last_modified_at")), 500);
    EXPECT_EQ(groupRow(QStringLiteral("no-time")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(groupRow(QStringLiteral("timed")).integer(QStringLiteral("last_modified_at")), 900);
    EXPECT_EQ(store->markAllItemsDirtyForResync(user), 2);
    EXPECT_EQ(itemRow(QStringLiteral("tomb")).integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(store->markAllItemsDirtyForResync(otherUser), 0);
}

TEST_F(SQLitePersistencePushBookkeepingTest, UpdateBlobStatusKeepsWhatItIsNotGiven) {
    ClipboardItem i = image(QStringLiteral("img"), QStringLiteral("uploading"), 1);
    i.blobUrl = QStringLiteral("https://blobs.example/img");
    i.blobSize = 1;
    i.blobFailReason = QStringLiteral("网络错误");
    insertRaw(i);

    // Size 1234 and hash are written; the URL stored before stays, but the fail reason is cleared
    // although none is given. dirty and last_modified_at are untouched, so a blob status change
    // does not queue the row for a push.
    store->updateBlobStatus(QStringLiteral("img"), user, QStringLiteral("uploaded"), 1234,
                            QStringLiteral("abcd"), std::nullopt, std::nullopt);
    db::Row row = itemRow(QStringLiteral("img"));
    EXPECT_EQ(row.text(QStringLiteral("blob_status")), QStringLiteral("uploaded"));
    EXPECT_EQ(row.integer(QStringLiteral("blob_size")), 1234);
    EXPECT_EQ(row.text(QStringLiteral("blob_sha256")), QStringLiteral("abcd"));
    EXPECT_EQ(row.text(QStringLiteral("blob_url")), QStringLiteral("https://blobs.example/img"));
    EXPECT_TRUE(row.value(QStringLiteral("blob_fail_reason")).isNull());
    EXPECT_EQ(row.integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(row.integer(QStringLiteral("last_modified_at")), 1000);

    // Only status and reason change; the size from the previous update stays.
    store->updateBlobStatus(QStringLiteral("img"), user, QStringLiteral("failed"), std::nullopt,
                            std::nullopt, std::nullopt, QStringLiteral("超时"));
    row = itemRow(QStringLiteral("img"));
    EXPECT_EQ(row.text(QStringLiteral("blob_status")), QStringLiteral("failed"));
    EXPECT_EQ(row.integer(QStringLiteral("blob_size")), 1234);
    EXPECT_EQ(row.text(QStringLiteral("blob_fail_reason")), QStringLiteral("超时"));

    // Another user's id changes nothing and is no error.
    EXPECT_NO_THROW(store->updateBlobStatus(QStringLiteral("img"), otherUser,
                                            QStringLiteral("none"), std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt));
    EXPECT_EQ(itemRow(QStringLiteral("img")).text(QStringLiteral("blob_status")),
              QStringLiteral("failed"));
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_push_bookkeeping_test

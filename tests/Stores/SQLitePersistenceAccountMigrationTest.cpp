/*
 * Tests how SQLitePersistence::migrateLocalItems moves signed-out rows (user id "local" or empty)
 * to an account: items, groups and image files. Items move in batches, groups only with the first
 * call, and a failure leaves rows and files as they were. It also tests the per-user markers and
 * cursors kept in sync_state, and the reset that queues images for upload again. The fixture
 * empties groups in SetUp and arranges rows through a second raw connection. snapshot() and
 * sameRows() compare the items and groups tables before and after a failed call.
 */
#include "Models/Sync/SyncStateRecord.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/LegacySchemas.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <system_error>
#include <vector>

namespace corvantile::sqlite_persistence_account_migration_test {
namespace {

// The user id that signed-out rows carry.
const QString local = QStringLiteral("local");

class SQLitePersistenceAccountMigrationTest : public test::PersistenceTest {
protected:
    // A new database starts with the signed-out temporary group; each test
    // arranges the groups it needs.
    void SetUp() override {
        PersistenceTest::SetUp();
        // With groups empty, each test's counts start at zero; for example, groupsOf(local) is 1
        // after a single putGroup.
        raw().execute(QStringLiteral("DELETE FROM groups"));
    }

    // Each field is given a value apart from its default, so comparing whole groups after the move
    // shows that every column was copied; dirty is left at its default for the tests to set.
    static ClipboardGroup makeGroup(const QString& id, const QString& userId, const QString& name) {
        ClipboardGroup g;
        g.id = id;
        g.userId = userId;
        g.name = name;
        g.sortOrder = 2;
        g.createdAt = 222;
        g.color = QStringLiteral("#AF52DE");
        g.lastModifiedAt = 777;
        g.lastModifiedDeviceId = QStringLiteral("dev-local");
        g.remoteVersion = 4;
        return g;
    }

    void putGroup(const ClipboardGroup& g) {
        // The thirteen placeholders must match the count of columnNames(), and columnValues()
        // gives the values in that same order.
        raw().execute(QStringLiteral("INSERT INTO groups (%1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                          .arg(ClipboardGroup::columnNames().join(QStringLiteral(", "))),
                      g.columnValues());
    }

    // Gives nullopt when the row is gone, so a test can check that a signed-out group no longer
    // exists.
    std::optional<ClipboardGroup> storedGroup(const QString& id, const QString& userId) {
        const auto row = raw().queryOne(
            QStringLiteral("SELECT * FROM groups WHERE user_id = ? AND id = ?"), {userId, id});
        if (!row) return std::nullopt;
        return ClipboardGroup::fromRow(*row);
    }

    // Signed-out text items; every fifth one in the temporary group.
    void addSignedOutItems(int count) {
        std::vector<ClipboardItem> items;
        for (int i = 0; i < count; ++i) {
            // For 1199 items, t0, t5 and so on to t1195 land in the temporary group, and the rest
            // in "group-a".
            const QString groupId = i % 5 == 0 ? ClipboardGroup::systemTemporaryId() : group;
            ClipboardItem item =
                textItem(QStringLiteral("t%1").arg(i), QStringLiteral("text %1").arg(i), 1000 + i,
                         groupId, local);
            // Clean on insert, so a dirty value of 1 afterwards shows the migration marked the
            // row.
            item.dirty = 0;
            items.push_back(item);
        }
        store->insertItems(items);
    }

    // An item of the empty user id, as older rows have it.
    void addAnonymousItem(const QString& id) {
        store->insertItem(textItem(id, QStringLiteral("anonymous"), 50, group, local));
        // Blanking the user id after the insert gives a row of the empty id; the migration must
        // move it together with the "local" rows (1199 + 1 = 1200 below).
        raw().execute(QStringLiteral("UPDATE clipboard_items SET user_id = '' WHERE id = ?"), {id});
    }

    qint64 itemsOf(const QString& userId) {
        // COUNT(*) always yields one row, so the optional is dereferenced directly.
        return raw()
            .queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE user_id = ?"),
                        {userId})
            ->toInt64();
    }

    qint64 groupsOf(const QString& userId) {
        return raw()
            .queryValue(QStringLiteral("SELECT COUNT(*) FROM groups WHERE user_id = ?"), {userId})
            ->toInt64();
    }

    // Every file in a user's image folder, temporary files included.
    QStringList filesOf(const QString& userId) const {
        // entryList gives bare names such as "img1.blob"; an empty list means no file is left in
        // that folder.
        return QDir(QDir(env.blobsRoot).filePath(userId)).entryList(QDir::Files | QDir::Hidden);
    }

    QByteArray fileBytes(const QString& id, const QString& userId) const {
        QFile file(blobPath(id, userId));
        // Empty when the file is missing or cannot be opened, which ASSERT_FALSE(isEmpty) rules
        // out before comparing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Snapshot of the two tables the move touches, for "database unchanged".
    std::vector<db::Row> snapshot() {
        // ORDER BY fixes the row order, so rows are compared by position.
        std::vector<db::Row> rows = raw().query(
            QStringLiteral("SELECT id, user_id, dirty, group_id FROM clipboard_items ORDER BY id"));
        for (db::Row& row : raw().query(QStringLiteral(
                 "SELECT id, user_id, dirty, name FROM groups ORDER BY user_id, id")))
            rows.push_back(row);
        return rows;
    }

    static bool sameRows(const std::vector<db::Row>& a, const std::vector<db::Row>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // The column count of a[i] is used for b[i] as well; both come from the same two
            // SELECTs.
            for (int col = 0; col < a[i].size(); ++col) {
                if (!(a[i].value(col) == b[i].value(col))) return false;
            }
        }
        return true;
    }

    void addSignedOutImages(const QStringList& ids) {
        for (const QString& id : ids) {
            ClipboardItem item = imageItem(id, 100, group, local);
            // Clean images, for the same reason as the text items.
            item.dirty = 0;
            store->insertItem(item);
        }
    }
};

// An empty target gives missingUserId, and "local" is refused as a target; a batch of 0 or -1
// returns 0 and leaves items and groups in place.
TEST_F(SQLitePersistenceAccountMigrationTest, TargetMustBeAnAccountAndBatchPositive) {
    addSignedOutItems(3);
    putGroup(makeGroup(QStringLiteral("g-local"), local, QStringLiteral("mine")));

    try {
        store->migrateLocalItems(QString(), 500);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error.kind(), PersistenceSecurityError::Kind::missingUserId);
    }
    try {
        store->migrateLocalItems(local, 500);
        FAIL() << "no error";
    } catch (const PersistenceSecurityError& error) {
        EXPECT_EQ(error, PersistenceSecurityError::invalidMigrationTargetUserId(local));
    }
    EXPECT_EQ(store->migrateLocalItems(user, 0), 0);
    EXPECT_EQ(store->migrateLocalItems(user, -1), 0);

    EXPECT_EQ(itemsOf(local), 3);
    EXPECT_EQ(groupsOf(local), 1) << "no group moves without a batch either";
}

// 1199 text rows plus one anonymous row move as 500, 500, 200 and then 0. Both groups, the deleted
// one included, move in the first call.
TEST_F(SQLitePersistenceAccountMigrationTest, MovesInBatchesWithGroupsInTheFirstCall) {
    addSignedOutItems(1199);
    addAnonymousItem(QStringLiteral("anon"));
    putGroup(makeGroup(QStringLiteral("g-local"), local, QStringLiteral("mine")));
    ClipboardGroup deleted = makeGroup(QStringLiteral("g-dead"), QString(), QStringLiteral("gone"));
    deleted.isDeleted = 1;
    deleted.deletedAt = 900;
    putGroup(deleted);

    EXPECT_EQ(store->migrateLocalItems(user, 500), 500);
    // After the first call no group remains under "local" or the empty id.
    EXPECT_EQ(groupsOf(local) + groupsOf(QString()), 0);
    ClipboardGroup moved = makeGroup(QStringLiteral("g-local"), user, QStringLiteral("mine"));
    // The moved group is marked dirty so it is pushed; all its other columns are unchanged.
    moved.dirty = 1;
    EXPECT_EQ(storedGroup(QStringLiteral("g-local"), user), moved) << "every column copied";
    deleted.userId = user;
    deleted.dirty = 1;
    EXPECT_EQ(storedGroup(QStringLiteral("g-dead"), user), deleted) << "its deletion is pushed";

    // The remaining 700 rows: a full batch, then 200, then nothing left.
    EXPECT_EQ(store->migrateLocalItems(user, 500), 500);
    EXPECT_EQ(store->migrateLocalItems(user, 500), 200);
    EXPECT_EQ(store->migrateLocalItems(user, 500), 0);

    EXPECT_EQ(itemsOf(user), 1200);
    EXPECT_EQ(itemsOf(local) + itemsOf(QString()), 0);
    // t5 has 5 % 5 == 0, so it keeps the temporary group id under the account and is now dirty.
    const db::Row item = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("t5"));
    EXPECT_EQ(item.integer(QStringLiteral("dirty")), 1);
    EXPECT_EQ(item.text(QStringLiteral("group_id")), ClipboardGroup::systemTemporaryId());
    // The anonymous row reads under the account with its text intact.
    EXPECT_EQ(store->fetchItem(QStringLiteral("anon"), user)->textContent,
              QStringLiteral("anonymous"));
}

// The signed-out temporary group meets the account's own: the account's row
// stays, becomes dirty and gets a modification time only when it had none.
struct TemporaryGroupCase {
    const char* name;
    // nullopt stores no modification time in the row.
    std::optional<qint64> signedOutModifiedAt;
    std::optional<qint64> accountModifiedAt;
    std::optional<qint64> expectedModifiedAt;
};

class SQLitePersistenceAccountMigrationTemporaryGroupTest
    : public SQLitePersistenceAccountMigrationTest,
      public ::testing::WithParamInterface<TemporaryGroupCase> {};

TEST_P(SQLitePersistenceAccountMigrationTemporaryGroupTest, AccountRowIsKept) {
    const TemporaryGroupCase& c = GetParam();
    ClipboardGroup signedOut =
        makeGroup(ClipboardGroup::systemTemporaryId(), local, QStringLiteral("临时"));
    signedOut.isSystem = true;
    signedOut.lastModifiedAt = c.signedOutModifiedAt;
    putGroup(signedOut);
    ClipboardGroup account =
        makeGroup(ClipboardGroup::systemTemporaryId(), user, QStringLiteral("我的临时"));
    account.isSystem = true;
    account.sortOrder = 5;
    account.createdAt = 111;
    account.color = QStringLiteral("#007AFF");
    account.lastModifiedAt = c.accountModifiedAt;
    account.lastModifiedDeviceId = QStringLiteral("dev-account");
    putGroup(account);
    addSignedOutItems(1);  // "t0", in the temporary group

    EXPECT_EQ(store->migrateLocalItems(user, 500), 1);

    // The account's name, colour, sort order, creation time and device id all stay; only dirty and
    // possibly the modification time change.
    ClipboardGroup expected = account;
    expected.dirty = 1;
    expected.lastModifiedAt = c.expectedModifiedAt;
    EXPECT_EQ(storedGroup(ClipboardGroup::systemTemporaryId(), user), expected);
    // The signed-out temporary group row is removed, not kept beside the account's.
    EXPECT_FALSE(storedGroup(ClipboardGroup::systemTemporaryId(), local));
    // t0 is counted in the account's temporary group after the move.
    EXPECT_EQ(store->countItems(ClipboardGroup::systemTemporaryId(), user), 1);
}

INSTANTIATE_TEST_SUITE_P(SQLitePersistenceAccountMigration,
                         SQLitePersistenceAccountMigrationTemporaryGroupTest,
                         ::testing::Values(TemporaryGroupCase{"AccountTimeStays", 777, 500, 500},
                                           TemporaryGroupCase{"SignedOutTimeFillsIn", 777, {}, 777},
                                           TemporaryGroupCase{"CreationTimeFillsIn", {}, {}, 111}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three images, one without its file, plus the anonymous text row: 4 rows move.
TEST_F(SQLitePersistenceAccountMigrationTest, ImageFilesMoveWithTheirItems) {
    addSignedOutImages(
        {QStringLiteral("img1"), QStringLiteral("img2"), QStringLiteral("img-nofile")});
    // The bytes as stored on disk, later compared with the account's copy byte for byte.
    const QByteArray sealed = fileBytes(QStringLiteral("img1"), local);
    ASSERT_FALSE(sealed.isEmpty());
    ASSERT_TRUE(QFile::remove(blobPath(QStringLiteral("img-nofile"), local)));
    addAnonymousItem(QStringLiteral("anon"));

    EXPECT_EQ(store->migrateLocalItems(user, 500), 4);

    EXPECT_EQ(fileBytes(QStringLiteral("img1"), user), sealed) << "copied as stored";
    // Only the two images that had files get one under the account; img-nofile gets none, and the
    // text row never had one.
    EXPECT_EQ(filesOf(user),
              (QStringList{QStringLiteral("img1.blob"), QStringLiteral("img2.blob")}));
    EXPECT_TRUE(filesOf(local).isEmpty()) << "old files go after the commit";
    EXPECT_EQ(store->fetchFullImageData(QStringLiteral("img2"), user).imageData,
              test::LegacySchemas::samplePng());
    const db::Row noFile = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img-nofile"));
    // A row whose file was missing still moves, keeping its blob_status and becoming dirty.
    EXPECT_EQ(noFile.text(QStringLiteral("blob_status")), QStringLiteral("local"))
        << "upload state kept";
    EXPECT_EQ(noFile.integer(QStringLiteral("dirty")), 1);
}

// The broken image's path is made a directory, so reading it fails with io_error. The call throws,
// and rows, groups and folders end as before.
TEST_F(SQLitePersistenceAccountMigrationTest, UnreadableFileAbortsWithNothingChanged) {
    addSignedOutImages({QStringLiteral("img1"), QStringLiteral("img2"), QStringLiteral("img3"),
                        QStringLiteral("img-broken")});
    putGroup(makeGroup(QStringLiteral("g-local"), local, QStringLiteral("mine")));
    // A folder where the file should be: it exists but cannot be read.
    const QString broken = blobPath(QStringLiteral("img-broken"), local);
    ASSERT_TRUE(QFile::remove(broken));
    ASSERT_TRUE(QDir().mkpath(broken));
    // Copies are made before the failure only when the broken file is not first.
    const auto first = raw().queryOne(
        QStringLiteral(
            "SELECT id, user_id\nFROM clipboard_items\nWHERE user_id IN ('local', '')\nLIMIT ?"),
        {500});
    // With another row first in the batch, at least one file has been copied before the failure,
    // so the empty user folder shows those copies were removed.
    ASSERT_NE(first->text(QStringLiteral("id")), QStringLiteral("img-broken"));
    const std::vector<db::Row> before = snapshot();

    try {
        store->migrateLocalItems(user, 500);
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::io_error);
    }

    EXPECT_TRUE(sameRows(snapshot(), before));
    EXPECT_TRUE(filesOf(user).isEmpty()) << filesOf(user).join(u' ').toStdString();
    // img1 to img3 keep their files; the broken path is a directory and QDir::Files does not list
    // it.
    EXPECT_EQ(filesOf(local).size(), 3);
}

TEST_F(SQLitePersistenceAccountMigrationTest, FailedTransactionTakesBackTheCopies) {
    addSignedOutImages({QStringLiteral("img1"), QStringLiteral("img2")});
    putGroup(makeGroup(QStringLiteral("g-local"), local, QStringLiteral("mine")));
    // The trigger aborts the user_id update for img2 only, so the move fails inside the database
    // step.
    raw().execute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE OF user_id ON clipboard_items WHEN NEW.id = 'img2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const std::vector<db::Row> before = snapshot();

    EXPECT_ANY_THROW(store->migrateLocalItems(user, 500));

    EXPECT_TRUE(sameRows(snapshot(), before));
    EXPECT_TRUE(filesOf(user).isEmpty());
    EXPECT_EQ(filesOf(local).size(), 2) << "the old files stay with their rows";

    raw().execute(QStringLiteral("DROP TRIGGER refuse"));
    // With the trigger dropped, the same call moves both images and their files.
    EXPECT_EQ(store->migrateLocalItems(user, 500), 2) << "the next call moves them";
    EXPECT_EQ(filesOf(user).size(), 2);
}

// Each marker round-trips per user and is independent of the others.
struct Marker {
    const char* resource;
    // Member function pointers, called through ->* on the store.
    bool (SQLitePersistence::*check)(const QString&);
    void (SQLitePersistence::*mark)(const QString&);
};

// Four marker resources, each kept as a row in sync_state per user.
const Marker markers[] = {
    {"items_migration", &SQLitePersistence::checkMigrationDone,
     &SQLitePersistence::markMigrationDone},
    {"groups_backfill", &SQLitePersistence::checkGroupsBackfillDone,
     &SQLitePersistence::markGroupsBackfillDone},
    {"items_backfill", &SQLitePersistence::checkItemsBackfillDone,
     &SQLitePersistence::markItemsBackfillDone},
    {"blob_none_reset_v2", &SQLitePersistence::checkBlobNoneResetDone,
     &SQLitePersistence::markBlobNoneResetDone},
};

TEST_F(SQLitePersistenceAccountMigrationTest, MarkersRoundTripPerUser) {
    // Cursors share the table and must not count as markers.
    for (const char* resource : {"items", "groups", "settings"})
        store->updateSyncCursor({user, QString::fromLatin1(resource), 1, 1});

    for (const Marker& marker : markers) {
        SCOPED_TRACE(marker.resource);
        const QString resource = QString::fromLatin1(marker.resource);
        EXPECT_FALSE((store.get()->*marker.check)(user));
        (store.get()->*marker.mark)(user);
        EXPECT_TRUE((store.get()->*marker.check)(user));
        // Marking for user leaves otherUser unmarked.
        EXPECT_FALSE((store.get()->*marker.check)(otherUser));

        // After the row's values are altered, marking again rewrites that same row rather than
        // adding one: last_cursor goes from 9 back to 1, and last_pulled_at rises above 1.
        raw().execute(QStringLiteral("UPDATE sync_state SET last_pulled_at = 1, last_cursor = 9 "
                                     "WHERE user_id = ? AND resource = ?"),
                      {user, resource});
        (store.get()->*marker.mark)(user);
        const auto rows = raw().query(
            QStringLiteral("SELECT * FROM sync_state WHERE user_id = ? AND resource = ?"),
            {user, resource});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].integer(QStringLiteral("last_cursor")), 1);
        EXPECT_GT(rows[0].integer(QStringLiteral("last_pulled_at")), 1);
    }
    // All four stay set at the end, so marking one kept the others.
    for (const Marker& marker : markers) EXPECT_TRUE((store.get()->*marker.check)(user));
}

TEST_F(SQLitePersistenceAccountMigrationTest, MarkersAreIndependent) {
    // Only the items backfill is marked; the other three checks still read false.
    store->markItemsBackfillDone(user);
    EXPECT_FALSE(store->checkMigrationDone(user));
    EXPECT_FALSE(store->checkGroupsBackfillDone(user));
    EXPECT_FALSE(store->checkBlobNoneResetDone(user));
    EXPECT_TRUE(store->checkItemsBackfillDone(user));
}

TEST_F(SQLitePersistenceAccountMigrationTest, CursorsRoundTripPerUserAndResource) {
    const QString items = QStringLiteral("items");
    EXPECT_FALSE(store->fetchSyncCursor(user, items));

    const SyncStateRecord first{user, items, 1000, 42};
    store->updateSyncCursor(first);
    EXPECT_EQ(store->fetchSyncCursor(user, items), first);
    EXPECT_FALSE(store->fetchSyncCursor(otherUser, items));
    EXPECT_FALSE(store->fetchSyncCursor(user, QStringLiteral("groups")));

    const SyncStateRecord later{user, items, 2000, 7};
    store->updateSyncCursor(later);
    EXPECT_EQ(store->fetchSyncCursor(user, items), later);
    // The second update replaces the row for the same user and resource instead of adding one.
    EXPECT_EQ(raw().queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_state"))->toInt64(), 1);
}

// Of the five rows, only "none" is a live image of this user whose blob_status is 'none'. The
// others are uploaded, deleted, a text row, or another user's.
TEST_F(SQLitePersistenceAccountMigrationTest, ResetQueuesOnlyLiveImagesWithoutUpload) {
    store->insertItems({imageItem(QStringLiteral("none"), 1),
                        imageItem(QStringLiteral("uploaded"), 2),
                        imageItem(QStringLiteral("deleted"), 3),
                        textItem(QStringLiteral("text"), QStringLiteral("hello"), 4),
                        imageItem(QStringLiteral("theirs"), 5, group, otherUser)});
    // Every row is first set to 'none' and clean, so any 'local' or dirty row afterwards comes
    // from the reset.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET blob_status = 'none', dirty = 0"));
    raw().execute(QStringLiteral(
        "UPDATE clipboard_items SET blob_status = 'uploaded' WHERE id = 'uploaded'"));
    raw().execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE id = 'deleted'"));

    EXPECT_EQ(store->resetNoneImageBlobsForReupload(user), 1);
    // The second call finds nothing: the reset row is already 'local'.
    EXPECT_EQ(store->resetNoneImageBlobsForReupload(user), 0);

    const auto rows = raw().query(QStringLiteral(
        "SELECT id, blob_status, dirty FROM clipboard_items WHERE blob_status = 'local' "
        "OR dirty = 1"));
    // Exactly one row is 'local' or dirty, and it is "none".
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("id")), QStringLiteral("none"));
    EXPECT_EQ(rows[0].integer(QStringLiteral("dirty")), 1);
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_account_migration_test

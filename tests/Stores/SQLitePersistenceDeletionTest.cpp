/*
 * Tests how SQLitePersistence deletes clipboard data: soft delete of one item, clearing a group,
 * the count limit, the age trim and the purge of expired tombstones. Each test gets a fresh
 * test::StoreTestEnvironment and a store opened on its database path and blobs root. Helpers open
 * separate db::Connection objects to read rows back or to insert rows directly, without going
 * through the store. ChangeCounter counts localClipboardDidChange posts and SystemLog::Capture
 * collects log lines, so each test can check the notifications, log output, row columns and blob
 * files that a call leaves behind.
 */
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/DeviceInfo.h"
#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Stores/SQLitePersistence.h"
#include "support/LegacySchemas.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvantile::sqlite_persistence_deletion_test {
namespace {

// Two users and one default group let tests check that each deletion stays within the user and
// group it is given.
const QString user = QStringLiteral("user-1");
const QString otherUser = QStringLiteral("user-2");
const QString group = QStringLiteral("group-1");

// Counts localClipboardDidChange while it lives.
class ChangeCounter {
public:
    ChangeCounter() {
        // The token is kept so the destructor removes exactly this observer, before the lambda's
        // captured this can dangle.
        m_token = NotificationCenter::defaultCenter().addObserver(
            NotificationName::localClipboardDidChange, [this](const Notification&) { ++count; });
    }
    ~ChangeCounter() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    int count = 0;

private:
    // Zero only until the constructor stores the real token.
    NotificationCenter::ObserverToken m_token = 0;
};

// Builds a live text item in the default group for the default user, with a duplicateKey unique
// per id, so many items can sit side by side.
ClipboardItem textItem(const QString& id, qint64 createdAt, const QString& groupId = group,
                       const QString& userId = user) {
    ClipboardItem item;
    item.id = id;
    item.userId = userId;
    item.contentType = ContentType::text;
    // The plain "secret text" marker lets tests check that the stored column holds no readable
    // text once the store has sealed it.
    item.textContent = QStringLiteral("secret text ") + id;
    item.groupId = groupId;
    item.createdAt = createdAt;
    item.lastModifiedAt = createdAt;
    item.duplicateKey = QStringLiteral("text:") + id;
    item.createdDeviceOS = QStringLiteral("Linux");
    item.createdDeviceId = QStringLiteral("creator");
    return item;
}

// Starts from a text item, then swaps the text for a sample PNG and a thumbnail, so that
// insertItems writes a blob file at blobPath(userId, id).
ClipboardItem imageItem(const QString& id, qint64 createdAt, const QString& groupId = group,
                        const QString& userId = user) {
    ClipboardItem item = textItem(id, createdAt, groupId, userId);
    item.contentType = ContentType::image;
    item.textContent.reset();
    item.imageData = test::LegacySchemas::samplePng();
    item.thumbnailData = QByteArray("thumb");
    item.duplicateKey = QStringLiteral("image:") + id;
    return item;
}

class SQLitePersistenceDeletionTest : public ::testing::Test {
protected:
    test::StoreTestEnvironment env;
    // Declared after env, so env is constructed first and its paths exist when the store opens
    // them.
    std::unique_ptr<SQLitePersistence> store =
        std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);

    // Builds the blob file path, e.g. user "user-1" and id "i1" give blobsRoot +
    // "/user-1/i1.blob".
    QString blobPath(const QString& userId, const QString& id) const {
        return env.blobsRoot + QLatin1Char('/') + userId + QLatin1Char('/') + id +
               QStringLiteral(".blob");
    }

    // A second connection for plain SQL, as another process would write.
    std::unique_ptr<db::Connection> connection() const {
        // Every call opens a new connection, so the helpers read only what the store has
        // committed.
        return std::make_unique<db::Connection>(env.databasePath, false, 5000);
    }

    // A missing row fails the current test but still returns an empty Row, so the caller can keep
    // checking.
    db::Row row(const QString& id, const QString& userId = user) const {
        auto c = connection();
        auto found = c->queryOne(
            QStringLiteral("SELECT * FROM clipboard_items WHERE id = ? AND user_id = ?"),
            {id, userId});
        EXPECT_TRUE(found.has_value()) << id.toStdString();
        return found.value_or(db::Row());
    }

    // Lists the non-deleted ids of the default user only, sorted by id, so results can be compared
    // with literal QStringLists.
    QStringList liveIds(const QString& groupId = group) const {
        auto c = connection();
        QStringList ids;
        for (const auto& r :
             c->query(QStringLiteral("SELECT id FROM clipboard_items WHERE group_id = ? AND "
                                     "user_id = ? AND is_deleted = 0 ORDER BY id"),
                      {groupId, user}))
            ids << r.text(QStringLiteral("id"));
        return ids;
    }

    // Inserts rows as they are (no sealing), in one transaction.
    void insertRaw(const std::vector<ClipboardItem>& items) const {
        auto c = connection();
        QStringList marks;
        // One placeholder per column, so the column list and columnValues() stay in the same order
        // and count.
        for (qsizetype i = 0; i < ClipboardItem::columnNames().size(); ++i)
            marks << QStringLiteral("?");
        const QString sql = QStringLiteral("INSERT INTO clipboard_items (%1) VALUES (%2)")
                                .arg(ClipboardItem::columnNames().join(QStringLiteral(", ")),
                                     marks.join(QStringLiteral(", ")));
        // One explicit transaction around the whole batch keeps inserting more than a thousand
        // rows quick. The cached statement is rebound for each item.
        c->execute(QStringLiteral("BEGIN"));
        db::Statement& insert = c->cached(sql);
        for (const auto& item : items) insert.bind(item.columnValues()).execute();
        c->execute(QStringLiteral("COMMIT"));
    }

    // Inserts a single group row straight into the groups table, in the same way as insertRaw but
    // without a transaction.
    void insertGroupRaw(const ClipboardGroup& g) const {
        auto c = connection();
        QStringList marks;
        for (qsizetype i = 0; i < ClipboardGroup::columnNames().size(); ++i)
            marks << QStringLiteral("?");
        c->execute(QStringLiteral("INSERT INTO groups (%1) VALUES (%2)")
                       .arg(ClipboardGroup::columnNames().join(QStringLiteral(", ")),
                            marks.join(QStringLiteral(", "))),
                   g.columnValues());
    }
};

TEST_F(SQLitePersistenceDeletionTest, SoftDeleteWritesTheTombstoneAndRemovesTheFileAfterTheCommit) {
    ClipboardItem text = textItem(QStringLiteral("t1"), 1000);
    text.rtfData = QByteArray("{\\rtf1 x}");
    text.thumbnailData = QByteArray("thumb");
    text.remoteVersion = 7;
    // RTF, a thumbnail and a remote version are set so the test can tell the columns a tombstone
    // clears from those it keeps.
    store->insertItems({text, imageItem(QStringLiteral("i1"), 2000)});
    ASSERT_TRUE(QFile::exists(blobPath(user, QStringLiteral("i1"))));
    const db::Row beforeText = row(QStringLiteral("t1"));
    const db::Row beforeImage = row(QStringLiteral("i1"));

    ChangeCounter changes;
    // Rounding the start down to whole seconds, e.g. 12345 ms to 12000, keeps the lower bound
    // valid even if deleted_at has only second precision.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    store->softDeleteItem(QStringLiteral("t1"), user);
    store->softDeleteItem(QStringLiteral("i1"), user);
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    // One post per softDeleteItem call.
    EXPECT_EQ(changes.count, 2);
    // The image's blob file is gone once the call returns.
    EXPECT_FALSE(QFile::exists(blobPath(user, QStringLiteral("i1"))));

    const db::Row after = row(QStringLiteral("t1"));
    EXPECT_EQ(after.integer(QStringLiteral("is_deleted")), 1);
    EXPECT_EQ(after.integer(QStringLiteral("dirty")), 1);
    // A tombstone drops the image, RTF and thumbnail payloads.
    for (const char* column : {"image_data", "rtf_data", "thumbnail_data"})
        EXPECT_TRUE(after.value(QString::fromLatin1(column)).isNull()) << column;
    const qint64 deletedAt = after.integer(QStringLiteral("deleted_at"));
    EXPECT_GE(deletedAt, start);
    EXPECT_LE(deletedAt, end);
    EXPECT_EQ(after.integer(QStringLiteral("last_modified_at")), deletedAt);
    EXPECT_EQ(after.text(QStringLiteral("last_modified_device_os")), DeviceInfo::deviceOS());
    EXPECT_EQ(after.text(QStringLiteral("last_modified_device_id")), DeviceInfo::deviceId());
    // The text stays, still sealed, for the push of the deletion.
    EXPECT_EQ(after.value(QStringLiteral("text_content")),
              beforeText.value(QStringLiteral("text_content")));
    EXPECT_FALSE(
        after.text(QStringLiteral("text_content")).contains(QStringLiteral("secret text")));
    // Creation, identity, sync and ordering columns are left unchanged.
    for (const char* column : {"created_at", "created_device_id", "duplicate_key", "remote_version",
                               "group_id", "sort_order", "blob_status"})
        EXPECT_EQ(after.value(QString::fromLatin1(column)),
                  beforeText.value(QString::fromLatin1(column)))
            << column;
    // The image row keeps its blob_status and original width even though its file was removed.
    const db::Row image = row(QStringLiteral("i1"));
    EXPECT_EQ(image.value(QStringLiteral("blob_status")),
              beforeImage.value(QStringLiteral("blob_status")));
    EXPECT_EQ(image.value(QStringLiteral("original_image_width")),
              beforeImage.value(QStringLiteral("original_image_width")));
}

// Neither call finds a row for user-1, yet each still posts once, so the count is 2, and the other
// user's row stays live.
TEST_F(SQLitePersistenceDeletionTest, SoftDeleteOfAnotherUsersItemChangesNothingButStillPosts) {
    store->insertItems({textItem(QStringLiteral("t1"), 1000, group, otherUser)});
    ChangeCounter changes;
    store->softDeleteItem(QStringLiteral("t1"), user);
    store->softDeleteItem(QStringLiteral("missing"), user);
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(row(QStringLiteral("t1"), otherUser).integer(QStringLiteral("is_deleted")), 0);
}

TEST_F(SQLitePersistenceDeletionTest, AFailedTombstoneWriteKeepsTheFileAndPostsNothing) {
    store->insertItems({imageItem(QStringLiteral("i1"), 1000)});
    auto blocker = connection();
    // BEGIN IMMEDIATE takes the write lock on a second connection, so every write the store tries
    // below fails.
    blocker->execute(QStringLiteral("BEGIN IMMEDIATE"));
    ChangeCounter changes;
    EXPECT_THROW(store->softDeleteItem(QStringLiteral("i1"), user), db::DatabaseError);
    EXPECT_THROW(store->softDeleteAllItemsInGroup(group, user), db::DatabaseError);
    // enforceLimit is only required to throw some std::exception, not db::DatabaseError in
    // particular.
    EXPECT_THROW(store->enforceLimit(group, user, 1), std::exception);
    blocker->execute(QStringLiteral("ROLLBACK"));
    // After the lock is released, the file, the live row and the zero count show that nothing was
    // applied or posted.
    EXPECT_TRUE(QFile::exists(blobPath(user, QStringLiteral("i1"))));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(row(QStringLiteral("i1")).integer(QStringLiteral("is_deleted")), 0);
}

TEST_F(SQLitePersistenceDeletionTest, ClearingAGroupTombstonesItsLiveItemsLogsAndPostsOnce) {
    // Three items are in group-1 for user-1 (a, b and the image c); the item in g2 and the other
    // user's item must survive.
    store->insertItems({textItem(QStringLiteral("a"), 1000), textItem(QStringLiteral("b"), 2000),
                        imageItem(QStringLiteral("c"), 3000),
                        textItem(QStringLiteral("other-group"), 1000, "g2"),
                        textItem(QStringLiteral("other-user"), 1000, group, otherUser)});
    SystemLog::Capture log;
    ChangeCounter changes;
    // Returns the number of rows tombstoned, and one post covers the whole group.
    EXPECT_EQ(store->softDeleteAllItemsInGroup(group, user), 3);
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(liveIds().isEmpty());
    EXPECT_EQ(liveIds(QStringLiteral("g2")), QStringList{QStringLiteral("other-group")});
    EXPECT_EQ(row(QStringLiteral("other-user"), otherUser).integer(QStringLiteral("is_deleted")),
              0);
    EXPECT_FALSE(QFile::exists(blobPath(user, QStringLiteral("c"))));
    // Three log lines in this order: the call, the live count before deleting, and the number
    // deleted.
    EXPECT_EQ(log.lines(),
              (QStringList{
                  QStringLiteral(
                      "SQLitePersistence: softDeleteAllItemsInGroup called with groupId=group-1, "
                      "userId=user-1"),
                  QStringLiteral("SQLitePersistence: before delete, count for userId=user-1 in "
                                 "group=group-1 = 3"),
                  QStringLiteral("SQLitePersistence: softDeleteAllItemsInGroup deleted 3 rows")}));

    // Again: nothing live is left, so nothing is posted.
    SystemLog::Capture second;
    // The second call tombstones nothing and posts nothing, so the count stays 1, but it still
    // logs the counts of zero.
    EXPECT_EQ(store->softDeleteAllItemsInGroup(group, user), 0);
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(second.contains(QStringLiteral("group=group-1 = 0")));
    EXPECT_TRUE(second.contains(QStringLiteral("softDeleteAllItemsInGroup deleted 0 rows")));
}

// maxCount is the limit passed in, itemCount how many items are inserted, and survivors the ids
// expected to stay live, in id order.
struct LimitCase {
    qint64 maxCount;
    int itemCount;
    QStringList survivors;
};

class SQLitePersistenceDeletionLimitTest : public SQLitePersistenceDeletionTest,
                                           public ::testing::WithParamInterface<LimitCase> {};

// Items item0..itemN-1 get createdAt 1000+i. For example, 8 items with limit 5 tombstone
// item0..item2, the oldest, and keep item3..item7.
TEST_P(SQLitePersistenceDeletionLimitTest, KeepsTheNewestItemsAndTombstonesTheRest) {
    const LimitCase& param = GetParam();
    std::vector<ClipboardItem> items;
    // Sort order runs against the age: only created_at decides.
    for (int i = 0; i < param.itemCount; ++i) {
        ClipboardItem item = i == 0 ? imageItem(QStringLiteral("item%1").arg(i), 1000 + i)
                                    : textItem(QStringLiteral("item%1").arg(i), 1000 + i);
        // A falling sortOrder would rank the oldest item first, so the survivors prove that
        // sortOrder is ignored.
        item.sortOrder = -i;
        items.push_back(item);
    }
    store->insertItems(items);
    ChangeCounter changes;
    store->enforceLimit(group, user, param.maxCount);
    EXPECT_EQ(liveIds(), param.survivors);
    // The limit trim posts no notification.
    EXPECT_EQ(changes.count, 0);
    // item0 is the only image, so its file exists exactly when item0 survives.
    EXPECT_EQ(QFile::exists(blobPath(user, QStringLiteral("item0"))),
              param.survivors.contains(QStringLiteral("item0")));
    // Only item0 and item1 are checked: when tombstoned, each is marked dirty and stamped with
    // this device's OS.
    for (const QString& id : {QStringLiteral("item0"), QStringLiteral("item1")}) {
        if (param.survivors.contains(id)) continue;
        EXPECT_EQ(row(id).integer(QStringLiteral("dirty")), 1);
        EXPECT_EQ(row(id).text(QStringLiteral("last_modified_device_os")), DeviceInfo::deviceOS());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SQLitePersistenceDeletionLimitTest,
    ::testing::Values(LimitCase{5, 8, {"item3", "item4", "item5", "item6", "item7"}},
                      LimitCase{5, 5, {"item0", "item1", "item2", "item3", "item4"}},
                      // A limit below 1 still keeps the newest item.
                      LimitCase{0, 3, {"item2"}}, LimitCase{-4, 3, {"item2"}}));

// matching is how many items are older than the cut-off; logged says whether a log line is
// expected.
struct AgeCase {
    int matching;
    bool logged;
};

class SQLitePersistenceDeletionAgeTest : public SQLitePersistenceDeletionTest,
                                         public ::testing::WithParamInterface<AgeCase> {};

// The cut-off is strict: items at cutOff-1-i are older, while at-cut-off, created exactly at
// cutOff, must stay live.
TEST_P(SQLitePersistenceDeletionAgeTest, TombstonesEveryItemBeforeTheCutOffInBatches) {
    const qint64 cutOff = 1'000'000;
    std::vector<ClipboardItem> items;
    for (int i = 0; i < GetParam().matching; ++i) {
        ClipboardItem item =
            textItem(QStringLiteral("old%1").arg(i, 4, 10, QLatin1Char('0')), cutOff - 1 - i);
        item.textContent.reset();
        items.push_back(item);
    }
    ClipboardItem atCutOff = textItem(QStringLiteral("at-cut-off"), cutOff);
    atCutOff.textContent.reset();
    items.push_back(atCutOff);
    ClipboardItem otherGroup = textItem(QStringLiteral("other-group"), 1, QStringLiteral("g2"));
    otherGroup.textContent.reset();
    items.push_back(otherGroup);
    // Inserted raw in one transaction, since up to 1205 rows go in.
    insertRaw(items);

    EXPECT_EQ(store->countItemsOlderThan(group, user, cutOff), GetParam().matching);
    SystemLog::Capture log;
    ChangeCounter changes;
    EXPECT_EQ(store->deleteItemsOlderThan(group, user, cutOff), GetParam().matching);
    EXPECT_EQ(liveIds(), QStringList{QStringLiteral("at-cut-off")});
    EXPECT_EQ(liveIds(QStringLiteral("g2")), QStringList{QStringLiteral("other-group")});
    EXPECT_EQ(store->countItemsOlderThan(group, user, cutOff), 0);
    // The age trim posts no notification.
    EXPECT_EQ(changes.count, 0);
    const QString line =
        QStringLiteral(
            "SQLitePersistence.deleteItemsOlderThan: tombstoned %1 items (group=group-1)")
            .arg(GetParam().matching);
    // The case pair 100 and 101 shows a log line is written only when more than 100 items are
    // tombstoned.
    EXPECT_EQ(log.lines(), GetParam().logged ? QStringList{line} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, SQLitePersistenceDeletionAgeTest,
                         ::testing::Values(AgeCase{100, false}, AgeCase{101, true},
                                           AgeCase{1000, true}, AgeCase{1203, true}));

// With cut-off 20, only the item created at 10 is older; its file goes and the one created at 20
// keeps its file.
TEST_F(SQLitePersistenceDeletionTest, TheAgeTrimRemovesTheFilesOfTombstonedImages) {
    store->insertItems(
        {imageItem(QStringLiteral("old"), 10), imageItem(QStringLiteral("new"), 20)});
    EXPECT_EQ(store->deleteItemsOlderThan(group, user, 20), 1);
    EXPECT_FALSE(QFile::exists(blobPath(user, QStringLiteral("old"))));
    EXPECT_TRUE(QFile::exists(blobPath(user, QStringLiteral("new"))));
}

class SQLitePersistenceDeletionPurgeTest : public SQLitePersistenceDeletionTest {
protected:
    // Every keep or purge decision below is set just before, at or after this value.
    static constexpr qint64 cutOff = 5'000'000;

    // 2000 characters of text give each row real page usage, so the purge leaves free pages for
    // the VACUUM to reclaim. A deletedAt of nullopt stores NULL.
    static ClipboardItem tombstone(const QString& id, std::optional<qint64> deletedAt, qint64 dirty,
                                   const QString& userId = user) {
        ClipboardItem item = textItem(id, 1000, group, userId);
        item.textContent = QString(2000, QLatin1Char('x'));
        item.isDeleted = 1;
        item.deletedAt = deletedAt;
        item.dirty = dirty;
        return item;
    }

    // Builds a deleted group row for the default user; dirty decides whether the purge may remove
    // it.
    static ClipboardGroup groupTombstone(const QString& id, std::optional<qint64> deletedAt,
                                         qint64 dirty) {
        ClipboardGroup g;
        g.id = id;
        g.userId = user;
        g.name = id;
        g.createdAt = 1000;
        g.isDeleted = 1;
        g.deletedAt = deletedAt;
        g.dirty = dirty;
        return g;
    }

    // Records the order in which rows leave the two tables.
    void recordDeletions() const {
        auto c = connection();
        c->execute(QStringLiteral("CREATE TABLE purge_order (tbl TEXT)"));
        c->execute(
            QStringLiteral("CREATE TRIGGER items_gone AFTER DELETE ON clipboard_items BEGIN "
                           "INSERT INTO purge_order VALUES ('item'); END"));
        c->execute(
            QStringLiteral("CREATE TRIGGER groups_gone AFTER DELETE ON groups BEGIN "
                           "INSERT INTO purge_order VALUES ('group'); END"));
    }

    // Lists every row of the table for any user, tombstones included, in id order.
    QStringList remaining(const QString& table) const {
        auto c = connection();
        QStringList ids;
        for (const auto& r : c->query(QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table)))
            ids << r.value(0).toText();
        return ids;
    }
};

TEST_F(SQLitePersistenceDeletionPurgeTest,
       RemovesOnlyCleanTombstonesBeforeTheCutOffItemsFirstThenVacuums) {
    // Kept rows cover each exception: dirty, NULL deleted_at, deleted_at equal to the cut-off,
    // later, another user, and live.
    std::vector<ClipboardItem> items{
        tombstone(QStringLiteral("keep-dirty"), cutOff - 10, 1),
        tombstone(QStringLiteral("keep-no-deleted-at"), std::nullopt, 0),
        tombstone(QStringLiteral("keep-at-cut-off"), cutOff, 0),
        tombstone(QStringLiteral("keep-after"), cutOff + 1, 0),
        tombstone(QStringLiteral("keep-other-user"), cutOff - 10, 0, otherUser),
        textItem(QStringLiteral("keep-live"), 1000),
    };
    // Enough purgeable rows for two batches.
    for (int i = 0; i < 600; ++i)
        items.push_back(
            tombstone(QStringLiteral("purge%1").arg(i, 3, 10, QLatin1Char('0')), cutOff - 1, 0));
    insertRaw(items);
    insertGroupRaw(groupTombstone(QStringLiteral("g-purge"), cutOff - 1, 0));
    insertGroupRaw(groupTombstone(QStringLiteral("g-keep-dirty"), cutOff - 1, 1));
    insertGroupRaw(groupTombstone(QStringLiteral("g-keep-at-cut-off"), cutOff, 0));
    recordDeletions();

    // An image tombstone left with its file (as a pulled tombstone may be).
    ClipboardItem image = imageItem(QStringLiteral("purge-image"), 1000);
    // The image goes in through the store so its file exists, and is then turned into a clean,
    // expired tombstone by plain SQL.
    store->insertItems({image});
    ASSERT_TRUE(QFile::exists(blobPath(user, QStringLiteral("purge-image"))));
    {
        auto c = connection();
        c->execute(
            QStringLiteral("UPDATE clipboard_items SET is_deleted = 1, deleted_at = ?, dirty = 0 "
                           "WHERE id = 'purge-image'"),
            {cutOff - 1});
    }

    SystemLog::Capture log;
    ChangeCounter changes;
    // 602 = 600 purge rows + purge-image + group g-purge.
    EXPECT_EQ(store->purgeExpiredTombstones(user, cutOff), 602);
    EXPECT_EQ(changes.count, 0);
    // Purging the image tombstone also deletes its blob file.
    EXPECT_FALSE(QFile::exists(blobPath(user, QStringLiteral("purge-image"))));
    EXPECT_EQ(remaining(QStringLiteral("clipboard_items")),
              (QStringList{"keep-after", "keep-at-cut-off", "keep-dirty", "keep-live",
                           "keep-no-deleted-at", "keep-other-user"}));
    const QStringList groups = remaining(QStringLiteral("groups"));
    EXPECT_TRUE(groups.contains(QStringLiteral("g-keep-dirty")));
    EXPECT_TRUE(groups.contains(QStringLiteral("g-keep-at-cut-off")));
    EXPECT_FALSE(groups.contains(QStringLiteral("g-purge")));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "SQLitePersistence.purgeExpiredTombstones: purged 602 rows "
                               "then vacuumed (cutoff=5000000)")});

    auto c = connection();
    QStringList order;
    for (const auto& r : c->query(QStringLiteral("SELECT tbl FROM purge_order ORDER BY rowid")))
        order << r.value(0).toText();
    ASSERT_EQ(order.size(), 602);
    // The only group deletion comes last, after all 601 item deletions.
    EXPECT_EQ(order.indexOf(QStringLiteral("group")), 601) << "items go before groups";
    // The VACUUM gave the freed pages back.
    EXPECT_EQ(c->queryValue(QStringLiteral("PRAGMA freelist_count"))->toInt64(), 0);
}

TEST_F(SQLitePersistenceDeletionPurgeTest, APurgeThatRemovesNothingNeitherVacuumsNorLogs) {
    insertRaw({tombstone(QStringLiteral("dirty"), cutOff - 10, 1)});
    // Free pages that only a VACUUM would give back.
    {
        auto c = connection();
        // Writing a 200000-byte blob and dropping its table leaves free pages in the file.
        c->execute(QStringLiteral("CREATE TABLE filler (b BLOB)"));
        c->execute(QStringLiteral("INSERT INTO filler VALUES (zeroblob(200000))"));
        c->execute(QStringLiteral("DROP TABLE filler"));
    }
    const qint64 freeBefore =
        connection()->queryValue(QStringLiteral("PRAGMA freelist_count"))->toInt64();
    ASSERT_GT(freeBefore, 0);
    SystemLog::Capture log;
    EXPECT_EQ(store->purgeExpiredTombstones(user, cutOff), 0);
    EXPECT_TRUE(log.lines().isEmpty());
    // An unchanged freelist count shows no VACUUM ran when nothing was purged.
    EXPECT_EQ(connection()->queryValue(QStringLiteral("PRAGMA freelist_count"))->toInt64(),
              freeBefore);
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_deletion_test

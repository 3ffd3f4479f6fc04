/*
 * Tests duplicate lookup, promotion of an item to the front, and the count and minimum queries of
 * SQLitePersistence. Rows are seeded through the store, then deleted or corrupted with raw SQL, so
 * each change happens without the store's own bookkeeping. keyed builds text items with a chosen
 * duplicate key, group and user, and tombstone marks a row deleted directly. Assertions read
 * either through the store or through raw rows, to check both what a query returns and exactly
 * which columns a write touched.
 */
#include "Stores/PersistenceTestFixture.h"
#include "support/DamagedSealedValue.h"

#include <gtest/gtest.h>

namespace corvantile::sqlite_persistence_duplicates_test {
namespace {

class SQLitePersistenceDuplicatesTest : public test::PersistenceTest {
protected:
    ClipboardItem keyed(const QString& id, const QString& key, const QString& groupId = group,
                        const QString& userId = user) {
        // The text is derived from the id ("text of live"), so a test can check that the returned
        // item was opened.
        ClipboardItem item = textItem(id, QStringLiteral("text of ") + id, 1000, groupId, userId);
        item.duplicateKey = key;
        return item;
    }

    void tombstone(const QString& id) {
        // Sets only is_deleted, leaving dirty and the modification stamps as they were.
        raw().execute(QStringLiteral("UPDATE clipboard_items SET is_deleted = 1 WHERE id = ?"),
                      {id});
    }
};

TEST_F(SQLitePersistenceDuplicatesTest, LookUpSeesOnlyLiveRowsOfTheSameUserAndGroup) {
    const QString key = QStringLiteral("text:abc");
    // Each row fails one condition: dead is tombstoned, elsewhere is in another group, theirs
    // belongs to another user, and empty has no key.
    store->insertItems({keyed(QStringLiteral("dead"), key),
                        keyed(QStringLiteral("elsewhere"), key, otherGroup),
                        keyed(QStringLiteral("theirs"), key, group, otherUser),
                        keyed(QStringLiteral("empty"), QString())});
    tombstone(QStringLiteral("dead"));

    EXPECT_FALSE(store->findDuplicate(key, group, user).has_value());

    store->insertItem(keyed(QStringLiteral("live"), key));
    const std::optional<ClipboardItem> found = store->findDuplicate(key, group, user);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, QStringLiteral("live"));
    EXPECT_EQ(found->textContent, QStringLiteral("text of live")) << "returned opened";

    // An empty key is looked up like any other.
    EXPECT_EQ(store->findDuplicate(QString(), group, user)->id, QStringLiteral("empty"));
}

// Rows stored after the readable copy that do not open (a run of damaged
// copies, one that cannot even be decoded) are passed over, however many:
// the answer is the readable copy, and with none left, no duplicate.
TEST_F(SQLitePersistenceDuplicatesTest, LookUpPassesOverRowsThatDoNotOpen) {
    const QString key = QStringLiteral("text:abc");
    store->insertItem(keyed(QStringLiteral("readable"), key));
    std::vector<ClipboardItem> damaged;
    // 200 damaged rows share the key; each also gets a title and rich text, so any of three sealed
    // fields can be damaged.
    for (int i = 0; i < 200; ++i) {
        ClipboardItem item = keyed(QStringLiteral("damaged-%1").arg(i), key);
        item.sourceFileName = QStringLiteral("a title");
        item.rtfData = QByteArray("{\\rtf1 rich}");
        damaged.push_back(item);
    }
    store->insertItems(damaged);
    const test::SealedField fields[] = {test::SealedField::text, test::SealedField::title,
                                        test::SealedField::richText};
    const LocalBlobStore blobs(env.blobsRoot);
    for (std::size_t i = 0; i < damaged.size(); ++i)
        test::damageSealedField(raw(), blobs, user, damaged[i].id, fields[i % std::size(fields)]);
    store->insertItem(keyed(QStringLiteral("undecodable"), key));
    // Overwrites content_type directly, which gives the row the type that cannot be decoded.
    raw().execute(QStringLiteral("UPDATE clipboard_items SET content_type = 'sound' WHERE id = ?"),
                  {QStringLiteral("undecodable")});

    const std::optional<ClipboardItem> found = store->findDuplicate(key, group, user);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, QStringLiteral("readable"));

    tombstone(QStringLiteral("readable"));
    // With the readable row tombstoned, only rows that do not open remain, and the answer is
    // nullopt rather than an exception.
    EXPECT_FALSE(store->findDuplicate(key, group, user).has_value());
}

TEST_F(SQLitePersistenceDuplicatesTest, PromotionWritesExactlyTheSixColumns) {
    ClipboardItem item = imageItem(QStringLiteral("img"), 1000);
    // Non-default starting values make each written column visibly change: sort_order -4 to 0,
    // dirty 0 to 1, device OLD-DEVICE to NEW-DEVICE.
    item.sortOrder = -4;
    item.dirty = 0;
    // The created-device fields and remoteVersion are not among the six columns and must survive
    // unchanged.
    item.createdDeviceOS = QStringLiteral("Linux");
    item.createdDeviceId = QStringLiteral("CREATOR");
    item.lastModifiedDeviceOS = QStringLiteral("Elsewhere");
    item.lastModifiedDeviceId = QStringLiteral("OLD-DEVICE");
    item.remoteVersion = 9;
    store->insertItem(item);
    // Promoting a tombstone checks that promotion never clears is_deleted.
    tombstone(QStringLiteral("img"));
    const db::Row before = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));

    store->promoteItemAsLatest(QStringLiteral("img"), user, 5000, 6000, QStringLiteral("Linux"),
                               QStringLiteral("NEW-DEVICE"));
    const db::Row after = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));

    // created_at 5000 and last_modified_at 6000 come from the call's arguments; sort_order 0 and
    // dirty 1 are set by the promotion itself.
    const QHash<QString, db::SqlValue> written{
        {QStringLiteral("created_at"), 5000},
        {QStringLiteral("sort_order"), 0},
        {QStringLiteral("dirty"), 1},
        {QStringLiteral("last_modified_at"), 6000},
        {QStringLiteral("last_modified_device_os"), QStringLiteral("Linux")},
        {QStringLiteral("last_modified_device_id"), QStringLiteral("NEW-DEVICE")},
    };
    for (const QString& column : before.columnNames()) {
        SCOPED_TRACE(column.toStdString());
        // The second argument of value() is the fallback, so every column outside the six is
        // expected to equal its value before the call.
        EXPECT_EQ(after.value(column), written.value(column, before.value(column)));
    }
    EXPECT_EQ(after.integer(QStringLiteral("is_deleted")), 1) << "a tombstone stays deleted";

    // An id the user does not have: nothing changes, nothing is thrown.
    EXPECT_NO_THROW(store->promoteItemAsLatest(QStringLiteral("img"), otherUser, 1, 1,
                                               QStringLiteral("Linux"), QStringLiteral("X")));
    const db::Row untouched = rowOf(QStringLiteral("clipboard_items"), QStringLiteral("img"));
    // Compares by index across every column, since promoting for otherUser must leave this row
    // untouched.
    for (int i = 0; i < after.size(); ++i) EXPECT_EQ(untouched.value(i), after.value(i));
}

TEST_F(SQLitePersistenceDuplicatesTest, CountsAndMinimumSeeLiveRowsOnly) {
    const QString temporary = ClipboardGroup::systemTemporaryId();
    // With no rows yet, the minimum is nullopt rather than zero.
    EXPECT_FALSE(store->minItemSortOrder(group, user).has_value());

    ClipboardItem front = textItem(QStringLiteral("front"), QStringLiteral("a"), 1000);
    front.sortOrder = -3;
    ClipboardItem deadFront = textItem(QStringLiteral("dead"), QStringLiteral("b"), 1000);
    // The tombstoned row has sortOrder -9, below front's -3, so a minimum that counted tombstones
    // would return -9.
    deadFront.sortOrder = -9;
    store->insertItems(
        {front, deadFront, textItem(QStringLiteral("b"), QStringLiteral("b"), 1000),
         textItem(QStringLiteral("t1"), QStringLiteral("c"), 1000, temporary),
         textItem(QStringLiteral("o1"), QStringLiteral("d"), 1000, otherGroup),
         textItem(QStringLiteral("x1"), QStringLiteral("e"), 1000, group, otherUser)});
    tombstone(QStringLiteral("dead"));

    // Only front and b are live in group for user; dead is tombstoned and t1, o1 and x1 fall
    // outside this group or user.
    EXPECT_EQ(store->countItems(group, user), 2);
    EXPECT_EQ(test::awaitTask(store->countItemsAsync(group, user)), 2);
    EXPECT_EQ(store->countItems(temporary, user), 1);
    // 3 matches the user's live rows outside the temporary group: front, b and o1.
    EXPECT_EQ(store->countCustomGroupItems(temporary, user), 3);
    EXPECT_EQ(store->minItemSortOrder(group, user), -3);
}

TEST_F(SQLitePersistenceDuplicatesTest, ProtectedItemsCountOnlyWhileLive) {
    struct Case {
        VisibilityType visibility;
        bool deleted;
        bool expected;
    };
    // Only live private or semi-private items count: a public item does not, and a tombstoned
    // private item does not either.
    const std::vector<Case> cases{
        {VisibilityType::public_, false, false},
        {VisibilityType::private_, true, false},
        {VisibilityType::private_, false, true},
        {VisibilityType::semiPrivate, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A separate group per case (g1 to g4) keeps earlier rows from affecting later answers.
        const QString groupId = QStringLiteral("g%1").arg(++n);
        SCOPED_TRACE(groupId.toStdString());
        ClipboardItem item =
            textItem(QStringLiteral("i%1").arg(n), QStringLiteral("x"), 1000, groupId);
        item.visibilityType = c.visibility;
        store->insertItem(item);
        if (c.deleted) tombstone(item.id);
        EXPECT_EQ(store->hasPrivateItems(groupId, user), c.expected);
        // The same group asked for otherUser is false in every case, since all rows belong to
        // user.
        EXPECT_FALSE(store->hasPrivateItems(groupId, otherUser));
    }
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_duplicates_test

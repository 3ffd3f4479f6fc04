// The kept item counts against the rows themselves: after every kind of
// write, after a rolled-back write, after a process killed between writes,
// and after the signed-out history moves to an account.
#include "Models/ClipboardGroup.h"
#include "Models/DeviceInfo.h"
#include "Stores/PersistenceTestFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace corvantile::sqlite_persistence_live_counts_test {
namespace {

// The user id the tests give signed-out rows; rowCounts and expectCountsMatchRows check it next to
// user and otherUser.
const QString local = QStringLiteral("local");
// The third group of every checked pair, and the group that expectCountsMatchRows leaves out when
// it checks countCustomGroupItems.
const QString& temporary = ClipboardGroup::systemTemporaryId();

// Compares the store's kept counts with COUNT(*) run straight on clipboard_items through raw().
// Any write the store does not follow shows up as a mismatch in one (user, group) pair.
class SQLitePersistenceLiveCountsTest : public test::PersistenceTest {
protected:
    // Every (user, group) the rows know, plus the ones the test uses, with
    // the live rows of each as COUNT(*) sees them.
    std::vector<std::pair<std::pair<QString, QString>, qint64>> rowCounts() {
        // The nine fixed pairs (3 users × 3 groups) are always checked, so a pair whose last row
        // is gone must read 0. The set drops pairs the rows repeat.
        std::set<std::pair<QString, QString>> pairs;
        for (const QString& u : {user, otherUser, local})
            for (const QString& g : {group, otherGroup, temporary}) pairs.insert({u, g});
        // Tombstones count here too, so a pair that holds only deleted rows is still checked and
        // must read 0.
        for (const db::Row& row :
             raw().query(QStringLiteral("SELECT DISTINCT user_id, group_id FROM clipboard_items")))
            pairs.insert({row.value(0).toText(), row.value(1).toText()});
        std::vector<std::pair<std::pair<QString, QString>, qint64>> result;
        for (const auto& pair : pairs) {
            // COUNT(*) always returns one row, so the optional from queryValue always holds a
            // value here.
            const qint64 n =
                raw()
                    .queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE "
                                               "user_id = ? AND group_id = ? AND is_deleted = 0"),
                                {pair.first, pair.second})
                    ->toInt64();
            result.emplace_back(pair, n);
        }
        return result;
    }

    // `after` names the step in the trace of any mismatch.
    void expectCountsMatchRows(const char* after) {
        SCOPED_TRACE(after);
        for (const auto& [pair, n] : rowCounts()) {
            // countItems takes the group first and the user second, the reverse of how the pair is
            // stored.
            EXPECT_EQ(store->countItems(pair.second, pair.first), n)
                << "user " << pair.first.toStdString() << " group " << pair.second.toStdString();
        }
        // countCustomGroupItems(temporary, u) must equal u's live rows in every group except the
        // one passed.
        for (const QString& u : {user, otherUser, local}) {
            const qint64 outside =
                raw()
                    .queryValue(QStringLiteral("SELECT COUNT(*) FROM clipboard_items WHERE "
                                               "user_id = ? AND group_id != ? AND is_deleted = 0"),
                                {u, temporary})
                    ->toInt64();
            EXPECT_EQ(store->countCustomGroupItems(temporary, u), outside) << u.toStdString();
        }
    }

    // An unsaved dirty group of userId with fixed times of 10. Callers may set isSystem on it to
    // make a stray system group.
    static ClipboardGroup customGroup(const QString& id, const QString& userId) {
        ClipboardGroup g;
        g.id = id;
        g.userId = userId;
        g.name = QStringLiteral("分组 ") + id;
        g.sortOrder = 1;
        g.createdAt = 10;
        g.lastModifiedAt = 10;
        g.dirty = 1;
        return g;
    }

    // Makes an item look as a pull delivers it: clean, last changed by another device, and with
    // remoteVersion equal to modifiedAt.
    static ClipboardItem pulled(ClipboardItem item, qint64 modifiedAt) {
        item.lastModifiedAt = modifiedAt;
        item.lastModifiedDeviceId = QStringLiteral("OTHER-DEVICE");
        item.dirty = 0;
        item.remoteVersion = modifiedAt;
        return item;
    }
};

TEST_F(SQLitePersistenceLiveCountsTest, EveryKindOfWriteKeepsTheCountsEqualToTheRows) {
    std::vector<ClipboardItem> first;
    // The seed: i % 3 picks temporary, group or otherGroup, and i % 4 == 0 gives the row to
    // otherUser. For example, a4 lands in group for otherUser, and a1, a7 and a8 belong to user.
    for (int i = 0; i < 30; ++i) {
        const QString g = i % 3 == 0 ? temporary : (i % 3 == 1 ? group : otherGroup);
        first.push_back(textItem(QStringLiteral("a%1").arg(i), QStringLiteral("text %1").arg(i),
                                 1000 + i, g, i % 4 == 0 ? otherUser : user));
    }
    store->insertItems(first);
    expectCountsMatchRows("first insert");

    // The steps run in order, and each step works on the rows the earlier ones left. Moving or
    // removing a step changes what the later ones touch.
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Step> steps{
        {"insert of texts, images and a pulled tombstone row",
         [&] {
             std::vector<ClipboardItem> items;
             for (int i = 0; i < 12; ++i)
                 items.push_back(i % 2
                                     ? imageItem(QStringLiteral("b%1").arg(i), 2000 + i, temporary)
                                     : textItem(QStringLiteral("b%1").arg(i), QStringLiteral("b"),
                                                2000 + i, temporary));
             // A row inserted already deleted; it must add nothing to any live count.
             ClipboardItem dead = textItem(QStringLiteral("dead"), QStringLiteral("x"), 2100);
             dead.isDeleted = 1;
             dead.deletedAt = 2100;
             items.push_back(dead);
             store->insertItems(items);
         }},
        {"insert that fails on an existing id and rolls back",
         [&] {
             // a1 exists from the seed, so the batch must throw. If a count was kept for new-one
             // before the failure, it would now differ from the rows.
             EXPECT_ANY_THROW(store->insertItems(
                 {textItem(QStringLiteral("new-one"), QStringLiteral("n"), 2200, group),
                  textItem(QStringLiteral("a1"), QStringLiteral("again"), 2201, group)}));
         }},
        {"update moving an item to another group",
         [&] {
             ClipboardItem moved =
                 textItem(QStringLiteral("a1"), QStringLiteral("moved"), 1001, otherGroup);
             // a1 moves from group to otherGroup: one pair loses one and another gains one.
             store->updateItem(moved, user);
         }},
        {"soft delete of one item", [&] { store->softDeleteItem(QStringLiteral("a2"), user); }},
        {"soft delete of an already deleted item",
         [&] { store->softDeleteItem(QStringLiteral("a2"), user); }},
        {"clearing a group", [&] { store->softDeleteAllItemsInGroup(otherGroup, user); }},
        {"limit", [&] { store->enforceLimit(temporary, user, 5); }},
        {"age trim", [&] { store->deleteItemsOlderThan(group, user, 1020); }},
        {"promotion",
         [&] {
             // Promotes b0, an item of the temporary group from the first step.
             store->promoteItemAsLatest(QStringLiteral("b0"), user, 5000, 5000,
                                        DeviceInfo::deviceOS(), QStringLiteral("dev"));
         }},
        {"pulled page: new rows, a newer copy in another group, tombstones, a repeat",
         [&] {
             std::vector<ClipboardItem> page;
             // p1 is a new row in the temporary group.
             page.push_back(pulled(
                 textItem(QStringLiteral("p1"), QStringLiteral("p1"), 6000, temporary), 6000));
             // a4 was seeded in group; this copy carries it to otherGroup with a later time.
             page.push_back(pulled(
                 textItem(QStringLiteral("a4"), QStringLiteral("edited"), 1004, otherGroup), 6001));
             // A tombstone for the stored a5, which must leave the live count of its pair.
             ClipboardItem tomb =
                 pulled(textItem(QStringLiteral("a5"), QStringLiteral("x"), 1005, group), 6002);
             tomb.isDeleted = 1;
             tomb.deletedAt = 6002;
             page.push_back(tomb);
             // A tombstone for an id that was never stored; stored or not, it adds no live row.
             ClipboardItem unknownTomb =
                 pulled(textItem(QStringLiteral("gone"), QStringLiteral("x"), 1, group), 6003);
             unknownTomb.isDeleted = 1;
             unknownTomb.deletedAt = 6003;
             page.push_back(unknownTomb);
             // The same text as a local temporary item: one of the two stays live.
             page.push_back(pulled(
                 textItem(QStringLiteral("p2"), QStringLiteral("text 3"), 1003, temporary), 1));
             store->upsertRemoteItems(page);
         }},
        {"group tombstone and duplicate temporary groups folded into one",
         [&] {
             // g-x gets one item and is then soft-deleted, so the counts must follow whatever
             // happens to gx1.
             store->insertGroup(customGroup(QStringLiteral("g-x"), user));
             store->insertItems({textItem(QStringLiteral("gx1"), QStringLiteral("gx"), 7000,
                                          QStringLiteral("g-x"))});
             store->softDeleteGroup(QStringLiteral("g-x"), user);
             // A second system group of user that holds s1. The final call is expected to fold it
             // into the temporary group, moving s1's count with it.
             ClipboardGroup stray = customGroup(QStringLiteral("stray-temp"), user);
             stray.isSystem = 1;
             store->insertGroup(stray);
             store->insertItems({textItem(QStringLiteral("s1"), QStringLiteral("s"), 7001,
                                          QStringLiteral("stray-temp"))});
             store->ensureSystemTemporaryGroup(user);
         }},
        {"marking everything for a new upload",
         [&] {
             // These only change flags and blob state; no pair's live count should move.
             store->markAllItemsDirtyForResync(user);
             store->resetNoneImageBlobsForReupload(user);
         }},
        {"push bookkeeping",
         [&] {
             // Takes up to 100 of user's dirty items and clears their dirty flags.
             const auto dirty = store->fetchDirtyItems(user, 100);
             QStringList ids;
             for (const ClipboardItem& item : dirty) ids << item.id;
             store->clearDirty(ids, user, {}, {});
         }},
        {"purge of old tombstones", [&] { store->purgeExpiredTombstones(user, 1LL << 60); }},
        {"writes by another connection to the file",
         [&] {
             // These writes go around the store's methods, so the kept counts must follow changes
             // made by any connection to the file.
             raw().execute(QStringLiteral("INSERT INTO clipboard_items (id, user_id, content_type, "
                                          "group_id, created_at, last_modified_at, duplicate_key) "
                                          "VALUES ('elsewhere', ?, 'text', ?, 1, 1, '')"),
                           {user, group});
             // a7 moves from group to otherGroup behind the store's back.
             raw().execute(
                 QStringLiteral("UPDATE clipboard_items SET group_id = ? WHERE id = 'a7'"),
                 {otherGroup});
             // A hard delete, not a tombstone: the row leaves COUNT(*) entirely.
             raw().execute(QStringLiteral("DELETE FROM clipboard_items WHERE id = 'a8'"));
         }},
    };
    // Checked after every step, so a mismatch names the first write that broke the counts.
    for (const Step& step : steps) {
        step.run();
        expectCountsMatchRows(step.name);
    }
}

TEST_F(SQLitePersistenceLiveCountsTest, TheAccountMoveCarriesTheCountsToTheAccount) {
    std::vector<ClipboardItem> items;
    // 23 local rows: odd i go to temporary and even i to group; i % 7 == 0 (0, 7, 14, 21) are
    // tombstones.
    for (int i = 0; i < 23; ++i) {
        ClipboardItem item = textItem(QStringLiteral("l%1").arg(i), QStringLiteral("signed out"),
                                      100 + i, i % 2 ? temporary : group, local);
        if (i % 7 == 0) {
            item.isDeleted = 1;
            item.deletedAt = 100;
        }
        items.push_back(item);
    }
    items.push_back(textItem(QStringLiteral("u1"), QStringLiteral("account"), 1, group, user));
    // One row already belongs to the account, so the move adds to a pair that is not empty.
    store->insertItems(items);
    // In small batches, so that the counts are checked between them too.
    while (store->migrateLocalItems(user, 5) > 0) expectCountsMatchRows("a batch");
    expectCountsMatchRows("the whole move");
    // No live row of local stays in group once the move is done.
    EXPECT_EQ(store->countItems(group, local), 0);
    // 12 even rows in group, minus tombstones 0 and 14, plus u1: 1 + 12 - 2 = 11.
    EXPECT_EQ(store->countItems(group, user), 1 + 12 - 2);
}

TEST_F(SQLitePersistenceLiveCountsTest, AReopenedStoreCountsWhatTheRowsHoldAfterAKill) {
    std::vector<ClipboardItem> seed;
    // 40 seed rows k0–k39: odd i in temporary, even i in group.
    for (int i = 0; i < 40; ++i)
        seed.push_back(textItem(QStringLiteral("k%1").arg(i), QStringLiteral("t"), i,
                                i % 2 ? temporary : group));
    store->insertItems(seed);
    store.reset();  // no connection of this process crosses the fork

    // The child writes one byte to this pipe after each finished round, and the parent waits on
    // those bytes.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The parent owns the pipe's read end and the child the write end; each side closes the end it
    // does not use.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Writes of every kind, each reported once committed, until killed.
        SQLitePersistence writer(env.databasePath, env.blobsRoot);
        // A read of the counts before any write in the child.
        writer.countItems(group, user);
        // Each round inserts c<i>. Every fourth round soft-deletes one k row, and every fifth
        // trims the temporary group to 10.
        for (int i = 0;; ++i) {
            writer.insertItems({textItem(QStringLiteral("c%1").arg(i), QStringLiteral("t"), 100 + i,
                                         i % 3 ? group : temporary)});
            if (i % 4 == 0) writer.softDeleteItem(QStringLiteral("k%1").arg(i % 40), user);
            if (i % 5 == 0) writer.enforceLimit(temporary, user, 10);
            const char done = 1;
            // If the parent has closed its end, the child leaves at once with _exit rather than
            // going on in the forked copy of the test.
            if (::write(ready[1], &done, 1) != 1) ::_exit(1);
        }
    }
    ::close(ready[1]);
    char done = 0;
    // Waits for 25 finished rounds, so the kill lands somewhere in a later round.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // The child must have died from the signal, not from _exit after a failed pipe write.
    ASSERT_TRUE(WIFSIGNALED(status));

    // A new store on the file; its counts must match whatever rows the killed writer left
    // committed.
    store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    expectCountsMatchRows("reopened after the kill");
    // A write after the reopen shows the counts go on following the rows.
    store->insertItems({textItem(QStringLiteral("after"), QStringLiteral("t"), 9999, group)});
    expectCountsMatchRows("a write after reopening");
}

TEST_F(SQLitePersistenceLiveCountsTest, TheLimitCanBeTheFirstReadOfTheCounts) {
    // Three items in user's temporary group.
    store->insertItems({textItem(QStringLiteral("x1"), QStringLiteral("t"), 1, temporary),
                        textItem(QStringLiteral("x2"), QStringLiteral("t"), 2, temporary),
                        textItem(QStringLiteral("x3"), QStringLiteral("t"), 3, temporary)});
    // A fresh store whose first count is the one inside the limit's own write.
    store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    // The fresh store's first count comes inside enforceLimit; keeping 2 of the 3 must leave the
    // counts at 2.
    store->enforceLimit(temporary, user, 2);
    expectCountsMatchRows("limit as the first read");
    EXPECT_EQ(store->countItems(temporary, user), 2);
}

}  // namespace
}  // namespace corvantile::sqlite_persistence_live_counts_test

// Moving, bringing to the front, deleting, editing and reordering single
// items, emptying the temporary group and its limits.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Models/DeviceInfo.h"
#include "Platform/Database/Connection.h"
#include "Security/BlobCipher.h"
#include "Security/DataKey.h"
#include "Security/LocalBlobStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace corvantile::test {
namespace {

using ListFilter = ClipboardHistoryStore::ListFilter;

// One day in milliseconds, 86,400,000, which still fits the int arithmetic before it becomes a
// qint64. The retention tests advance the clock by two of these between two seedings, so the first
// items are two days older than the later ones.
constexpr qint64 dayMs = 24 * 3600 * 1000;

// Fixture over HistoryStoreTest for single-item changes. Its helpers seed rows with chosen sort
// orders, read rows back straight from the real persistence for userA, check the change stamp a
// store write leaves, and make SQLite itself refuse writes of one row.
class ClipboardHistoryStoreItemChangesTest : public HistoryStoreTest {
protected:
    // Items named "1", "2", … with the given sort orders, created in that
    // order; dirty 0 and an old modification time, so a change stamp shows.
    std::vector<ClipboardItem> seedWithSortOrders(const std::vector<qint64>& sortOrders,
                                                  const QString& groupId = temp()) {
        std::vector<ClipboardItem> items;
        for (size_t i = 0; i < sortOrders.size(); ++i) {
            // Texts count from 1, so sort orders {0, 1, 2} give items "1", "2" and "3" with orders
            // 0, 1 and 2.
            auto item = textItem(QString::number(i + 1), groupId);
            item.sortOrder = sortOrders[i];
            item.dirty = 0;
            item.lastModifiedAt = 1000;
            items.push_back(item);
        }
        // Written in one call through real(), not through the store, so the store learns of these
        // rows only by reading them.
        persistence->real().insertItems(items);
        return items;
    }

    // Reads the row as stored for userA, including fields the store's list may not carry. A
    // missing row fails the test, naming the id, and returns a default item so the test can go on.
    ClipboardItem stored(const QString& id) {
        auto item = persistence->real().fetchItem(id, userA);
        EXPECT_TRUE(item.has_value()) << id.toStdString();
        return item.value_or(ClipboardItem{});
    }

    // The text of each item, in list order.
    static QStringList texts(const std::vector<ClipboardItem>& items) {
        // An item with no text, such as an image, shows as an empty string, so the list keeps one
        // entry per item.
        QStringList list;
        for (const auto& item : items) {
            list.append(item.textContent.value_or(QString()));
        }
        return list;
    }

    QStringList storedOrder(const QString& groupId = temp()) {
        // Offset 0 and at most 1000 rows, enough for every group these tests seed, in the order
        // the persistence sorts them.
        return ids(persistence->real().fetchItems(groupId, userA, 0, 1000));
    }

    // Seeded rows start with dirty 0 and time 1000, so every check here fails unless a write
    // stamped the row. The time must equal the test clock at the check, so no clock advance may
    // come between the write and this call.
    void expectStamped(const ClipboardItem& item) {
        EXPECT_EQ(item.dirty, 1);
        EXPECT_EQ(item.lastModifiedAt, clock.nowMs());
        EXPECT_EQ(item.lastModifiedDeviceOS, DeviceInfo::deviceOS());
        EXPECT_EQ(item.lastModifiedDeviceId, DeviceInfo::deviceId());
    }

    // Makes every later write of one row fail inside the real database.
    void refuseWritesOf(const QString& id) {
        // A second connection to the store's own database file, used only to install the trigger.
        db::Connection connection(dir.filePath("corvantile.db"), false, 1000);
        // The trigger aborts any UPDATE of a row listed in refused_rows. The failure therefore
        // comes from SQLite, not from the persistence fail() switch, and it lasts for the rest of
        // the test because nothing drops the trigger.
        connection.executeScript(
            QStringLiteral("CREATE TABLE refused_rows (id TEXT PRIMARY KEY);"
                           "CREATE TRIGGER refuse_rows BEFORE UPDATE ON clipboard_items "
                           "WHEN OLD.id IN (SELECT id FROM refused_rows) "
                           "BEGIN SELECT RAISE(ABORT, 'row refused'); END;"));
        connection.execute(QStringLiteral("INSERT INTO refused_rows (id) VALUES (?)"), {id});
    }

    bool cacheThumbnail(const QString& id) {
        // Decoding through the thumbnail service leaves an image cached for the id. Delete tests
        // check that this entry is dropped, or kept, and that the generation changes.
        auto decode = thumbnails.decodedImage(id, "thumbnail bytes");
        return awaitTask(std::move(decode)).has_value();
    }
};

// --- moveItem --------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, MoveFliesForTheDelayThenMovesTheCard) {
    const auto group = seedGroup("Work", 1);
    const auto items = seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    // The temporary group's page must be cached before the move, so that dropping it afterwards is
    // a real change.
    ASSERT_TRUE(s.groupPageCache().contains(temp()));
    const ClipboardItem moved = items[1];
    const auto version = s.listVersion();
    const auto revision = s.groupPageCacheRevision();

    // The size given is the offset the card is drawn at while it flies. Nothing is written yet.
    s.moveItem(moved.id, group.id, QSizeF(12, -300));

    EXPECT_EQ(s.flyingUpItemId(), std::optional(moved.id));
    EXPECT_EQ(s.flyingUpOffset(), QSizeF(12, -300));
    // 349 ms is one short of the delay. The row is still in the temporary group, the list still
    // holds three cards and moveTick is still 0.
    clock.advance(349);
    EXPECT_EQ(stored(moved.id).groupId, temp());
    EXPECT_EQ(s.visibleItems().size(), 3u);
    EXPECT_EQ(s.moveTick(), 0u);

    // The card is drawn flying until its write is shown; the list is left
    // alone until then.
    std::optional<std::optional<QString>> flyingAtTheMove;
    QObject::connect(&s, &ClipboardHistoryStore::itemMoved, &s,
                     [&] { flyingAtTheMove = s.flyingUpItemId(); });
    // The 350th millisecond starts the write on the item writer. Until its result is shown, the
    // store reports writing, the card still flies and the list keeps all three entries.
    clock.advance(1);
    EXPECT_TRUE(s.isWritingItemChanges());
    EXPECT_EQ(s.flyingUpItemId(), std::optional(moved.id));
    EXPECT_EQ(s.visibleItems().size(), 3u);
    ASSERT_TRUE(waitFor([&] { return flyingAtTheMove.has_value(); }));
    // Only the group changes. Sort order and creation time stay as loaded, and the row is stamped
    // as changed on this device.
    const auto written = stored(moved.id);
    EXPECT_EQ(written.groupId, group.id);
    EXPECT_EQ(written.sortOrder, moved.sortOrder);
    EXPECT_EQ(written.createdAt, moved.createdAt);
    expectStamped(written);
    EXPECT_FALSE(ids(s.visibleItems()).contains(moved.id));
    // Both counts fall from 3 to 2 and the list version rises by exactly one.
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.currentGroupTotalCount(), 2);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(s.moveTick(), 1u);
    // The page-cache revision rises by two across the move, and the temporary group's cached page
    // is gone.
    EXPECT_EQ(s.groupPageCacheRevision(), revision + 2);
    EXPECT_FALSE(s.groupPageCache().contains(temp()));
    // Settled one turn later, after the views removed the card.
    EXPECT_EQ(*flyingAtTheMove, std::optional(moved.id));
    // The flying mark is cleared only after the item changes settle.
    ASSERT_TRUE(waitForItemChanges(s));
    EXPECT_EQ(s.flyingUpItemId(), std::nullopt);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, AbandonedMoveWritesNothingAndClearsTheFlyingCard) {
    const auto group = seedGroup("Work", 1);
    const auto items = seedItems(2);
    // duringDelay runs between the call and the end of the delay. failing names a persistence
    // operation made to fail, and logged is a log prefix expected exactly once.
    struct Case {
        const char* name;
        std::function<void(ClipboardHistoryStore&)> duringDelay;
        QString id;
        const char* failing;
        const char* logged;
    };
    const Case cases[] = {
        // The same user again: only the generation tells the accounts apart.
        {"account reset", [](ClipboardHistoryStore& s) { s.resetUIStateForAccountSwitch(); },
         items[0].id, nullptr, nullptr},
        {"signed out and in again",
         [](ClipboardHistoryStore& s) {
             // Signing out and back in as the same user must still abandon the move.
             s.updateUserId(QString());
             s.updateUserId(userA);
         },
         items[0].id, nullptr, nullptr},
        {"item missing", {}, QStringLiteral("no-such-item"), nullptr, nullptr},
        {"write fails",
         {},
         items[0].id,
         "moveItemToGroup",
         "ClipboardHistoryStore: moveItem failed — "},
    };
    // The seeded rows are shared by all cases, so each case must leave items[0] in the temporary
    // group for the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        s.loadFirstPage();
        const auto shown = ids(s.visibleItems());
        // Counted before the call, so the account cases can show that no move write was even
        // attempted.
        const int writes = persistence->calls("moveItemToGroup");
        if (c.failing) {
            persistence->fail(c.failing);
        }
        SystemLog::Capture log;

        s.moveItem(c.id, group.id, QSizeF(0, -100));
        if (c.duringDelay) {
            c.duringDelay(s);
        }
        // The full 350 ms delay runs out here, the same as in a move that goes through.
        clock.advance(350);
        ASSERT_TRUE(waitForItemChanges(s));

        if (c.failing) {
            // The switch is cleared before the checks, so later cases and reads work normally.
            persistence->heal(c.failing);
        }
        EXPECT_EQ(s.flyingUpItemId(), std::nullopt);
        EXPECT_EQ(stored(items[0].id).groupId, temp());
        EXPECT_EQ(s.moveTick(), 0u);
        // After an account change no write call is made at all. For the missing item and the
        // failed write the call may happen, but the shown list must stay exactly as it was.
        if (c.duringDelay) {
            EXPECT_EQ(persistence->calls("moveItemToGroup"), writes);
        } else {
            EXPECT_EQ(ids(s.visibleItems()), shown);
        }
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        }
        // Lets the reads started by this case's store finish before the next case makes a new one.
        ASSERT_TRUE(waitForAsyncReads());
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, MoveAfterTheStoreIsGoneDoesNothing) {
    const auto group = seedGroup("Work", 1);
    const auto items = seedItems(1);
    auto& s = makeStore();
    s.moveItem(items[0].id, group.id, QSizeF());
    // The store is destroyed while its move is still waiting. The pending delay must then neither
    // write nor reach the store.
    store.reset();
    clock.advance(350);
    EXPECT_EQ(stored(items[0].id).groupId, temp());
}

TEST_F(ClipboardHistoryStoreItemChangesTest, MovingAnUnloadedItemBumpsTheTicksButNotTheCounts) {
    const auto group = seedGroup("Work", 1);
    const auto items = seedItems(3);
    auto& s = makeStore();
    // The search shows only "item 1", so items[2] is not a loaded card.
    setFilterAndWait(s, ListFilter::search("item 1", userA));
    ASSERT_EQ(texts(s.visibleItems()), QStringList{"item 1"});
    const auto version = s.listVersion();
    const auto filtered = s.totalFilteredCount();
    const auto groupTotal = s.currentGroupTotalCount();

    s.moveItem(items[2].id, group.id, QSizeF());
    clock.advance(350);
    ASSERT_TRUE(waitForItemChanges(s));

    EXPECT_EQ(stored(items[2].id).groupId, group.id);
    // The write still bumps the list version and moveTick, but neither count changes and the shown
    // list stays the same.
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(s.moveTick(), 1u);
    EXPECT_EQ(s.totalFilteredCount(), filtered);
    EXPECT_EQ(s.currentGroupTotalCount(), groupTotal);
    EXPECT_EQ(texts(s.visibleItems()), QStringList{"item 1"});
}

// --- moveItemToFront -----------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, BringToFrontGoesBelowTheGroupMinimum) {
    struct Case {
        // expectedSortOrder is one below the group's lowest order: {0, 1, 2} gives -1 and {5}
        // gives 4. "Already first" still writes -1, even though the shown order does not change,
        // so listChanges is false for that case and for the only item.
        const char* name;
        std::vector<qint64> sortOrders;
        size_t target;  // index into the seeded items
        qint64 expectedSortOrder;
        QStringList expectedList;  // texts after the call
        bool listChanges;
    };
    const Case cases[] = {
        {"last of three", {0, 1, 2}, 2, -1, {"3", "1", "2"}, true},
        {"only item", {5}, 0, 4, {"1"}, false},
        {"already first", {0, 1, 2}, 0, -1, {"1", "2", "3"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own group, named after it, so rows from earlier cases never join the
        // minimum.
        const auto group = seedGroup(c.name, 1);
        const auto items = seedWithSortOrders(c.sortOrders, group.id);
        auto& s = makeStore();
        s.switchGroup(group.id);
        ASSERT_TRUE(waitForAsyncReads());
        ASSERT_TRUE(s.groupPageCache().contains(group.id));
        const auto version = s.listVersion();
        const ClipboardItem target = items[c.target];

        // Holding front moves keeps the write from finishing, so the test can see that the list
        // waits for it.
        persistence->holdFrontMoves();
        s.moveItemToFront(target.id);
        // Written on the item writer; the list follows once it is done.
        EXPECT_EQ(texts(s.visibleItems()), texts(items));
        persistence->releaseFrontMoves();
        ASSERT_TRUE(waitForItemChanges(s));

        const auto written = stored(target.id);
        EXPECT_EQ(written.sortOrder, c.expectedSortOrder);
        expectStamped(written);
        EXPECT_EQ(texts(s.visibleItems()), c.expectedList);
        EXPECT_EQ(s.listVersion(), version + (c.listChanges ? 1 : 0));
        // The group's cached page is dropped in every case, even where the shown order stays the
        // same.
        EXPECT_FALSE(s.groupPageCache().contains(group.id));
        // The entry moves as it was loaded.
        EXPECT_EQ(s.visibleItems().front().sortOrder,
                  c.listChanges ? target.sortOrder : items[0].sortOrder);
        // Stored order puts the target first in every case, whatever the list shows.
        EXPECT_EQ(storedOrder(group.id).front(), target.id);
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, BringToFrontOfAMissingOrUnreadableItemChangesNothing) {
    const auto items = seedWithSortOrders({0, 1});
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const auto version = s.listVersion();
    const auto revision = s.groupPageCacheRevision();
    SystemLog::Capture log;

    // A missing id only logs "item not found". The failing and refusing cases below each log one
    // SQLite error, for two in total.
    s.moveItemToFront(QStringLiteral("missing"));
    ASSERT_TRUE(waitForItemChanges(s));
    EXPECT_TRUE(
        log.lines().contains("ClipboardHistoryStore: moveItemToFront — item not found id=missing"));

    persistence->fail("moveItemToFront");
    s.moveItemToFront(items[1].id);
    ASSERT_TRUE(waitForItemChanges(s));
    persistence->heal("moveItemToFront");
    EXPECT_EQ(log.count("ClipboardHistoryStore: moveItemToFront failed — SQLite error"), 1);

    // The database itself refuses the write: nothing of it stays.
    refuseWritesOf(items[1].id);
    s.moveItemToFront(items[1].id);
    ASSERT_TRUE(waitForItemChanges(s));
    EXPECT_EQ(log.count("ClipboardHistoryStore: moveItemToFront failed — SQLite error"), 2);

    EXPECT_EQ(stored(items[1].id).sortOrder, 1);
    EXPECT_EQ(stored(items[1].id).dirty, 0);
    // No full-row update is used for a front move at any point.
    EXPECT_EQ(persistence->calls("updateItem"), 0);
    // Across all three failures the list version, the cache revision and the shown order stay
    // unchanged.
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_EQ(s.groupPageCacheRevision(), revision);
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"1", "2"}));
}

// --- No whole image for a column ------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, MovesAndRetitlingLeaveTheImageFileAsItIs) {
    const auto group = seedGroup("Work", 1);
    ClipboardItem image = textItem(QString());
    image.contentType = ContentType::image;
    image.textContent.reset();
    // 256 KiB of image data. Inserting it through real() stores it as a file in local_blobs, whose
    // path the blob store gives for userA and this id.
    image.imageData = QByteArray(256 * 1024, 'x');
    image.thumbnailData = QByteArray("thumbnail bytes");
    image.sourceFileName = QStringLiteral("photo.png");
    image.duplicateKey = QStringLiteral("image:photo");
    image.dirty = 0;
    image.lastModifiedAt = 1000;
    persistence->real().insertItem(image);
    const QString file =
        LocalBlobStore(dir.filePath("local_blobs")).url(userA, image.id).value_or(QString());
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        // The file's modification time is set back one hour, so a rewrite, or even a touch, would
        // show as a newer time.
        ASSERT_TRUE(handle.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                       QFileDevice::FileModificationTime));
    }
    // Captures the file's bytes and modification time, so the state before and after can be
    // compared.
    const auto fileState = [&] {
        QFile handle(file);
        EXPECT_TRUE(handle.open(QIODevice::ReadOnly));
        return std::pair(handle.readAll(), QFileInfo(file).lastModified());
    };
    const auto before = fileState();
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    // fetchItem is the full-row read that opens the whole image. None of the three changes below
    // may add to this count.
    const int fullReads = persistence->calls("fetchItem");

    // Each change follows a 1000 ms advance, so each expectStamped checks a fresh time.
    clock.advance(1000);
    s.moveItemToFront(image.id);
    ASSERT_TRUE(waitForItemChanges(s));
    // The only row in the group moves one below its earlier order, which gives -1.
    EXPECT_EQ(stored(image.id).sortOrder, -1);
    expectStamped(stored(image.id));

    clock.advance(1000);
    // The edit returns the current item with only its title changed.
    auto renaming = s.editItemText(image.id, [](const ClipboardItem& current) {
        ClipboardItem edited = current;
        edited.sourceFileName = QStringLiteral("新标题");
        return edited;
    });
    EXPECT_TRUE(awaitTask(std::move(renaming)));
    ASSERT_TRUE(waitForItemChanges(s));
    EXPECT_EQ(stored(image.id).sourceFileName, QStringLiteral("新标题"));
    expectStamped(stored(image.id));
    EXPECT_EQ(s.visibleItems().front().sourceFileName, QStringLiteral("新标题"));
    // The list entry carries the thumbnail but no image data, and the title edit does not load the
    // image into it.
    EXPECT_EQ(s.visibleItems().front().imageData, std::nullopt);
    EXPECT_EQ(s.visibleItems().front().thumbnailData, image.thumbnailData);

    clock.advance(1000);
    s.moveItem(image.id, group.id, QSizeF());
    clock.advance(350);
    ASSERT_TRUE(waitForItemChanges(s));
    EXPECT_EQ(stored(image.id).groupId, group.id);
    expectStamped(stored(image.id));

    // After the front move, the retitling and the group move, the file, the stored image, the
    // full-read count and the full-update count are all unchanged.
    EXPECT_EQ(fileState(), before) << "the image file is neither rewritten nor touched";
    EXPECT_EQ(stored(image.id).imageData, image.imageData);
    EXPECT_EQ(persistence->calls("fetchItem"), fullReads) << "no whole image is opened";
    EXPECT_EQ(persistence->calls("updateItem"), 0);
}

// --- editItemText ----------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, EditItemTextWritesTheEditOfTheStoredVersion) {
    const auto items = seedWithSortOrders({0, 1});
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const auto version = s.listVersion();
    const auto revision = s.groupPageCacheRevision();
    // Moves the clock past both the seeded time of 1000 and the load, so the stamp is clearly new.
    clock.advance(5000);
    // Changed elsewhere since the list was read: the edit sees the change.
    ClipboardItem changed = stored(items[1].id);
    changed.visibilityType = VisibilityType::semiPrivate;
    // Written through real() behind the store's back, so the loaded entry still has the old
    // visibility.
    persistence->real().updateItem(changed, userA);

    std::optional<ClipboardItem> given;
    // The edit function records what it is handed, to show it gets the row as stored now, not the
    // loaded entry.
    auto editing = s.editItemText(items[1].id, [&given](const ClipboardItem& current) {
        given = current;
        ClipboardItem edited = current;
        edited.textContent = QStringLiteral("new words");
        edited.sourceFileName = QStringLiteral("标题");
        return edited;
    });
    EXPECT_TRUE(awaitTask(std::move(editing)));
    ASSERT_TRUE(waitForItemChanges(s));

    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->visibilityType, VisibilityType::semiPrivate);
    const auto written = stored(items[1].id);
    EXPECT_EQ(written.textContent, QStringLiteral("new words"));
    EXPECT_EQ(written.sourceFileName, QStringLiteral("标题"));
    EXPECT_EQ(written.visibilityType, VisibilityType::semiPrivate);
    expectStamped(written);
    // The edited entry is replaced where it stood. Its time is the new stamp, and the version and
    // the revision each rise by one.
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"1", "new words"}));
    EXPECT_EQ(s.visibleItems()[1].lastModifiedAt, clock.nowMs());
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(s.groupPageCacheRevision(), revision + 1);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, EditItemTextOfAMissingOrFailingItem) {
    const auto items = seedWithSortOrders({0, 1, 2});
    // The deleted row is left out of the loaded list, so the list shows "1" and "2".
    persistence->real().softDeleteItem(items[2].id, userA);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const auto reworded = [](const ClipboardItem& current) {
        ClipboardItem edited = current;
        edited.textContent = QStringLiteral("changed");
        return edited;
    };
    struct Case {
        // arrange sets up the failure just before the call. found is the awaited result: true once
        // the row was read, even if writing it then failed.
        const char* name;
        QString id;
        std::function<void()> arrange;
        bool found;
        const char* logged;
    };
    const Case cases[] = {
        {"no such item", QStringLiteral("missing"), {}, false, nullptr},
        {"deleted", items[2].id, {}, false, nullptr},
        {"read fails", items[0].id, [&] { persistence->fail("fetchListItem"); }, false,
         "ClipboardHistoryStore: fetchItem failed — "},
        {"write fails", items[0].id, [&] { persistence->fail("updateItemText"); }, true,
         "ClipboardHistoryStore: updateItem failed — "},
        {"the database refuses", items[1].id, [&] { refuseWritesOf(items[1].id); }, true,
         "ClipboardHistoryStore: updateItem failed — "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trigger from the last case is never removed, and no later call needs the row it
        // refuses.
        if (c.arrange) c.arrange();
        const auto version = s.listVersion();
        SystemLog::Capture log;

        auto editing = s.editItemText(c.id, reworded);
        EXPECT_EQ(awaitTask(std::move(editing)), c.found);
        ASSERT_TRUE(waitForItemChanges(s));

        // Both switches are cleared after every case, whichever one it used, so the next case
        // starts without a failure.
        persistence->heal("fetchListItem");
        persistence->heal("updateItemText");
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        }
        // No case changes the list version or the shown texts.
        EXPECT_EQ(s.listVersion(), version);
        EXPECT_EQ(texts(s.visibleItems()), (QStringList{"1", "2"}));
    }
    // Neither of the two live rows was stamped, so no failed edit left a dirty mark.
    EXPECT_EQ(stored(items[0].id).dirty, 0);
    EXPECT_EQ(stored(items[1].id).dirty, 0);
}

// A text edit of a card that is not loaded reads the first page again on a
// worker, never on the GUI thread; the edit counts as in flight until that
// page is shown, and an account switch meanwhile drops the page.
TEST_F(ClipboardHistoryStoreItemChangesTest, EditOfAnUnloadedItemReloadsTheFirstPageOnAWorker) {
    const auto work = seedGroup("Work", 1);
    // An item of the Work group never appears in the temporary list, so editing it takes the
    // not-loaded path.
    const auto elsewhere = seedItems(1, work.id, userA, QStringLiteral("work"));
    seedItems(2);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    // Stored behind the store's back: the reload shows it.
    seedItems(1, temp(), userA, QStringLiteral("later"));
    const auto reworded = [](const ClipboardItem& current) {
        ClipboardItem edited = current;
        edited.sourceFileName = QStringLiteral("标题");
        return edited;
    };
    // fetchItems is the synchronous page read. Since its count stays the same, the reload must
    // have gone through the held worker reads.
    const auto syncReads = persistence->calls("fetchItems");
    const auto version = s.listVersion();
    // Holding worker reads keeps the reload pending, so the test can look at the state in between.
    persistence->holdAsyncReads();
    SystemLog::Capture log;

    auto editing = s.editItemText(elsewhere[0].id, reworded);
    // The edit's task reports success as soon as the row is written, while the reload is still
    // pending.
    EXPECT_TRUE(awaitTask(std::move(editing)));

    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("ClipboardHistoryStore: update hit DB but item not in visibleItems "
                       "(id=%1); reloading")
            .arg(elsewhere[0].id)));
    EXPECT_EQ(persistence->calls("fetchItems"), syncReads);
    // Until the reloaded page is shown, the edit counts as in flight and the list still shows the
    // old two cards.
    EXPECT_TRUE(s.isWritingItemChanges());
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"item 1", "item 0"}));
    persistence->releaseAsyncReads();
    ASSERT_TRUE(waitForItemChanges(s));
    // The reload brings in the row stored behind the store's back, which puts the counts at 3 and
    // raises the version once.
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"later 0", "item 1", "item 0"}));
    EXPECT_EQ(s.totalFilteredCount(), 3);
    EXPECT_EQ(s.currentGroupTotalCount(), 3);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_EQ(persistence->calls("fetchItems"), syncReads);
    EXPECT_EQ(stored(elsewhere[0].id).sourceFileName, QStringLiteral("标题"));

    // Signed in as someone else while the page is read: it never shows.
    persistence->holdAsyncReads();
    auto again = s.editItemText(elsewhere[0].id, reworded);
    EXPECT_TRUE(awaitTask(std::move(again)));
    ASSERT_TRUE(s.isWritingItemChanges());
    // The account switches while the reload is held. The page read for userA must not show once it
    // is released.
    s.updateUserId(userB);
    persistence->releaseAsyncReads();
    ASSERT_TRUE(waitForItemChanges(s));
    ASSERT_TRUE(waitForAsyncReads());
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.userId(), userB);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, ItemChangesAreWrittenInTheOrderTheyWereAsked) {
    const auto items = seedWithSortOrders({0, 1, 2});
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());

    // Each edit sees what the one before it wrote.
    QStringList seen;
    for (const char* words : {"a", "b", "c"}) {
        // Three edits are queued without awaiting. Each function records the text it is handed
        // before replacing it.
        auto editing = s.editItemText(items[2].id, [&seen, words](const ClipboardItem& current) {
            seen.append(current.textContent.value_or(QString()));
            ClipboardItem edited = current;
            edited.textContent = QString::fromLatin1(words);
            return edited;
        });
        // The task handles are dropped unawaited, so the edits still run without a caller waiting
        // on them.
        Q_UNUSED(editing);
    }
    // The front moves are queued behind the edits on the same writer.
    s.moveItemToFront(items[2].id);
    s.moveItemToFront(items[1].id);
    ASSERT_TRUE(waitForItemChanges(s));

    // Each edit read what the one before it wrote: "3", then "a", then "b".
    EXPECT_EQ(seen, (QStringList{"3", "a", "b"}));
    EXPECT_EQ(stored(items[2].id).textContent, QStringLiteral("c"));
    // The front moves run in order. items[2] goes below 0 to -1, and then items[1] goes below -1
    // to -2, so items[1] ends first.
    EXPECT_EQ(storedOrder(), (QStringList{items[1].id, items[2].id, items[0].id}));
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"2", "c", "1"}));
}

// --- deleteItem --------------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, DeleteRemovesTheCardTheCountsAndTheThumbnail) {
    const auto items = seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const ClipboardItem deleted = items[1];
    ASSERT_TRUE(cacheThumbnail(deleted.id));
    const auto generation = thumbnails.generation();
    const auto version = s.listVersion();
    const int reads = persistence->calls("fetchItem");

    // The delete completes within the call. Everything below is checked without waiting.
    s.deleteItem(deleted.id);

    // The shown card names the group: its row is not read back.
    EXPECT_EQ(persistence->calls("fetchItem"), reads);
    // It is a soft delete: the row is still readable and is marked as deleted.
    EXPECT_TRUE(stored(deleted.id).isDeleted);
    EXPECT_FALSE(ids(s.visibleItems()).contains(deleted.id));
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.currentGroupTotalCount(), 2);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_FALSE(s.groupPageCache().contains(temp()));
    // The deleted item's cached thumbnail is dropped, and the thumbnail generation rises once.
    EXPECT_EQ(thumbnails.cachedImage(deleted.id), std::nullopt);
    EXPECT_EQ(thumbnails.generation(), generation + 1);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, DeletingAnUnloadedItemLowersTheCountsNotBelowZero) {
    const auto group = seedGroup("Work", 1);
    const auto items = seedItems(3, group.id);
    auto& s = makeStore();
    s.switchGroup(group.id);
    // Nothing matches the search, so the list is empty and the filtered count is 0, while the
    // group still holds 3 rows.
    setFilterAndWait(s, ListFilter::search("nothing matches", userA));
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_EQ(s.totalFilteredCount(), 0);
    ASSERT_EQ(s.currentGroupTotalCount(), 3);
    // A cached page that holds the item to be deleted, so the test can show that the delete drops
    // it.
    s.cacheGroupPage(group.id, items, 3);
    const auto version = s.listVersion();

    s.deleteItem(items[0].id);

    // The filtered count stays at 0 instead of going negative, while the group total falls from 3
    // to 2.
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.currentGroupTotalCount(), 2);
    EXPECT_EQ(s.listVersion(), version + 1);
    // The group came from the stored row.
    EXPECT_FALSE(s.groupPageCache().contains(group.id));
}

TEST_F(ClipboardHistoryStoreItemChangesTest, FailedDeleteLeavesListCountsAndCachesAlone) {
    const auto items = seedItems(2);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_TRUE(cacheThumbnail(items[0].id));
    const auto version = s.listVersion();
    const auto revision = s.groupPageCacheRevision();
    // The soft delete fails, which must leave every piece of in-memory state as it was.
    persistence->fail("softDeleteItem");
    SystemLog::Capture log;

    s.deleteItem(items[0].id);

    EXPECT_EQ(log.count("ClipboardHistoryStore: deleteItem failed — SQLite error"), 1);
    EXPECT_EQ(s.visibleItems().size(), 2u);
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_EQ(s.groupPageCacheRevision(), revision);
    // The thumbnail stays cached, because the row was never deleted.
    EXPECT_TRUE(thumbnails.cachedImage(items[0].id).has_value());
}

// --- update and fetchItem ----------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, UpdateOfAnotherUserOrWithoutUserIsRejected) {
    struct Case {
        const char* name;
        QString storeUser;
        QString itemUser;
    };
    // A store user that differs from the item's user is rejected, and so is an empty store user,
    // even when the item's user is empty too.
    const Case cases[] = {
        {"item of another user", userA, userB},
        {"nobody signed in", QString(), userA},
        {"neither has a user", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore(c.storeUser);
        auto item = textItem("edited");
        item.userId = c.itemUser;
        const int writes = persistence->calls("updateItem");
        const auto version = s.listVersion();
        SystemLog::Capture log;

        s.update(item);

        // Exactly one log line, giving the item id, then the item's user, then the store's user.
        // No write is made and the version stays the same.
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("ClipboardHistoryStore: rejected cross-user update "
                                             "id=%1 item.userId=%2 store.userId=%3")
                                  .arg(item.id, c.itemUser, c.storeUser)});
        EXPECT_EQ(persistence->calls("updateItem"), writes);
        EXPECT_EQ(s.listVersion(), version);
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, UpdateReplacesTheLoadedEntryWithTheStampedItem) {
    const auto items = seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const auto version = s.listVersion();
    const auto fetches = persistence->calls("fetchItems");
    auto edited = items[1];
    edited.textContent = QStringLiteral("edited");
    edited.sourceFileName = QStringLiteral("title");

    // The update completes within the call. The checks that follow do not wait.
    s.update(edited);

    const auto written = stored(edited.id);
    EXPECT_EQ(written.textContent, std::optional<QString>("edited"));
    EXPECT_EQ(written.sourceFileName, std::optional<QString>("title"));
    EXPECT_EQ(written.createdAt, edited.createdAt);
    expectStamped(written);
    // The entry keeps its place in the middle and is replaced by the stamped item, not by the
    // caller's unstamped copy.
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"item 2", "edited", "item 0"}));
    expectStamped(s.visibleItems()[1]);
    EXPECT_EQ(s.listVersion(), version + 1);
    EXPECT_FALSE(s.groupPageCache().contains(temp()));
    // A loaded entry is replaced in memory, without reading the page again.
    EXPECT_EQ(persistence->calls("fetchItems"), fetches);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, UpdateOfAnUnloadedItemReloadsTheFirstPage) {
    const auto items = seedItems(2);
    auto& s = makeStore();
    ASSERT_TRUE(s.visibleItems().empty());
    auto edited = items[0];
    edited.textContent = QStringLiteral("edited");
    SystemLog::Capture log;

    // Nothing is loaded, so after writing, the store reloads the first page right away. That read
    // is synchronous, unlike the one after editItemText.
    s.update(edited);

    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("ClipboardHistoryStore: update hit DB but item not in visibleItems "
                       "(id=%1); reloading")
            .arg(edited.id)));
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"item 1", "edited"}));
    EXPECT_EQ(s.totalFilteredCount(), 2);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, FailedUpdateChangesNothing) {
    const auto items = seedItems(1);
    auto& s = makeStore();
    s.loadFirstPage();
    const auto version = s.listVersion();
    auto edited = items[0];
    edited.textContent = QStringLiteral("edited");
    // The failing full update must leave the list and its version as they were.
    persistence->fail("updateItem");
    SystemLog::Capture log;

    s.update(edited);

    EXPECT_EQ(log.count("ClipboardHistoryStore: updateItem failed — SQLite error"), 1);
    EXPECT_EQ(texts(s.visibleItems()), QStringList{"item 0"});
    EXPECT_EQ(s.listVersion(), version);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, FetchItemReadsTombstonesAndLogsFailures) {
    const auto items = seedItems(1);
    auto& s = makeStore();
    persistence->real().softDeleteItem(items[0].id, userA);
    // fetchItem returns soft-deleted rows as well, with isDeleted set.
    const auto read = s.fetchItem(items[0].id);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isDeleted);

    persistence->fail("fetchItem");
    SystemLog::Capture log;
    // A failed read returns nullopt and logs the SQLite error once.
    EXPECT_EQ(s.fetchItem(items[0].id), std::nullopt);
    EXPECT_EQ(log.count("ClipboardHistoryStore: fetchItem failed — SQLite error"), 1);
}

// --- clearTemporaryGroup
// ---------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, ClearingTheShownTemporaryGroupReloadsIt) {
    seedItems(3);
    auto& s = makeStore();
    s.loadFirstPage();
    SystemLog::Capture log;

    // Clearing deletes the shown group's rows and reloads it in the same call, so the list and
    // both counts are checked right away.
    s.clearTemporaryGroup();

    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.totalFilteredCount(), 0);
    EXPECT_EQ(s.currentGroupTotalCount(), 0);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 0);
    // Each line must appear in the log. The checks do not test their order.
    const QStringList expected{
        QStringLiteral("ClipboardHistoryStore: clearTemporaryGroup called, userId=%1, "
                       "currentGroupId=%2")
            .arg(userA, temp()),
        "ClipboardHistoryStore: clearTemporaryGroup deleted 3 items",
        "ClipboardHistoryStore: after invalidate, cache.keys = []",
        "ClipboardHistoryStore: after loadFirstPage, visibleItems.count=0",
        "ClipboardHistoryStore: after loadFirstPage, cache for systemTemporary = Optional(0)",
    };
    for (const auto& line : expected) {
        EXPECT_TRUE(log.lines().contains(line)) << line.toStdString();
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, ClearingWhileAnotherTabIsShownLeavesTheListAlone) {
    const auto group = seedGroup("Work", 1);
    seedItems(3);
    seedItems(2, group.id);
    auto& s = makeStore();
    // Work is shown, but the temporary group's page is cached, from the switch or the load before
    // it.
    s.switchGroup(group.id);
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_TRUE(s.groupPageCache().contains(temp()));
    const auto shown = ids(s.visibleItems());
    const auto version = s.listVersion();
    SystemLog::Capture log;

    s.clearTemporaryGroup();

    EXPECT_EQ(persistence->real().countItems(temp(), userA), 0);
    // The temporary group's cached page is dropped while the shown Work list, its counts and the
    // version stay the same. The log shows only Work left in the cache and the reload skipped.
    EXPECT_FALSE(s.groupPageCache().contains(temp()));
    EXPECT_EQ(ids(s.visibleItems()), shown);
    EXPECT_EQ(s.totalFilteredCount(), 2);
    EXPECT_EQ(s.currentGroupTotalCount(), 2);
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("ClipboardHistoryStore: after invalidate, cache.keys = [\"%1\"]")
            .arg(group.id)));
    EXPECT_TRUE(
        log.lines().contains("ClipboardHistoryStore: skipped reload, currentGroupId=" + group.id));
}

TEST_F(ClipboardHistoryStoreItemChangesTest, FailedClearingChangesNothing) {
    seedItems(2);
    auto& s = makeStore();
    s.loadFirstPage();
    const auto revision = s.groupPageCacheRevision();
    persistence->fail("softDeleteAllItemsInGroup");
    SystemLog::Capture log;

    s.clearTemporaryGroup();

    // The failed clear is logged, and the list and cache revision are untouched.
    EXPECT_EQ(log.count("ClipboardHistoryStore: clearTemporaryGroup failed — SQLite error"), 1);
    EXPECT_EQ(s.visibleItems().size(), 2u);
    EXPECT_EQ(s.groupPageCacheRevision(), revision);
}

// --- Reordering by drag
// ------------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, SwapMovesTheDraggedCardToThePointer) {
    struct Case {
        const char* name;
        // The dragged card is taken out and put in at the target's old index. "1" onto "3": [2, 3,
        // 4] with 1 put at index 2 gives [2, 3, 1, 4]. "4" onto "2": [1, 2, 3] with 4 put at index
        // 1 gives [1, 4, 2, 3].
        QString from;  // item texts; an unknown one finds nothing
        QString to;
        QStringList expected;
    };
    const Case cases[] = {
        {"first onto third", "1", "3", {"2", "3", "1", "4"}},
        {"fourth onto second", "4", "2", {"1", "4", "2", "3"}},
        {"onto itself", "2", "2", {"1", "2", "3", "4"}},
        {"unknown card", "1", "9", {"1", "2", "3", "4"}},
    };
    const auto items = seedWithSortOrders({0, 1, 2, 3});
    // Texts "1" to "4" map to the seeded ids, and anything else maps to an id that matches no
    // card.
    const auto idOf = [&](const QString& text) {
        const int n = text.toInt();
        return n >= 1 && n <= 4 ? items[size_t(n - 1)].id : QStringLiteral("unknown");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = makeStore();
        s.loadFirstPage();
        const auto version = s.listVersion();
        // Only a case that changes the order raises the list version.
        const bool moves = c.expected != QStringList{"1", "2", "3", "4"};

        s.swapVisibleItems(idOf(c.from), idOf(c.to));

        EXPECT_EQ(texts(s.visibleItems()), c.expected);
        EXPECT_EQ(s.listVersion(), version + (moves ? 1 : 0));
        // Swapping changes only the list in memory. Nothing is written until a commit.
        EXPECT_EQ(persistence->calls("updateItem"), 0);
        ASSERT_TRUE(waitForAsyncReads());
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, CommitWritesOnlyTheRowsWhoseOrderChanged) {
    const auto items = seedWithSortOrders({0, 1, 2, 3});
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    // After the swap, "2" goes from 1 to 0, "3" from 2 to 1 and "1" from 0 to 2, while "4" keeps
    // 3.
    s.swapVisibleItems(items[0].id, items[2].id);  // 2, 3, 1, 4
    const auto version = s.listVersion();
    clock.advance(5000);

    s.commitVisibleItemOrder();

    // Three rows are written: those whose position number differs from their order. Each is
    // stamped in both the list and the database.
    EXPECT_EQ(persistence->calls("updateItem"), 3);
    for (size_t i = 0; i < 3; ++i) {
        const auto& entry = s.visibleItems()[i];
        EXPECT_EQ(entry.sortOrder, qint64(i));
        expectStamped(entry);
        EXPECT_EQ(stored(entry.id).sortOrder, qint64(i));
        expectStamped(stored(entry.id));
    }
    const auto untouched = stored(items[3].id);
    // The unchanged row keeps its seeded time and stays not dirty.
    EXPECT_EQ(untouched.lastModifiedAt, 1000);
    EXPECT_EQ(untouched.dirty, 0);
    // The version stays the same because the shown order was already as the swap left it. The
    // cached page is dropped all the same.
    EXPECT_EQ(s.listVersion(), version);
    EXPECT_FALSE(s.groupPageCache().contains(temp()));

    s.loadFirstPage();
    EXPECT_EQ(texts(s.visibleItems()), (QStringList{"2", "3", "1", "4"}));
}

TEST_F(ClipboardHistoryStoreItemChangesTest, CommitKeepsTheLoadedCardsBeforeTheUnloadedOnes) {
    struct Case {
        const char* name;
        // Each case seeds 150 rows, of which the first page loads 100.
        std::function<qint64(int)> sortOrderOf;  // of the i-th item created
    };
    const Case cases[] = {
        // Every capture is stored with 0: unloaded items sort with the loaded ones.
        {"all captured", [](int) { return 0; }},
        {"already numbered in order", [](int i) { return i; }},
        {"each brought to the front", [](int i) { return -i; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = seedGroup(c.name, 1);
        std::vector<ClipboardItem> items;
        for (int i = 0; i < 150; ++i) {
            auto item = textItem(QStringLiteral("item %1").arg(i), group.id);
            item.sortOrder = c.sortOrderOf(i);
            items.push_back(item);
        }
        persistence->real().insertItems(items);
        auto& s = makeStore();
        s.switchGroup(group.id);
        ASSERT_TRUE(waitForAsyncReads());
        ASSERT_EQ(s.visibleItems().size(), 100u);
        const auto before = persistence->real().fetchItems(group.id, userA, 0, 200);
        // The 50 rows after the first page, as stored before the commit.
        const std::vector<ClipboardItem> unloaded(before.begin() + 100, before.end());
        const auto loaded = s.visibleItems();
        // Two drags within the loaded cards: the last onto the first, then the 11th onto the 61st.
        s.swapVisibleItems(loaded[99].id, loaded[0].id);
        s.swapVisibleItems(loaded[10].id, loaded[60].id);
        const auto dragged = ids(s.visibleItems());
        const int writes = persistence->calls("updateItem");

        s.commitVisibleItemOrder();

        // At most one write per loaded card. No unloaded row is written.
        EXPECT_LE(persistence->calls("updateItem") - writes, 100);
        const auto after = persistence->real().fetchItems(group.id, userA, 0, 200);
        ASSERT_EQ(after.size(), 150u);
        EXPECT_EQ(ids({after.begin(), after.begin() + 100}), dragged);
        // The unloaded rows follow in their earlier order, and their sort orders and modification
        // times are unchanged.
        EXPECT_EQ(ids({after.begin() + 100, after.end()}), ids(unloaded));
        for (size_t i = 0; i < unloaded.size(); ++i) {
            EXPECT_EQ(after[100 + i].sortOrder, unloaded[i].sortOrder);
            EXPECT_EQ(after[100 + i].lastModifiedAt, unloaded[i].lastModifiedAt);
        }
        s.loadFirstPage();
        // A fresh load shows the committed drag order.
        EXPECT_EQ(ids(s.visibleItems()), dragged);
        ASSERT_TRUE(waitForAsyncReads());
    }
}

// A card whose text and title were sealed under another key reads as
// unreadable; it is reordered and its visibility changed like any other card.
// The whole order is written, also the rows after it, and its sealed text and
// title stay as stored: they open unchanged once that key is back.
TEST_F(ClipboardHistoryStoreItemChangesTest,
       ACardWhoseTextDoesNotOpenIsReorderedAndItsVisibilityChanged) {
    const auto items = seedWithSortOrders({0, 1, 2, 3});
    // A key other than the store's own, so the store cannot open what it seals.
    const DataKey otherKey = DataKey::random();
    // Text and title are sealed with the other key and written directly into the columns, so the
    // store reads the card as unreadable.
    const QString sealedText =
        QString::fromLatin1(BlobCipher::seal("words sealed elsewhere", otherKey).toBase64());
    const QString sealedTitle =
        QString::fromLatin1(BlobCipher::seal("title sealed elsewhere", otherKey).toBase64());
    db::Connection connection(dir.filePath("corvantile.db"), false, 1000);
    const QString unreadable = items[2].id;
    connection.execute(QStringLiteral("UPDATE clipboard_items SET text_content = ?, "
                                      "source_file_name = ? WHERE id = ?"),
                       {sealedText, sealedTitle, unreadable});
    // Reads a column's raw stored text for the unreadable row, bypassing the store.
    const auto storedColumn = [&](const char* column) {
        return connection
            .queryOne(QStringLiteral("SELECT %1 FROM clipboard_items WHERE id = ?")
                          .arg(QString::fromLatin1(column)),
                      {unreadable})
            ->value(0)
            .toText();
    };
    // Opens a stored value with the other key. Anything that does not open becomes a marker
    // string, which fails the comparison.
    const auto openedWithOtherKey = [&](const QString& stored) {
        const auto opened =
            BlobCipher::tryOpen(QByteArray::fromBase64(stored.toLatin1()), otherKey);
        return opened ? QString::fromUtf8(*opened) : QStringLiteral("<does not open>");
    };
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_TRUE(s.visibleItems()[2].contentUnreadable);
    // 2, 3, 1, 4: "2" is written before the unreadable "3", "1" after it.
    s.swapVisibleItems(items[0].id, items[2].id);
    clock.advance(5000);
    SystemLog::Capture log;

    s.commitVisibleItemOrder();

    // The commit logs no failure for the unreadable card.
    EXPECT_EQ(log.count("commitVisibleItemOrder failed"), 0);
    EXPECT_EQ(storedOrder(), (QStringList{items[1].id, items[2].id, items[0].id, items[3].id}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.visibleItems()[i].sortOrder, qint64(i));
    // The unreadable row is stamped as reordered, like the others.
    expectStamped(stored(unreadable));

    ClipboardItem changed = s.visibleItems()[1];
    ASSERT_EQ(changed.id, unreadable);
    changed.visibilityType = VisibilityType::private_;
    // Only the visibility is changed. The sealed text and title must not be overwritten by what
    // the list entry holds in their place.
    s.update(changed);

    EXPECT_EQ(log.count("updateItem failed"), 0);
    const ClipboardItem read = stored(unreadable);
    EXPECT_EQ(read.visibilityType, VisibilityType::private_);
    EXPECT_TRUE(read.contentUnreadable);
    EXPECT_EQ(s.visibleItems()[1].visibilityType, VisibilityType::private_);
    // The stored columns keep exactly the sealed values, and both still open with the other key.
    EXPECT_EQ(storedColumn("text_content"), sealedText);
    EXPECT_EQ(storedColumn("source_file_name"), sealedTitle);
    EXPECT_EQ(openedWithOtherKey(storedColumn("text_content")),
              QStringLiteral("words sealed elsewhere"));
    EXPECT_EQ(openedWithOtherKey(storedColumn("source_file_name")),
              QStringLiteral("title sealed elsewhere"));
}

TEST_F(ClipboardHistoryStoreItemChangesTest, CommitStopsAtTheFirstFailedWrite) {
    const auto items = seedWithSortOrders({0, 1, 2, 3});
    auto& s = makeStore();
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    // The planned writes: items[1] to 0, items[2] to 1 and items[0] to 2, in list order.
    s.swapVisibleItems(items[0].id, items[2].id);  // 2, 3, 1, 4: the first three move
    // The second planned write is refused inside SQLite.
    refuseWritesOf(items[2].id);
    const auto revision = s.groupPageCacheRevision();
    SystemLog::Capture log;

    s.commitVisibleItemOrder();

    EXPECT_EQ(log.count("ClipboardHistoryStore: commitVisibleItemOrder failed — "), 1);
    // Two calls: the first succeeds and the second is refused. The commit stops there, so items[0]
    // is never written.
    EXPECT_EQ(persistence->calls("updateItem"), 2);
    // The first write stays in place, and the list entry matches it.
    EXPECT_EQ(stored(items[1].id).sortOrder, 0);
    EXPECT_EQ(s.visibleItems()[0].sortOrder, 0);
    EXPECT_EQ(stored(items[2].id).sortOrder, 2);
    // items[0] keeps its old order in the database and in the list.
    EXPECT_EQ(stored(items[0].id).sortOrder, 0);
    EXPECT_EQ(s.visibleItems()[2].sortOrder, 0);
    // After the failure the cached page and its revision are kept.
    EXPECT_TRUE(s.groupPageCache().contains(temp()));
    EXPECT_EQ(s.groupPageCacheRevision(), revision);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, CommitWritesNothingWhenTheGroupCannotBeRead) {
    const auto items = seedWithSortOrders({0, 1});
    auto& s = makeStore();
    s.loadFirstPage();
    s.swapVisibleItems(items[1].id, items[0].id);
    // The commit reads the group's rows first. When that read fails, no row is written.
    persistence->fail("fetchItems");
    SystemLog::Capture log;

    s.commitVisibleItemOrder();

    EXPECT_EQ(log.count("ClipboardHistoryStore: commitVisibleItemOrder failed — SQLite error"), 1);
    EXPECT_EQ(persistence->calls("updateItem"), 0);
}

// --- Limits of the temporary group ---------------------------------------------------------------

TEST_F(ClipboardHistoryStoreItemChangesTest, LimitTrimsTheGroupButLeavesListAndCounts) {
    seedItems(5);
    auto& s = makeStore();
    s.loadFirstPage();
    const auto version = s.listVersion();
    // The limit of two rows applies only when it is enforced below.
    s.setMaximumHistoryCount(2);

    s.enforceTemporaryLimit();

    // Three of the five rows are removed, while the list, the filtered count and the version stay
    // as loaded.
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 2);
    EXPECT_EQ(s.visibleItems().size(), 5u);
    EXPECT_EQ(s.totalFilteredCount(), 5);
    EXPECT_EQ(s.listVersion(), version);

    persistence->fail("enforceLimit");
    SystemLog::Capture log;
    // A failed limit is logged once.
    s.enforceTemporaryLimit();
    EXPECT_EQ(log.count("ClipboardHistoryStore: enforceTemporaryLimit failed — SQLite error"), 1);
}

TEST_F(ClipboardHistoryStoreItemChangesTest, RetentionRemovesOnlyItemsOlderThanTheLevel) {
    struct Case {
        const char* name;
        TemporaryRetentionLevel level;
        qint64 expectedLeft;
        int expectedCleanUps;
    };
    const Case cases[] = {
        {"forever", TemporaryRetentionLevel::forever_(), 3, 0},
        {"one week", TemporaryRetentionLevel::week(1), 3, 1},
        {"one day", TemporaryRetentionLevel::day(1), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A user of its own per case: two items two days old, one new.
        const QString user = QStringLiteral("user-") + c.name;
        persistence->real().ensureSystemTemporaryGroup(user);
        seedItems(2, temp(), user);
        clock.advance(2 * dayMs);
        seedItems(1, temp(), user);
        auto& s = makeStore(user);
        s.loadFirstPage();
        const int cleanUps = persistence->calls("deleteItemsOlderThan");

        s.enforceTemporaryRetention(c.level);

        EXPECT_EQ(persistence->real().countItems(temp(), user), c.expectedLeft);
        EXPECT_EQ(persistence->calls("deleteItemsOlderThan") - cleanUps, c.expectedCleanUps);
        // Retention changes only the database. The list and the filtered count still show three.
        EXPECT_EQ(s.visibleItems().size(), 3u);
        EXPECT_EQ(s.totalFilteredCount(), 3);
    }
}

TEST_F(ClipboardHistoryStoreItemChangesTest, FailedRetentionIsLogged) {
    auto& s = makeStore();
    persistence->fail("deleteItemsOlderThan");
    SystemLog::Capture log;
    // A failed retention is logged once.
    s.enforceTemporaryRetention(TemporaryRetentionLevel::day(1));
    EXPECT_EQ(log.count("ClipboardHistoryStore: enforceTemporaryRetention failed — SQLite error"),
              1);
}

// The clean-up the panel opening asks for: both limits written away from the
// main thread, in order, then the list and counts brought in line.
TEST_F(ClipboardHistoryStoreItemChangesTest, TheBackgroundCleanUpAppliesBothLimitsThenRecounts) {
    struct Case {
        const char* name;
        TemporaryRetentionLevel level;
        qint64 maximumCount;
        const char* failing;  // the operation that fails, if any
        // left is the expected list, newest first. It also gives the counts and the number of
        // stored rows.
        QStringList left;
        const char* logged;
    };
    const Case cases[] = {
        {"a day, four at most",
         TemporaryRetentionLevel::day(1),
         4,
         nullptr,
         {"fresh 2", "fresh 1", "fresh 0"},
         nullptr},
        {"forever: the count alone",
         TemporaryRetentionLevel::forever_(),
         4,
         nullptr,
         {"fresh 2", "fresh 1", "fresh 0", "old 1"},
         nullptr},
        {"the age limit fails, the count still applies",
         TemporaryRetentionLevel::day(1),
         4,
         "deleteItemsOlderThan",
         {"fresh 2", "fresh 1", "fresh 0", "old 1"},
         "ClipboardHistoryStore: enforceTemporaryRetention failed — SQLite error"},
        {"the count fails, the age limit still applies",
         TemporaryRetentionLevel::day(1),
         2,
         "enforceLimit",
         {"fresh 2", "fresh 1", "fresh 0"},
         "ClipboardHistoryStore: enforceTemporaryLimit failed — SQLite error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A user of its own per case: two items two days old, three new.
        const QString user = QStringLiteral("user-") + c.name;
        persistence->real().ensureSystemTemporaryGroup(user);
        seedItems(2, temp(), user, "old");
        clock.advance(2 * dayMs);
        seedItems(3, temp(), user, "fresh");
        auto& s = makeStore(user);
        s.setMaximumHistoryCount(c.maximumCount);
        s.loadFirstPage();
        ASSERT_EQ(s.visibleItems().size(), 5u);
        if (c.failing) persistence->fail(c.failing);
        SystemLog::Capture log;

        // The task handle stays in scope until the case ends.
        auto cleaning = s.enforceTemporaryLimitsInBackground(c.level);
        // Waits until the worker is done, then drains events so the list and counts update posted
        // back is applied.
        ASSERT_TRUE(waitFor([&] { return !s.isEnforcingTemporaryLimits(); }));
        drainEvents();
        if (c.failing) persistence->heal(c.failing);

        EXPECT_EQ(texts(s.visibleItems()), c.left);
        // Both counts match the rows left, so they come from a recount, not from the loaded five.
        EXPECT_EQ(s.totalFilteredCount(), c.left.size());
        EXPECT_EQ(s.currentGroupTotalCount(), c.left.size());
        EXPECT_EQ(persistence->real().countItems(temp(), user), c.left.size());
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        }
    }
}

}  // namespace
}  // namespace corvantile::test

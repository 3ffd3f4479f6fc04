/*
 * Drives ItemSyncCoordinator's pulls against the fake server with a real store, then checks the
 * stored rows, the per-resource sync cursor and the syncDidApplyRemoteChanges notification. A pull
 * pages with since and limit. Each page is stored with its cursor before the next is taken, and
 * the notification is posted once, only when the whole pull ends well. The page size starts at
 * 500, halves when an answer is too large for the client, and doubles back after each page taken.
 * Server resets, token refresh, group pulls and hostile ids are covered too.
 */
#include "Account/Network/APITransportError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/LocalizedErrorDescription.h"
#include "Account/Sync/SyncCoordinatorSupport.h"
#include "Account/Sync/SyncError.h"
#include "Platform/NotificationNames.h"

#include "Account/Sync/ItemSyncTestFixture.h"
#include "Stores/PersistenceTestFixture.h"

#include <QFileInfo>

namespace corvantile::item_sync_pull_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

class ItemSyncPullTest : public test::ItemSyncTest {
protected:
    // A missing since item parses as 0.
    qint64 sinceOf(const FakeServer::RecordedRequest& request) const {
        return request.query.queryItemValue("since").toLongLong();
    }
    // Empty when no cursor row exists for the resource, so a test can tell a cursor never written
    // from one written as 0.
    std::optional<qint64> cursor(const QString& resource = QStringLiteral("items")) {
        const auto record = store.fetchSyncCursor(userId, resource);
        if (!record) return std::nullopt;
        return record->lastCursor;
    }
    void setCursor(qint64 value) { store.updateSyncCursor({userId, "items", 1, value}); }
};

// The local row is made clean first, so its staying clean shows an empty answer marks nothing for
// upload. The cursor is still written as 0, and the backfill flag stays unset.
TEST_F(ItemSyncPullTest, AFirstPullAsksFromZeroAndAnEmptyAnswerChangesNothing) {
    store.insertItem(textItem("local", "text"));
    store.clearDirty({"local"}, userId, {}, {});
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    run(coordinator.executePull(userId));
    const auto requests = server.requests("sync/pull");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query.toString(), QStringLiteral("resource=items&since=0&limit=500"));
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(row("local").dirty, 0);
    EXPECT_FALSE(store.checkItemsBackfillDone(userId));
}

// The first page answers cursor 5 with more to come, so the second request asks since=5. Its
// cursor 9, with no more to come, ends the pull.
TEST_F(ItemSyncPullTest, PagesAreStoredWithTheirCursorsAndAnnouncedOnce) {
    server.enqueue("sync/pull", page({itemRecord("r1", "one", 5)}, 5, true));
    server.enqueue("sync/pull", page({itemRecord("r2", "two", 9)}, 9, false));
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    run(coordinator.executePull(userId));
    const auto requests = server.requests("sync/pull");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(sinceOf(requests[0]), 0);
    EXPECT_EQ(sinceOf(requests[1]), 5);
    EXPECT_EQ(row("r1").textContent, QStringLiteral("one"));
    EXPECT_EQ(row("r2").remoteVersion, 9);
    EXPECT_EQ(row("r2").dirty, 0);
    EXPECT_EQ(cursor(), 9);
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.received()[0].userInfo.value("resource").toString(), "items");
    EXPECT_EQ(applied.received()[0].userInfo.value("userId").toString(), userId);

    // Records first, then an empty page: still one notification.
    server.enqueue("sync/pull", page({itemRecord("r3", "three", 11)}, 11, true));
    // A pull whose earlier page had records and whose last page is empty posts one notification,
    // taking the total from 1 to 2.
    server.enqueue("sync/pull", page({}, 12, false));
    run(coordinator.executePull(userId));
    EXPECT_EQ(applied.count(), 2);
    EXPECT_EQ(cursor(), 12);
}

// In each case the first page (cursor 5, more to come) succeeds and only the second fails. This
// shows a page and its cursor are stored together before the next request, and the notification
// waits for the whole pull.
TEST_F(ItemSyncPullTest, AFailedSecondPageKeepsTheFirstAndAnnouncesNothing) {
    const struct {
        const char* name;
        Answer answer;
    } failures[] = {
        {"500 with html", Answer::raw(500, "<html>down</html>", "text/html")},
        {"malformed json", Answer::malformedJson()},
        {"a bad record", page({QJsonObject{{"item_id", "x"}}}, 9, false)},
        {"time-out", Answer::neverAnswer()},
        {"dropped connection", Answer::cutMidAnswer()},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Cursor and answers are reset for each case, so no case sees the previous one's queue or
        // cursor.
        setCursor(0);
        server.clearAnswers();
        server.enqueue("sync/pull", page({itemRecord("r1", c.name, 5)}, 5, true));
        server.setAnswer("sync/pull", c.answer);
        // The queued answer goes first, the fixed one to every later request.
        test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
        EXPECT_ANY_THROW(run(coordinator.executePull(userId)));
        EXPECT_EQ(row("r1").textContent, QString::fromUtf8(c.name));
        EXPECT_EQ(cursor(), 5);
        EXPECT_EQ(applied.count(), 0);
    }
}

// The next page is asked for while the previous one is being stored: a stop
// that comes while that request is out still leaves the stored page whole.
TEST_F(ItemSyncPullTest, AStopDuringTheNextPageKeepsTheStoredOneAndAnnouncesNothing) {
    setCursor(0);
    server.enqueue("sync/pull", page({itemRecord("r1", "one", 5)}, 5, true));
    server.setAnswer("sync/pull", Answer::neverAnswer());
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    std::stop_source stop;
    // The stop token is passed in, and waiting for the second request makes the stop land while
    // the page since=5 is out.
    QCoro::Task<> pull = coordinator.executePull(userId, stop.get_token());
    ASSERT_TRUE(server.waitForRequests("sync/pull", 2));
    stop.request_stop();
    // A stop surfaces as CancellationError and leaves page one and cursor 5 in place.
    EXPECT_THROW(run(std::move(pull)), CancellationError);
    EXPECT_EQ(sinceOf(server.requests("sync/pull")[1]), 5);
    EXPECT_EQ(row("r1").textContent, QStringLiteral("one"));
    EXPECT_EQ(cursor(), 5);
    EXPECT_EQ(applied.count(), 0);
}

// The server answers cursor 3, the same as since, while saying more is to come, so asking again
// would repeat forever. The pull stops after one request with a SyncError. The page's row is still
// stored, but nothing is announced.
TEST_F(ItemSyncPullTest, AStuckCursorWritesItThenEndsThePullWithAnError) {
    setCursor(3);
    server.enqueue("sync/pull", page({itemRecord("r1", "one", 5)}, 3, true));
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    EXPECT_THROW(run(coordinator.executePull(userId)), SyncError);
    EXPECT_EQ(server.requests("sync/pull").size(), 1);
    EXPECT_EQ(cursor(), 3);
    EXPECT_TRUE(store.fetchItem("r1", userId).has_value());
    EXPECT_EQ(applied.count(), 0);
}

// 400 texts of 100 KB are more than the client takes in one answer (32 MiB)
// when a server pages by count alone: the page is asked again for half as
// many rows, and the next page for the first count again.
TEST_F(ItemSyncPullTest, APageTooLargeForTheClientIsAskedAgainForFewerRows) {
    // A byte bound of 2^40 makes the fake server page by count alone. Each row is 102,400 bytes,
    // so 400 rows come to about 41 MB, over the client's 32 MiB (33,554,432 bytes). 250 rows are
    // about 25.6 MB and fit, and the remaining 150 come at limit 500 again.
    server.contract().options().maxPullPageBytes = qint64(1) << 40;
    const QString text(100 * 1024, u'a');
    for (int i = 0; i < 400; ++i)
        server.contract().store().putRow(
            userId, "items", itemRecord(QStringLiteral("r%1").arg(i, 3, 10, QChar('0')), text, 0));
    run(coordinator.executePull(userId));

    QStringList limits;
    for (const auto& request : server.requests("sync/pull"))
        limits << request.query.queryItemValue("limit");
    EXPECT_EQ(limits, (QStringList{"500", "250", "500"}));
    EXPECT_EQ(log.count("ItemSyncCoordinator pull smaller-page resource=items limit=250"), 1);
    EXPECT_EQ(row("r000").textContent, text);
    EXPECT_EQ(row("r399").textContent, text);
    EXPECT_EQ(cursor(), 400);
}

// The local server bounds a page by its bytes as well: the same rows come
// in pages the client takes as they are.
TEST_F(ItemSyncPullTest, TheLocalServerSendsLargeRowsInPagesTheClientTakes) {
    const QString text(100 * 1024, u'b');
    for (int i = 0; i < 400; ++i)
        server.contract().store().putRow(
            userId, "items", itemRecord(QStringLiteral("r%1").arg(i, 3, 10, QChar('0')), text, 0));
    run(coordinator.executePull(userId));
    const auto requests = server.requests("sync/pull");
    EXPECT_GT(requests.size(), 1);
    for (const auto& request : requests)
        EXPECT_EQ(request.query.queryItemValue("limit"), QStringLiteral("500"));
    // No smaller-page line means no request was halved.
    EXPECT_FALSE(log.contains("smaller-page"));
    EXPECT_EQ(row("r399").textContent, text);
    EXPECT_EQ(cursor(), 400);
}

// A row may be as large as the largest this program pushes (a text of 64
// MiB): halving down to a page of that one row takes it in, and the rows
// after it follow.
TEST_F(ItemSyncPullTest, AOneRowPageOfAVeryLargeTextIsPulledWithTheRowsAfterIt) {
    // A 40 MiB text is over the 32 MiB limit of an ordinary page, yet it is taken: halving stops
    // at limit 1, and a one-row page accepts it.
    const QString large(40 * 1024 * 1024, u'L');
    server.contract().store().putRow(userId, "items", itemRecord("before", "before", 0));
    server.contract().store().putRow(userId, "items", itemRecord("large", large, 0));
    for (const char* id : {"after-1", "after-2", "after-3"})
        server.contract().store().putRow(userId, "items", itemRecord(id, id, 0));
    run(coordinator.executePull(userId), 120000);

    EXPECT_EQ(row("large").textContent, large);
    EXPECT_EQ(row("before").textContent, QStringLiteral("before"));
    for (const char* id : {"after-1", "after-2", "after-3"})
        EXPECT_EQ(row(id).textContent, QString::fromLatin1(id));
    EXPECT_EQ(cursor(), 5);
    // Halving uses integer division (125 to 62, 7 to 3). After the one-row page the limit doubles
    // to 2 and then 4, and the page of 4 takes the last three rows. Cursor 5 matches the five
    // rows.
    QStringList limits;
    for (const auto& request : server.requests("sync/pull"))
        limits << request.query.queryItemValue("limit");
    // "before"; the large row, asked for in ever smaller pages down to its
    // own; then the rest of the pull in pages that grow again.
    EXPECT_EQ(limits,
              (QStringList{"500", "500", "250", "125", "62", "31", "15", "7", "3", "1", "2", "4"}));
    EXPECT_FALSE(log.contains("row-too-large"));
}

// After a page as small as one row, each page taken doubles the count again,
// up to the first: one very large row does not leave the rest of the pull on
// pages of a few rows.
TEST_F(ItemSyncPullTest, ThePageGrowsBackAfterEachPageTakenUpToItsFirstSize) {
    // Each of the 8 queued oversize answers is used up by one request, at limits 500 down to 3, so
    // the page of 1 is the first real answer.
    for (int i = 0; i < 600; ++i)
        server.contract().store().putRow(
            userId, "items", itemRecord(QStringLiteral("r%1").arg(i, 3, 10, QChar('0')), "x", 0));
    // Too large for every count above one.
    for (int i = 0; i < 8; ++i)
        server.enqueue("sync/pull", Answer::announcing(APIClient::syncAnswerLimitBytes + 1));
    run(coordinator.executePull(userId));

    QStringList limits;
    for (const auto& request : server.requests("sync/pull"))
        limits << request.query.queryItemValue("limit");
    // After the page of 1, pages of 2 through 256 take 1+2+…+256 = 511 rows in all. The next
    // doubling, to 512, is capped at the first size of 500, and that page takes the last 89 rows.
    EXPECT_EQ(limits, (QStringList{"500", "250", "125", "62", "31", "15", "7", "3", "1", "2", "4",
                                   "8", "16", "32", "64", "128", "256", "500"}));
    EXPECT_EQ(row("r000").textContent, QStringLiteral("x"));
    EXPECT_EQ(row("r599").textContent, QStringLiteral("x"));
    EXPECT_EQ(cursor(), 600);
}

// Only a row larger than any this program makes ends the pull: with a clear
// failure, a log line, and no cursor.
TEST_F(ItemSyncPullTest, ARowLargerThanAnyThisProgramMakesEndsThePull) {
    // Every answer announces one byte more than even a one-row page may hold, so halving reaches 1
    // and that page fails too. The error is decode-200, marked answerTooLarge, with its own
    // localized message.
    server.setAnswer("sync/pull", Answer::announcing(largestRowAnswerBytes + 1));
    try {
        run(coordinator.executePull(userId));
        FAIL() << "no error";
    } catch (const APITransportError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("decode-200"));
        EXPECT_TRUE(error.answerTooLarge());
        EXPECT_EQ(LocalizedErrorDescription::of(error),
                  QStringLiteral("服务器返回的数据过大，超出本机能接收的上限"));
    }
    QStringList limits;
    for (const auto& request : server.requests("sync/pull"))
        limits << request.query.queryItemValue("limit");
    EXPECT_EQ(limits, (QStringList{"500", "250", "125", "62", "31", "15", "7", "3", "1"}));
    EXPECT_EQ(log.count("ItemSyncCoordinator pull row-too-large resource=items since=0"), 1);
    // No page was taken, so no cursor was ever written.
    EXPECT_FALSE(cursor().has_value());
}

// A cursor that falls to 0 from a non-zero value reads as a server that lost its data, and all
// three local items are marked dirty once. An unchanged cursor, or a first pull from 0, marks
// nothing. The fourth step repeats the reset but marks nothing, because the backfill flag set in
// the third step stays.
TEST_F(ItemSyncPullTest, AServerThatLostTheItemsGetsThemAgainOnce) {
    for (const char* id : {"a", "b", "c"}) store.insertItem(textItem(id, id));
    store.clearDirty({"a", "b", "c"}, userId, {}, {});
    const struct {
        qint64 startCursor;
        Answer answer;
        qint64 dirtyAfter;
        qint64 cursorAfter;
        int logLines;
    } steps[] = {
        {57, page({}, 57, false), 0, 57, 0},  // cursor unchanged: nothing lost
        {0, page({}, 0, false), 0, 0, 0},     // a first pull: nothing to compare
        {57, page({}, 0, false), 3, 0, 1},    // the server forgot everything
        {57, page({}, 0, false), 0, 0, 1},    // only once per user
    };
    for (const auto& step : steps) {
        setCursor(step.startCursor);
        server.enqueue("sync/pull", step.answer);
        run(coordinator.executePull(userId));
        EXPECT_EQ(qint64(store.fetchDirtyItems(userId, 100).size()), step.dirtyAfter);
        EXPECT_EQ(cursor(), step.cursorAfter);
        EXPECT_EQ(log.count("ItemSyncCoordinator pull empty-dataset marked=3"), step.logLines);
        store.clearDirty({"a", "b", "c"}, userId, {}, {});
    }
    EXPECT_TRUE(store.checkItemsBackfillDone(userId));
}

// The server refuses the expired token, so the refresher is called once and the same pull is sent
// again, storing the row and cursor 1.
TEST_F(ItemSyncPullTest, AnExpiredTokenIsRefreshedAndThePullResent) {
    server.contract().store().putRow(userId, "items", itemRecord("r1", "one", 0));
    server.contract().expireAccessTokens(userId);
    run(coordinator.executePull(userId));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(row("r1").textContent, QStringLiteral("one"));
    EXPECT_EQ(cursor(), 1);
}

// The checks show how fields map: color_hex becomes color, version becomes remoteVersion,
// last_modified_at becomes createdAt, and the group arrives clean. A group pull keeps its own
// cursor under resource groups and posts its own notification.
TEST_F(ItemSyncPullTest, GroupsArriveAsCleanLocalGroups) {
    const QJsonArray groups{QJsonObject{{"group_id", "work"},
                                        {"name", "工作"},
                                        {"color_hex", "#FF3B30"},
                                        {"sort_order", 2},
                                        {"is_system", false},
                                        {"last_modified_at", 700},
                                        {"is_deleted", false},
                                        {"version", 4}},
                            QJsonObject{{"group_id", "gone"},
                                        {"name", "旧"},
                                        {"sort_order", 3},
                                        {"is_system", false},
                                        {"last_modified_at", 800},
                                        {"is_deleted", true},
                                        {"deleted_at", 800},
                                        {"version", 5}}};
    server.enqueue("sync/pull", page(groups, 5, false, "groups"));
    test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
    run(coordinator.executeGroupPull(userId));
    EXPECT_EQ(server.requests("sync/pull")[0].query.toString(),
              QStringLiteral("resource=groups&since=0&limit=500"));
    std::optional<ClipboardGroup> work;
    for (const ClipboardGroup& g : store.fetchAllGroups(userId))
        if (g.id == "work") work = g;
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(work->createdAt, 700);
    EXPECT_EQ(work->color, QStringLiteral("#FF3B30"));
    EXPECT_EQ(work->remoteVersion, 4);
    EXPECT_EQ(work->dirty, 0);
    EXPECT_EQ(cursor("groups"), 5);
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.received()[0].userInfo.value("resource").toString(), "groups");
    // The deleted record is checked through the conversion directly: is_deleted true becomes 1,
    // and deleted_at is kept.
    const ClipboardGroup gone =
        ItemSyncCoordinator::localGroup(GroupRecordDTO::fromJson(groups[1]), userId);
    EXPECT_EQ(gone.isDeleted, 1);
    EXPECT_EQ(gone.deletedAt, 800);
    EXPECT_TRUE(store.fetchDirtyGroups(userId, 100).empty());

    // A group pull whose server asks for more without moving on ends too.
    server.enqueue("sync/pull", page({}, 5, true, "groups"));
    // A group page that answers cursor 5 again with more to come is the same stuck cursor as for
    // items.
    EXPECT_THROW(run(coordinator.executeGroupPull(userId)), SyncError);
}

// Ids with path separators, parent references or 129 characters arrive as deleted image records
// with blob metadata, first through a pull and then as a conflict's server copy on a push. Either
// call may throw. The checks are that nothing outside the data folder and blob root changes, that
// no x appears beside the test folder, and that no blob route is requested.
TEST_F(ItemSyncPullTest, HostileIdsNeverReachAFileOutsideTheDataFolder) {
    const QString outside = QFileInfo(env.dir.path()).absolutePath();
    const QStringList hostile{"../x", "a/b", "..", QString(129, u'a'), "../../escape"};
    QJsonArray records;
    for (const QString& id : hostile) {
        QJsonObject record = itemRecord(id, "hostile", 3);
        record.insert("content_type", "image");
        record.insert("is_deleted", true);
        record.insert("image_blob_meta",
                      QJsonObject{{"size", 10}, {"sha256", QString(64, u'a')}, {"etag", "e"}});
        records.append(record);
    }
    const QStringList before = listTree(env.dir.path());
    const bool outsideX = QFileInfo::exists(outside + "/x");
    server.enqueue("sync/pull", page(records, 5, false));
    try {
        run(coordinator.executePull(userId));
    } catch (const std::exception&) {
        // Refusing the page is as good as storing it harmlessly.
    }
    // A conflict's server copy with such an id.
    store.insertItem(textItem("mine", "text"));
    server.enqueue(
        "sync/push",
        FakeServer::Answer::envelope(
            0, "ok",
            QJsonObject{{"acks", QJsonArray{QJsonObject{{"client_op_id", "o"},
                                                        {"pk", "mine"},
                                                        {"status", "conflict"},
                                                        {"version", 2},
                                                        {"server_item", records[0]}}}}}));
    try {
        run(coordinator.executePush(userId, "DEVICE-1"));
    } catch (const std::exception&) {
    }
    QStringList after = listTree(env.dir.path());
    // Only the database's own files and the data folder's inside may change.
    const auto outsideData = [&](const QStringList& entries) {
        QStringList kept;
        for (const QString& entry : entries)
            if (!entry.startsWith(env.dataFolder) && !entry.startsWith(env.blobsRoot))
                kept.append(entry);
        return kept;
    };
    EXPECT_EQ(outsideData(after), outsideData(before));
    EXPECT_EQ(QFileInfo::exists(outside + "/x"), outsideX);
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.route.startsWith("sync/blob/")) << request.route.toStdString();
}

}  // namespace
}  // namespace corvantile::item_sync_pull_test

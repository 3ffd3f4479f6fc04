#include "Account/Network/APITransportError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/ServerRefusal.h"
#include "Account/Sync/SyncError.h"
#include "Models/Sync/SyncWireFormat.h"
#include "Platform/NotificationNames.h"

#include "Account/Sync/ItemSyncTestFixture.h"
#include "Services/History/ClipboardHistoryStoreGroupBuilding.h"
#include "Stores/PersistenceTestFixture.h"
#include "support/QtPrinting.h"

#include <QJsonDocument>

namespace corvantile::item_sync_push_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;
using Pushed = ItemSyncCoordinator::PushOutcome;

QList<QJsonArray> sentChanges(const QList<FakeServer::RecordedRequest>& requests) {
    QList<QJsonArray> sent;
    for (const auto& request : requests)
        sent.append(QJsonDocument::fromJson(request.body).object().value("changes").toArray());
    return sent;
}

Answer acks(const QJsonArray& list) {
    return Answer::envelope(0, "ok", QJsonObject{{"acks", list}});
}

class ItemSyncPushTest : public test::ItemSyncTest {};

// ---------------------------------------------------------------- chunks and changes

TEST(ItemSyncChunks, ChunksKeepOrderAndStayWithinCountAndWeight) {
    const auto items = [](int count, int textBytes, const char* prefix) {
        std::vector<ClipboardItem> list;
        for (int i = 0; i < count; ++i) {
            ClipboardItem item;
            item.id = QStringLiteral("%1-%2").arg(prefix).arg(i);
            item.textContent = QString(textBytes, u'x');
            list.push_back(item);
        }
        return list;
    };
    const auto sizes = [](const std::vector<std::vector<ClipboardItem>>& chunks) {
        std::vector<std::size_t> result;
        for (const auto& chunk : chunks) result.push_back(chunk.size());
        return result;
    };
    EXPECT_EQ(sizes(ItemSyncCoordinator::chunkForPush(items(100, 6000, "a"))),
              (std::vector<std::size_t>{87, 13}));
    EXPECT_EQ(sizes(ItemSyncCoordinator::chunkForPush(items(250, 1, "a"))),
              (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_TRUE(ItemSyncCoordinator::chunkForPush({}).empty());

    // A heavy item travels alone, between the chunks before and after it.
    std::vector<ClipboardItem> mixed = items(3, 10, "before");
    const auto heavy = items(1, 600000, "heavy");
    mixed.insert(mixed.end(), heavy.begin(), heavy.end());
    const auto after = items(2, 10, "after");
    mixed.insert(mixed.end(), after.begin(), after.end());
    const auto chunks = ItemSyncCoordinator::chunkForPush(mixed);
    EXPECT_EQ(sizes(chunks), (std::vector<std::size_t>{3, 1, 2}));
    EXPECT_EQ(chunks[1][0].id, QStringLiteral("heavy-0"));

    // Text counts in UTF-8 bytes; a thumbnail counts even when not sent.
    std::vector<ClipboardItem> weighed = items(2, 0, "w");
    weighed[0].textContent = QString(174763, u'字');  // 524289 bytes alone
    weighed[1].thumbnailData = QByteArray(60001, 't');
    EXPECT_EQ(sizes(ItemSyncCoordinator::chunkForPush(weighed)), (std::vector<std::size_t>{1, 1}));
}

TEST(ItemSyncChanges, ItemChangesCarryWireValuesAndOnlySmallThumbnails) {
    ClipboardItem item;
    item.id = "i";
    item.contentType = ContentType::image;
    item.thumbnailData = QByteArray(60000, 'a');
    item.visibilityType = VisibilityType::private_;
    item.lastModifiedAt = -5;
    ItemPayloadDTO change = ItemSyncCoordinator::itemChange(item, "u", "DEV");
    EXPECT_EQ(change.clientOpId, QStringLiteral("u:items:i:-5"));
    EXPECT_EQ(change.contentType, QStringLiteral("image"));
    EXPECT_EQ(change.thumbnailB64, encodeBase64(QByteArray(60000, 'a')));
    EXPECT_EQ(change.visibilityType, 2);
    EXPECT_EQ(change.lastModifiedDeviceId, QStringLiteral("DEV"));

    item.thumbnailData = QByteArray(60001, 'a');
    item.lastModifiedDeviceId = QStringLiteral("OTHER");
    item.visibilityType = VisibilityType::semiPrivate;
    change = ItemSyncCoordinator::itemChange(item, "u", "DEV");
    EXPECT_FALSE(change.thumbnailB64.has_value());
    EXPECT_EQ(change.lastModifiedDeviceId, QStringLiteral("OTHER"));
    EXPECT_EQ(change.visibilityType, 1);

    item.contentType = ContentType::text;
    item.thumbnailData = QByteArray("small");
    EXPECT_FALSE(ItemSyncCoordinator::itemChange(item, "u", "DEV").thumbnailB64.has_value());

    ClipboardGroup group;
    group.id = "g";
    group.createdAt = 77;
    group.deletedAt = 99;  // live group: the time is not sent
    GroupPayloadDTO groupChange = ItemSyncCoordinator::groupChange(group, "u");
    EXPECT_EQ(groupChange.clientOpId, QStringLiteral("u:groups:g:77"));
    EXPECT_EQ(groupChange.lastModifiedAt, 77);
    EXPECT_FALSE(groupChange.deletedAt.has_value());
    EXPECT_FALSE(groupChange.toJson().contains("last_modified_device_id"));
}

// ---------------------------------------------------------------- push

TEST_F(ItemSyncPushTest, APushWithNothingDirtySendsNothing) {
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(log.count("ItemSyncCoordinator item push dirty=0"), 1);
}

TEST_F(ItemSyncPushTest, DirtyRowsGoInChunksAndComeBackClean) {
    std::vector<ClipboardItem> items;
    for (int i = 0; i < 100; ++i)
        items.push_back(textItem(QStringLiteral("t%1").arg(i, 3, 10, QChar('0')),
                                 QString(6000, u'a'), 1000 + i));
    store.insertItems(items);
    run(coordinator.executePush(userId, "DEVICE-1"));
    const auto sent = sentChanges(server.requests("sync/push"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].size(), 87);
    EXPECT_EQ(sent[1].size(), 13);
    EXPECT_TRUE(store.fetchDirtyItems(userId, 1000).empty());
    EXPECT_GT(row("t000").remoteVersion, 0);
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 100);
    EXPECT_TRUE(log.contains("ItemSyncCoordinator item push sent=87 acks=87"));
}

TEST_F(ItemSyncPushTest, AcknowledgementsDecideWhatStaysDirty) {
    const struct {
        const char* name;
        QJsonObject ack;
        bool dirty;
        qint64 remoteVersion;
        int notifications;
    } cases[] = {
        {"accepted with a version", {{"status", "accepted"}, {"version", 7}}, false, 7, 0},
        {"accepted without a version", {{"status", "accepted"}}, true, 0, 0},
        // Refused for good: set aside, clean without a version.
        {"error 40000", {{"status", "error"}, {"code", 40000}}, false, 0, 0},
        {"error 10012", {{"status", "error"}, {"code", 10012}}, false, 0, 0},
        {"error 10014", {{"status", "error"}, {"code", 10014}}, false, 0, 0},
        {"error 10015", {{"status", "error"}, {"code", 10015}}, false, 0, 0},
        {"error 10016", {{"status", "error"}, {"code", 10016}}, false, 0, 0},
        // Refused for now: sent again. A row the server does not find may be
        // an item whose new group goes up after it.
        {"error 10011", {{"status", "error"}, {"code", 10011}}, true, 0, 0},
        {"error 10013", {{"status", "error"}, {"code", 10013}}, true, 0, 0},
        {"error 40001", {{"status", "error"}, {"code", 40001}}, true, 0, 0},
        {"error 12345", {{"status", "error"}, {"code", 12345}}, true, 0, 0},
        {"error 50000", {{"status", "error"}, {"code", 50000}}, true, 0, 0},
        {"error 42900", {{"status", "error"}, {"code", 42900}}, true, 0, 0},
        {"error without a code", {{"status", "error"}}, true, 0, 0},
        {"unknown status", {{"status", "maybe"}, {"version", 9}}, true, 0, 0},
        {"conflict with a server copy",
         {{"status", "conflict"}, {"version", 8}, {"server_item", QJsonValue()}},
         false,
         9,
         1},
        {"conflict without a server copy", {{"status", "conflict"}, {"version", 6}}, false, 6, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("item-%1").arg(++n);
        store.insertItem(textItem(id, "local text", 1000 + n));
        QJsonObject ack = c.ack;
        ack.insert("pk", id);
        ack.insert("client_op_id", "op");
        if (ack.contains("server_item")) {
            ack.insert("server_item", itemRecord(id, "server text", 9));
        }
        server.enqueue("sync/push", acks({ack}));
        test::NotificationRecorder applied(NotificationName::syncDidApplyRemoteChanges);
        server.clearRequests();
        run(coordinator.executePush(userId, "DEVICE-1"));
        // Each dirty row goes out once per push.
        EXPECT_EQ(server.requests("sync/push").size(), 1);
        const ClipboardItem after = row(id);
        EXPECT_EQ(after.dirty == 1, c.dirty);
        EXPECT_EQ(after.remoteVersion, c.remoteVersion);
        EXPECT_EQ(applied.count(), c.notifications);
        if (c.notifications) {
            EXPECT_EQ(after.textContent, QStringLiteral("server text"));
            EXPECT_EQ(applied.received()[0].userInfo.value("resource").toString(), "items");
        }
        // Leave nothing dirty for the next case.
        store.clearDirty({id}, userId, {}, {});
    }
}

TEST_F(ItemSyncPushTest, AnUnauthorizedAckEndsThePushBeforeTheImages) {
    store.insertItem(textItem("a", "a", 1000));
    store.insertItem(imageItem("img", 1001));
    server.enqueue(
        "sync/push",
        acks({QJsonObject{{"client_op_id", "o"}, {"pk", "a"}, {"status", "error"}, {"code", 40100}},
              QJsonObject{
                  {"client_op_id", "o"}, {"pk", "img"}, {"status", "accepted"}, {"version", 3}}}));
    try {
        run(coordinator.executePush(userId, "DEVICE-1"));
        FAIL() << "no error";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::unauthorized);
    }
    EXPECT_EQ(row("img").dirty, 1);  // the ack after it was not applied
    EXPECT_EQ(row("img").blobStatus, QStringLiteral("local"));
    EXPECT_TRUE(server.requests("sync/blob/img").isEmpty());
}

TEST_F(ItemSyncPushTest, AFailedPushLosesNoDirtyChange) {
    insertTexts(120, "t");
    store.insertItem(imageItem("img", 5000));
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"500 with html", Answer::raw(500, "<html>down</html>", "text/html")},
        {"time-out", Answer::neverAnswer()},
        {"dropped connection", Answer::cutMidAnswer()},
        {"malformed json", Answer::malformedJson()},
        {"unreadable acks",
         Answer::envelope(0, "ok", QJsonObject{{"acks", QJsonArray{QJsonObject{{"pk", 1}}}}})},
        {"no acks", Answer::envelope(0, "ok", QJsonObject{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer("sync/push", c.answer);
        EXPECT_ANY_THROW(run(coordinator.executePush(userId, "DEVICE-1")));
        EXPECT_EQ(store.fetchDirtyItems(userId, 1000).size(), 121u);
        EXPECT_EQ(row("img").blobStatus, QStringLiteral("local"));
        EXPECT_TRUE(server.requests("sync/blob/img").isEmpty());
        server.clearAnswers();
    }
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(store.fetchDirtyItems(userId, 1000).empty());
    EXPECT_EQ(row("img").blobStatus, QStringLiteral("uploaded"));
}

// The ack of the first change does not clear the row edited meanwhile; the
// edit moved the row on in the push's walk, so the same push sends it.
TEST_F(ItemSyncPushTest, AnEditMadeWhileItsPushIsInFlightGoesOutToo) {
    store.insertItem(textItem("a", "first", 1000));
    server.enqueue("sync/push", Answer::contractAnswer().held());
    auto outcome = std::make_shared<test::detail::TaskOutcome<Pushed>>();
    auto driver =
        test::detail::driveTask<Pushed>(coordinator.executePush(userId, "DEVICE-1"), outcome);
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    ClipboardItem edited = row("a");
    edited.textContent = QStringLiteral("second");
    edited.lastModifiedAt = 2000;
    edited.dirty = 1;
    store.updateItem(edited, userId);
    server.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_FALSE(outcome->error);
    const auto sent = sentChanges(server.requests("sync/push"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1][0].toObject().value("text_content").toString(), QStringLiteral("second"));
    EXPECT_EQ(row("a").dirty, 0);
    EXPECT_EQ(
        server.contract().store().rows(userId, "items").value("a").value("text_content").toString(),
        QStringLiteral("second"));
}

TEST_F(ItemSyncPushTest, OneAnswersAcksAreAppliedTogetherRowByRow) {
    // 100 rows go out in the first pass; "later", the newest, waits for the next.
    std::vector<ClipboardItem> items;
    for (const char* id : {"accepted", "twice", "edited", "refused", "silent"})
        items.push_back(textItem(id, id, 1000 + qint64(items.size())));
    for (int i = 0; i < 95; ++i)
        items.push_back(textItem(QStringLiteral("filler-%1").arg(i), "filler", 2000 + i));
    items.push_back(textItem("later", "later", 9000));
    store.insertItems(items);

    const auto ack = [](const QString& pk, const QString& status, std::optional<qint64> version,
                        std::optional<qint64> code = std::nullopt) {
        QJsonObject object{{"client_op_id", "op"}, {"pk", pk}, {"status", status}};
        if (version) object.insert("version", *version);
        if (code) object.insert("code", *code);
        return object;
    };
    QJsonArray list{ack("accepted", "accepted", 5), ack("twice", "accepted", 6),
                    ack("edited", "accepted", 7),   ack("refused", "error", std::nullopt, 40000),
                    ack("later", "accepted", 8),    ack("unknown", "accepted", 9),
                    ack("twice", "conflict", 10)};
    for (int i = 0; i < 95; ++i) list.append(ack(QStringLiteral("filler-%1").arg(i), "error", {}));
    server.enqueue("sync/push", acks(list).held());
    auto outcome = std::make_shared<test::detail::TaskOutcome<Pushed>>();
    auto driver =
        test::detail::driveTask<Pushed>(coordinator.executePush(userId, "DEVICE-1"), outcome);
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    ClipboardItem edited = row("edited");
    edited.textContent = QStringLiteral("edited again");
    edited.lastModifiedAt = 1500;
    edited.dirty = 1;
    store.updateItem(edited, userId);
    // The next pass reads on after the first one's rows: only "later".
    server.enqueue("sync/push", acks({}));
    server.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_FALSE(outcome->error);

    const struct {
        const char* id;
        bool dirty;
        qint64 remoteVersion;
    } expected[] = {
        {"accepted", false, 5},  // cleared with its version
        {"twice", false, 10},    // the later ack for the row wins
        {"edited", true, 0},     // changed while the push was in flight
        {"refused", false, 0},   // given up: clean without a version
        {"silent", true, 0},     // no ack
        {"later", true, 0},      // not in the request: its ack is ignored
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(row(e.id).dirty == 1, e.dirty);
        EXPECT_EQ(row(e.id).remoteVersion, e.remoteVersion);
    }
    EXPECT_FALSE(store.fetchItem("unknown", userId).has_value());
    // The rows left dirty wait for the next push, "edited" too: its edit
    // moved it behind the rows already read.
    const auto sent = sentChanges(server.requests("sync/push"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].size(), 100);
    ASSERT_EQ(sent[1].size(), 1);
    EXPECT_EQ(sent[1][0].toObject().value("item_id").toString(), QStringLiteral("later"));
}

TEST_F(ItemSyncPushTest, AcksThatClearNothingLeaveTheRowsForTheNextPush) {
    store.insertItem(textItem("a", "a", 1000));
    ClipboardItem clean = textItem("clean", "clean", 900);
    store.insertItem(clean);
    store.clearDirty({"clean"}, userId, {}, {});
    // Each answer names rows, but none of them was in the request: neither
    // the clean row of this user nor an id the store does not hold counts as
    // cleared, so a server answering like this is asked once per push.
    server.setAnswer(
        "sync/push",
        acks({QJsonObject{
                  {"client_op_id", "o"}, {"pk", "clean"}, {"status", "accepted"}, {"version", 3}},
              QJsonObject{
                  {"client_op_id", "o"}, {"pk", "ghost"}, {"status", "conflict"}, {"version", 4}},
              QJsonObject{{"client_op_id", "o"}, {"pk", "a"}, {"status", "accepted"}}}));
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(server.requests("sync/push").size(), 1);
    EXPECT_EQ(row("a").dirty, 1);
    EXPECT_EQ(row("clean").remoteVersion, 0);
}

TEST_F(ItemSyncPushTest, AcksBeforeAnUnauthorizedOneAreKept) {
    store.insertItem(textItem("a", "a", 1000));
    store.insertItem(textItem("b", "b", 1001));
    store.insertItem(textItem("c", "c", 1002));
    server.enqueue(
        "sync/push",
        acks({QJsonObject{
                  {"client_op_id", "o"}, {"pk", "a"}, {"status", "accepted"}, {"version", 2}},
              QJsonObject{{"client_op_id", "o"}, {"pk", "b"}, {"status", "error"}, {"code", 40100}},
              QJsonObject{
                  {"client_op_id", "o"}, {"pk", "c"}, {"status", "accepted"}, {"version", 3}}}));
    EXPECT_THROW(run(coordinator.executePush(userId, "DEVICE-1")), SyncError);
    EXPECT_EQ(row("a").dirty, 0);
    EXPECT_EQ(row("a").remoteVersion, 2);
    EXPECT_EQ(row("b").dirty, 1);
    EXPECT_EQ(row("c").dirty, 1);
}

TEST_F(ItemSyncPushTest, AGroupAnswersAcksAreAppliedTogetherRowByRow) {
    run(coordinator.executeGroupPush(userId));  // the one-time backfill first
    QHash<QString, ClipboardGroup> groups;
    for (const char* id : {"kept", "edited", "refused", "silent"}) {
        const ClipboardGroup group = dirtyGroup(id, 20);
        store.insertGroup(group);
        groups.insert(group.id, group);
    }
    server.enqueue(
        "sync/push",
        acks({QJsonObject{
                  {"client_op_id", "o"}, {"pk", "kept"}, {"status", "accepted"}, {"version", 4}},
              QJsonObject{
                  {"client_op_id", "o"}, {"pk", "edited"}, {"status", "accepted"}, {"version", 5}},
              QJsonObject{
                  {"client_op_id", "o"}, {"pk", "refused"}, {"status", "error"}, {"code", 40000}},
              QJsonObject{{"client_op_id", "o"},
                          {"pk", "elsewhere"},
                          {"status", "accepted"},
                          {"version", 6}}})
            .held());
    auto outcome = std::make_shared<test::detail::TaskOutcome<void>>();
    auto driver = test::detail::driveTask<void>(coordinator.executeGroupPush(userId), outcome);
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    ClipboardGroup renamed = groups.value("edited");
    renamed.name = QStringLiteral("renamed");
    renamed.lastModifiedAt = 30;
    store.updateGroup(renamed);
    server.enqueue("sync/push", acks({}));
    server.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_FALSE(outcome->error);
    QStringList dirty;
    for (const ClipboardGroup& g : store.fetchDirtyGroups(userId, 100)) dirty << g.id;
    dirty.sort();
    EXPECT_EQ(dirty, (QStringList{"edited", "silent"}));
    EXPECT_EQ(server.requests("sync/push").size(), 2);
}

// A text larger than the server takes in one request (the local server
// refuses a JSON body over 8 MiB with 413 and 40000) travels alone, and
// would be refused at every push. The server takes the newer row's request:
// the large one is set aside, stays here, and the newer rows go out; so does
// its deletion, which carries the text too.
TEST_F(ItemSyncPushTest, AChangeTheServerCannotTakeAloneIsSetAsideAndTheRestGoOut) {
    const QString large(9 * 1024 * 1024, u'x');
    store.insertItem(textItem("large", large, 1000));
    store.insertItem(textItem("small", "small", 2000));
    run(coordinator.executePush(userId, "DEVICE-1"));

    const ClipboardItem kept = row("large");
    EXPECT_EQ(kept.dirty, 0);
    EXPECT_EQ(kept.remoteVersion, 0);
    EXPECT_EQ(kept.textContent, large);
    EXPECT_EQ(row("small").dirty, 0);
    const auto onServer = server.contract().store().rows(userId, "items");
    EXPECT_EQ(onServer.keys(), QStringList{"small"});
    EXPECT_EQ(
        log.count("ItemSyncCoordinator item set-aside id=large reason=too-large bytes=9437184 "
                  "largest-taken=5 code=auth-40000 status=413"),
        1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("item push probe"), 0);
    // Set aside means not sent again.
    server.clearRequests();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(server.requests("sync/push").isEmpty());

    store.softDeleteItem("large", userId);
    store.insertItem(textItem("newer", "newer", 3000));
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(row("large").isDeleted, 1);
    EXPECT_EQ(row("large").dirty, 0);
    EXPECT_EQ(row("newer").dirty, 0);
    EXPECT_FALSE(server.contract().store().rows(userId, "items").contains("large"));
    EXPECT_EQ(log.count("ItemSyncCoordinator item set-aside id=large"), 2);
}

// Alone in its push, the large row has no other request to show that the
// server takes requests: one without changes asks. A server that refuses it
// too refuses everything for now, and the row stays dirty.
TEST_F(ItemSyncPushTest, ALoneChangeTooLargeIsSetAsideOnlyWhenTheServerTakesARequest) {
    const QString large(9 * 1024 * 1024, u'y');
    store.insertItem(textItem("large", large, 1000));
    const Answer refused = Answer::raw(413, "<html>too large</html>", "text/html");
    server.setAnswer("sync/push", refused);
    EXPECT_ANY_THROW(run(coordinator.executePush(userId, "DEVICE-1")));
    EXPECT_EQ(row("large").dirty, 1);
    EXPECT_EQ(server.requests("sync/push").size(), 2);
    EXPECT_EQ(log.count("item set-aside"), 0);

    server.clearAnswers();
    server.clearRequests();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(row("large").dirty, 0);
    EXPECT_EQ(row("large").remoteVersion, 0);
    const auto sent = sentChanges(server.requests("sync/push"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[1].isEmpty());
    EXPECT_EQ(log.count("ItemSyncCoordinator item push probe acks=0"), 1);
    EXPECT_EQ(
        log.count("ItemSyncCoordinator item set-aside id=large reason=too-large bytes=9437184 "
                  "largest-taken=0"),
        1);
}

// A request refused whole says nothing that sets a small row aside. Alone in
// its push, the row's refusal is the only word about changes. When the
// request without changes that asks is taken, the push goes on and reports
// the refusal at its end, whether the server's own or a proxy's page: the
// rest of the cycle is not held back by one row. When that request is
// refused too, or the refusal concerns no change at all, the push fails.
// Either way the row waits for the next push, which takes it.
TEST_F(ItemSyncPushTest, ARequestRefusedWholeNeverSetsASmallRowAside) {
    enum class Ends { fails, reportsAtItsEnd };
    const struct {
        const char* name;
        Answer answer;
        bool aboutTheChanges;
        Ends once;           // when only the row's request meets it
        const char* keptAs;  // the log's word for the row kept dirty
    } cases[] = {
        {"413 with an envelope", Answer::envelope(40000, "请求过大", {}, 413), true,
         Ends::reportsAtItsEnd, "refused-for-now"},
        {"413 page of a proxy", Answer::raw(413, "<html>too large</html>", "text/html"), true,
         Ends::reportsAtItsEnd, "refused-on-the-way"},
        {"400 invalid content", Answer::envelope(40000, "参数错误", {}, 400), true,
         Ends::reportsAtItsEnd, "refused-for-now"},
        {"200 invalid content", Answer::envelope(40000, "参数错误", {}, 200), true,
         Ends::reportsAtItsEnd, "refused-for-now"},
        {"404 no such route", Answer::envelope(40000, "接口不存在", {}, 404), false, Ends::fails,
         ""},
        {"500", Answer::envelope(50000, "服务器内部错误", {}, 500), false, Ends::fails, ""},
        {"429", Answer::envelope(42900, "请求过于频繁", {}, 429), false, Ends::fails, ""},
        {"403 forbidden", Answer::envelope(40300, "禁止访问", {}, 403), false, Ends::fails, ""},
        {"502 html", Answer::raw(502, "<html>bad gateway</html>", "text/html"), false, Ends::fails,
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const bool once : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (once ? ", once" : ", every time"));
            const QString id = QStringLiteral("item-%1").arg(++n);
            store.insertItem(textItem(id, "text", 1000 + n));
            server.clearAnswers();
            server.clearRequests();
            if (once)
                server.enqueue("sync/push", c.answer);
            else
                server.setAnswer("sync/push", c.answer);
            if (once && c.once == Ends::reportsAtItsEnd) {
                const Pushed pushed = run(coordinator.executePush(userId, "DEVICE-1"));
                EXPECT_TRUE(pushed.failureToReport);
                EXPECT_EQ(log.count(QStringLiteral("ItemSyncCoordinator item push %1 id=%2 ")
                                        .arg(c.keptAs, id)),
                          1);
            } else {
                EXPECT_ANY_THROW(run(coordinator.executePush(userId, "DEVICE-1")));
            }
            EXPECT_EQ(server.requests("sync/push").size(), c.aboutTheChanges ? 2 : 1);
            EXPECT_EQ(row(id).dirty, 1);
            // The next push, to a server that takes it, brings the row up.
            server.clearAnswers();
            EXPECT_FALSE(run(coordinator.executePush(userId, "DEVICE-1")).failureToReport);
            EXPECT_EQ(row(id).dirty, 0);
            EXPECT_GT(row(id).remoteVersion, 0);
        }
    }
    EXPECT_EQ(log.count("item set-aside"), 0);
}

// A server that takes the request without changes but refuses every request
// with changes takes nothing of this device: every row stays dirty and none
// is set aside, not even one that is large and refused for its size. The
// push still runs to its end (its images go up) and leaves the refusal for
// the cycle to report once the rest of it ran. Once the server takes changes
// again, every row goes up.
TEST_F(ItemSyncPushTest, AServerTakingOnlyThePushWithoutChangesKeepsEveryRowAndReportsIt) {
    insertTexts(20, "t");
    store.insertItem(textItem("large", QString(600 * 1024, u'l'), 5000));
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"40000 with HTTP 400", Answer::envelope(40000, "参数错误", {}, 400)},
        {"40000 with HTTP 200", Answer::envelope(40000, "参数错误", {}, 200)},
        {"413 with an envelope", Answer::envelope(40000, "请求过大", {}, 413)},
    };
    int failed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer("sync/push", c.answer.when(&FakeServer::carriesChanges));
        const Pushed pushed = run(coordinator.executePush(userId, "DEVICE-1"));
        ASSERT_TRUE(pushed.failureToReport);
        EXPECT_THROW(std::rethrow_exception(pushed.failureToReport), ServerRefusal);
        ++failed;
        EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), 21u);
        // One request without changes a push.
        EXPECT_EQ(log.count("item push probe acks=0"), failed);
        EXPECT_EQ(log.count("ItemSyncCoordinator item push every-change-refused"), failed);
        EXPECT_TRUE(server.contract().store().rows(userId, "items").isEmpty());
    }
    EXPECT_FALSE(log.contains("set-aside"));
    server.clearAnswers();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
    EXPECT_GT(row("large").remoteVersion, 0);
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 21);
}

// Behind a proxy that refuses bodies over 1 MiB (a common limit) a 2 MiB text
// is refused with the proxy's page, which is no word of the server's, which
// takes 8 MiB: the row stays dirty and is never set aside, the rows after it
// go up in the same push, and the push reports the refusal for the cycle to
// show. Once the proxy takes larger bodies, the text goes up.
TEST_F(ItemSyncPushTest, AProxysRefusalOfALargeRowKeepsItAndHoldsBackNothing) {
    const QString large(2 * 1024 * 1024, u'x');
    const Answer proxyPage =
        Answer::raw(413, "<html>413 Request Entity Too Large</html>", "text/html")
            .when(FakeServer::bodyLargerThan(1024 * 1024));
    int round = 0;
    for (const bool once : {true, false}) {
        SCOPED_TRACE(once ? "refused once" : "refused at every push");
        const QString id = QStringLiteral("large-%1").arg(round);
        const qint64 at = 10000 * ++round;
        store.insertItem(textItem(id, large, at));
        insertTexts(3, QStringLiteral("after-%1-").arg(round), at + 1);
        server.clearAnswers();
        if (once)
            server.enqueue("sync/push", proxyPage);
        else
            server.setAnswer("sync/push", proxyPage);
        for (int push = 0; push < (once ? 1 : 2); ++push) {
            const Pushed pushed = run(coordinator.executePush(userId, "DEVICE-1"));
            ASSERT_TRUE(pushed.failureToReport);
            EXPECT_THROW(std::rethrow_exception(pushed.failureToReport), APITransportError);
            const ClipboardItem kept = row(id);
            EXPECT_EQ(kept.dirty, 1);
            EXPECT_EQ(kept.remoteVersion, 0);
            EXPECT_EQ(kept.textContent, large);
            EXPECT_EQ(store.fetchDirtyItems(userId, 10).size(), 1u);
            EXPECT_FALSE(server.contract().store().rows(userId, "items").contains(id));
            // The rows after it, and the large text of the round before.
            EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 4 * round - 1);
        }
        EXPECT_FALSE(log.contains("set-aside"));
        EXPECT_TRUE(log.contains("ItemSyncCoordinator item push refused-on-the-way id=" + id +
                                 " code=decode-413 status=413"))
            << log.lines().join('\n').toStdString();
        // The proxy lets it through now.
        server.clearAnswers();
        const Pushed pushed = run(coordinator.executePush(userId, "DEVICE-1"));
        EXPECT_FALSE(pushed.failureToReport);
        EXPECT_EQ(row(id).dirty, 0);
        EXPECT_GT(row(id).remoteVersion, 0);
        EXPECT_EQ(server.contract().store().rows(userId, "items").value(id).value("text_content"),
                  large);
    }
}

// A server that refuses every push request, whichever way, loses nothing: the
// refused request is halved down to one row, one request without changes
// finds the server refusing that too, and the push fails with every row
// still dirty. Once the server takes requests again, every row goes up.
TEST_F(ItemSyncPushTest, EveryRequestRefusedWholeFailsThePushAndKeepsEveryRow) {
    insertTexts(30, "t");
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"40000 with HTTP 400", Answer::envelope(40000, "参数错误", {}, 400)},
        {"40000 with HTTP 200", Answer::envelope(40000, "参数错误", {}, 200)},
        {"a proxy's page for 413", Answer::raw(413, "<html>too large</html>", "text/html")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.setAnswer("sync/push", c.answer);
        EXPECT_ANY_THROW(run(coordinator.executePush(userId, "DEVICE-1")));
        EXPECT_EQ(store.fetchDirtyItems(userId, 100).size(), 30u);
        const auto sent = sentChanges(server.requests("sync/push"));
        QList<qsizetype> sizes;
        for (const QJsonArray& changes : sent) sizes << changes.size();
        EXPECT_EQ(sizes, (QList<qsizetype>{30, 15, 7, 3, 1, 0}));
    }
    EXPECT_EQ(log.count("item set-aside"), 0);
    server.clearAnswers();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(store.fetchDirtyItems(userId, 100).empty());
    EXPECT_EQ(server.contract().store().rows(userId, "items").size(), 30);
}

// A request of several changes that is refused is split in halves, down to
// the change that is refused alone; the others go out. Small, that one is
// not set aside: the server took the others, so it waits for the next push.
TEST_F(ItemSyncPushTest, ARequestTooLargeIsSplitUntilTheChangeThatIsRefusedAlone) {
    store.insertItems(
        {textItem("a", "a", 1000), textItem("b", "b", 1001), textItem("c", "c", 1002)});
    const Answer tooLarge = Answer::envelope(40000, "请求过大", {}, 413);
    server.enqueue("sync/push", tooLarge);                  // a, b, c
    server.enqueue("sync/push", Answer::contractAnswer());  // a
    server.enqueue("sync/push", tooLarge);                  // b, c
    server.enqueue("sync/push", tooLarge);                  // b
    run(coordinator.executePush(userId, "DEVICE-1"));       // then c, by the contract

    const auto sent = sentChanges(server.requests("sync/push"));
    QStringList shapes;
    for (const QJsonArray& changes : sent) {
        QStringList ids;
        for (const QJsonValue& change : changes)
            ids << change.toObject().value("item_id").toString();
        shapes << ids.join(',');
    }
    EXPECT_EQ(shapes, (QStringList{"a,b,c", "a", "b,c", "b", "c"}));
    EXPECT_EQ(server.contract().store().rows(userId, "items").keys(), (QStringList{"a", "c"}));
    EXPECT_EQ(row("b").dirty, 1);
    EXPECT_EQ(log.count("ItemSyncCoordinator item push split count=3 code=auth-40000 status=413"),
              1);
    EXPECT_EQ(log.count("ItemSyncCoordinator item push split count=2"), 1);
    EXPECT_EQ(log.count("ItemSyncCoordinator item push refused-for-now id=b code=auth-40000 "
                        "status=413"),
              1);
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_TRUE(store.fetchDirtyItems(userId, 10).empty());
    EXPECT_EQ(server.contract().store().rows(userId, "items").keys(), (QStringList{"a", "b", "c"}));
}

// A hundred rows that fill a whole pass never stand in front of the
// hundred-and-first, whether the server refuses them for now (they wait for
// the next push) or for good (set aside).
TEST_F(ItemSyncPushTest, RefusedRowsNeverHoldBackTheRowsAfterThem) {
    const struct {
        const char* name;
        QJsonObject ack;
        bool setAside;
    } cases[] = {
        {"not found", {{"status", "error"}, {"code", 10011}}, false},
        {"server error", {{"status", "error"}, {"code", 50000}}, false},
        {"rate limited", {{"status", "error"}, {"code", 42900}}, false},
        {"accepted without a version", {{"status", "accepted"}}, false},
        {"invalid", {{"status", "error"}, {"code", 40000}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        server.clearRequests();
        std::vector<ClipboardItem> items;
        QJsonArray refusals;
        for (int i = 0; i < 100; ++i) {
            const QString id = QStringLiteral("refused-%1-%2").arg(n).arg(i, 3, 10, QChar('0'));
            items.push_back(textItem(id, "text", n * 10000 + i));
            QJsonObject ack = c.ack;
            ack.insert("client_op_id", "o");
            ack.insert("pk", id);
            refusals.append(ack);
        }
        const QString next = QStringLiteral("next-%1").arg(n);
        items.push_back(textItem(next, "next", n * 10000 + 5000));
        store.insertItems(items);
        server.enqueue("sync/push", acks(refusals));
        run(coordinator.executePush(userId, "DEVICE-1"));

        EXPECT_TRUE(server.contract().store().rows(userId, "items").contains(next));
        const auto sent = sentChanges(server.requests("sync/push"));
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[0].size(), 100);
        EXPECT_EQ(sent[1].size(), 1);
        EXPECT_EQ(store.fetchDirtyItems(userId, 200).size(), c.setAside ? 0u : 100u);
        // The next push sends the rows that wait, and only those.
        server.clearRequests();
        run(coordinator.executePush(userId, "DEVICE-1"));
        EXPECT_EQ(server.requests("sync/push").size(), c.setAside ? 0 : 1);
        EXPECT_TRUE(store.fetchDirtyItems(userId, 200).empty());
    }
}

// The same holds for groups: a hundred refused for now wait for the next
// push, and the hundred-and-first goes up in this one.
TEST_F(ItemSyncPushTest, GroupsRefusedForNowNeverHoldBackTheGroupsAfterThem) {
    run(coordinator.executeGroupPush(userId));  // the one-time backfill first
    QJsonArray refusals;
    for (int i = 0; i <= 100; ++i) {
        const ClipboardGroup group =
            dirtyGroup(QStringLiteral("group-%1").arg(i, 3, 10, QChar('0')), 20 + i);
        store.insertGroup(group);
        if (i < 100)
            refusals.append(QJsonObject{
                {"client_op_id", "o"}, {"pk", group.id}, {"status", "error"}, {"code", 10011}});
    }
    server.enqueue("sync/push", acks(refusals));
    run(coordinator.executeGroupPush(userId));
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains("group-100"));
    EXPECT_FALSE(server.contract().store().rows(userId, "groups").contains("group-000"));
    EXPECT_EQ(store.fetchDirtyGroups(userId, 200).size(), 100u);
    run(coordinator.executeGroupPush(userId));
    EXPECT_TRUE(store.fetchDirtyGroups(userId, 200).empty());
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains("group-000"));
}

// A new group carries no change time until it is edited: its first push
// compares its creation time, the time the change carries, so a rename made
// while that push is in flight keeps the group dirty, and it goes out after.
TEST_F(ItemSyncPushTest, AnEditDuringANewGroupsFirstPushStaysDirty) {
    run(coordinator.executeGroupPush(userId));  // the one-time backfill first
    const ClipboardGroup made =
        buildNewGroup(userId, QStringLiteral("old"), QStringLiteral("#FF3B30"), 1, 100);
    ASSERT_FALSE(made.lastModifiedAt.has_value());
    store.insertGroup(made);
    server.enqueue("sync/push", Answer::contractAnswer().held());
    auto outcome = std::make_shared<test::detail::TaskOutcome<void>>();
    auto driver = test::detail::driveTask<void>(coordinator.executeGroupPush(userId), outcome);
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    ClipboardGroup renamed = made;
    renamed.name = QStringLiteral("renamed");
    renamed.lastModifiedAt = 200;
    renamed.dirty = 1;
    store.updateGroup(renamed);
    server.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_FALSE(outcome->error);
    // The rename moved the group on in the push's walk: the same push sent it.
    const auto sent = sentChanges(server.requests("sync/push"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1][0].toObject().value("name").toString(), QStringLiteral("renamed"));
    EXPECT_TRUE(store.fetchDirtyGroups(userId, 10).empty());
    EXPECT_EQ(
        server.contract().store().rows(userId, "groups").value(made.id).value("name").toString(),
        QStringLiteral("renamed"));

    // Untouched during its push, a new group comes back clean.
    const ClipboardGroup quiet =
        buildNewGroup(userId, QStringLiteral("quiet"), QStringLiteral("#34C759"), 2, 300);
    store.insertGroup(quiet);
    run(coordinator.executeGroupPush(userId));
    EXPECT_TRUE(store.fetchDirtyGroups(userId, 10).empty());
}

TEST_F(ItemSyncPushTest, AnExpiredTokenIsRefreshedAndThePushResent) {
    store.insertItem(textItem("a", "text", 1000));
    server.contract().expireAccessTokens(userId);
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(row("a").dirty, 0);
}

TEST_F(ItemSyncPushTest, MarkersRunTheirResetsOncePerUser) {
    ClipboardItem none = imageItem("none-image", 1000);
    none.blobStatus = QStringLiteral("none");
    none.dirty = 0;
    store.insertItem(none);
    // Stored images start out waiting for upload; this one was given up.
    store.updateBlobStatus(none.id, userId, "none", std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt);
    store.clearDirty({none.id}, userId, {}, {});
    ASSERT_EQ(row(none.id).blobStatus, QStringLiteral("none"));
    ClipboardGroup group;
    group.id = "custom";
    group.userId = userId;
    group.name = "工作";
    group.createdAt = 10;
    store.insertGroup(group);
    store.clearGroupDirty(userId, {"custom"}, {}, {});

    run(coordinator.executePush(userId, "DEVICE-1"));
    run(coordinator.executeGroupPush(userId));
    EXPECT_EQ(log.count("ItemSyncCoordinator reset-none-blobs count=1"), 1);
    EXPECT_EQ(row("none-image").blobStatus, QStringLiteral("uploaded"));
    EXPECT_EQ(log.count("ItemSyncCoordinator group-backfill marked="), 1);
    EXPECT_TRUE(server.contract().store().rows(userId, "groups").contains("custom"));

    server.clearRequests();
    run(coordinator.executePush(userId, "DEVICE-1"));
    run(coordinator.executeGroupPush(userId));
    EXPECT_EQ(log.count("ItemSyncCoordinator reset-none-blobs"), 1);
    EXPECT_EQ(log.count("ItemSyncCoordinator group-backfill marked="), 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ItemSyncPushTest, GroupAcksClearOnlyWithAVersionAndNeverThrow) {
    const struct {
        const char* name;
        QJsonObject ack;
        bool dirty;
    } cases[] = {
        {"accepted with a version", {{"status", "accepted"}, {"version", 4}}, false},
        {"accepted without a version", {{"status", "accepted"}}, true},
        {"error 40000", {{"status", "error"}, {"code", 40000}}, false},
        {"error 10015", {{"status", "error"}, {"code", 10015}}, false},
        {"error 40100", {{"status", "error"}, {"code", 40100}}, true},
        {"error 50000", {{"status", "error"}, {"code", 50000}}, true},
    };
    run(coordinator.executeGroupPush(userId));  // the one-time backfill first
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipboardGroup group = dirtyGroup(QStringLiteral("group-%1").arg(++n), 20);
        store.insertGroup(group);
        QJsonObject ack = c.ack;
        ack.insert("pk", group.id);
        ack.insert("client_op_id", "op");
        server.enqueue("sync/push", acks({ack}));
        server.clearRequests();
        EXPECT_NO_THROW(run(coordinator.executeGroupPush(userId)));
        EXPECT_EQ(server.requests("sync/push").size(), 1);
        bool dirty = false;
        for (const ClipboardGroup& g : store.fetchDirtyGroups(userId, 100))
            dirty = dirty || g.id == group.id;
        EXPECT_EQ(dirty, c.dirty);
        store.clearGroupDirty(userId, {group.id}, {}, {});
    }
}

// Each upload starts only once the one before it was answered, and a push
// sends at most 50. The first push is ended by the store itself at its third
// image (a gateway's page ends the image phase): once it has ended, nothing
// of it runs any more, so what the server and the store hold then shows every
// upload it started. Then 51 images never tried wait beside the one that
// ended the phase: one more than a push sends.
TEST_F(ItemSyncPushTest, FiftyImagesGoUpPerPushOneAtATime) {
    std::vector<ClipboardItem> images;
    for (int i = 0; i < 54; ++i)
        images.push_back(imageItem(QStringLiteral("img%1").arg(i, 3, 10, QChar('0')), 1000 + i));
    store.insertItems(images);
    const auto countStatus = [&](const QString& status) {
        int count = 0;
        for (const ClipboardItem& image : images) count += row(image.id).blobStatus == status;
        return count;
    };
    const auto blobRequests = [&] {
        QStringList routes;
        for (const auto& request : server.requests())
            if (request.route.startsWith("sync/blob/")) routes.append(request.route);
        return routes;
    };
    server.enqueue("sync/blob/*", Answer::contractAnswer().held());
    server.enqueue("sync/blob/*", Answer::contractAnswer().held());
    server.enqueue("sync/blob/*", Answer::raw(502, "<html>bad gateway</html>", "text/html"));
    auto outcome = std::make_shared<test::detail::TaskOutcome<Pushed>>();
    auto driver =
        test::detail::driveTask<Pushed>(coordinator.executePush(userId, "DEVICE-1"), outcome);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(passClientTimeUntil([&] { return server.heldCount() >= 1; }, 60000));
        server.releaseHeld();
    }
    ASSERT_TRUE(passClientTimeUntil([&] { return outcome->done; }, 60000));
    EXPECT_FALSE(outcome->error);
    // An upload started beside a held one would have been sent and answered
    // by the contract before the push could end.
    EXPECT_EQ(blobRequests(),
              (QStringList{"sync/blob/img000", "sync/blob/img001", "sync/blob/img002"}));
    EXPECT_EQ(countStatus("uploaded"), 2);
    EXPECT_EQ(row("img002").blobStatus, QStringLiteral("failed"));
    EXPECT_EQ(countStatus("local"), 51);

    // Fifty a push, the images never tried first (the one that ended the
    // phase is not among them); it goes up once they are all up.
    run(coordinator.executePush(userId, "DEVICE-1"));
    QStringList secondPush;
    for (int i = 3; i < 53; ++i)
        secondPush.append(QStringLiteral("sync/blob/img%1").arg(i, 3, 10, QChar('0')));
    EXPECT_EQ(blobRequests().mid(3), secondPush);
    EXPECT_EQ(countStatus("uploaded"), 52);
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(blobRequests().mid(53), (QStringList{"sync/blob/img053", "sync/blob/img002"}));
    EXPECT_EQ(countStatus("uploaded"), 54);
}

// Fifty images whose upload is cut every time (a proxy that drops large
// bodies) fill a whole push's worth of the queue. A picture copied after
// them goes up at the next push all the same, before any of them, and each
// push spends its tries on the one tried longest ago, so they take turns.
TEST_F(ItemSyncPushTest, ImagesThatAlwaysFailNeverHoldBackTheOthers) {
    std::vector<ClipboardItem> stuck;
    for (int i = 0; i < 50; ++i)
        stuck.push_back(imageItem(QStringLiteral("stuck-%1").arg(i, 2, 10, QChar('0')), 1000 + i));
    store.insertItems(stuck);
    // Each failed before, the first longest ago.
    const qint64 before = clock.nowMs() - 3'600'000;
    for (int i = 0; i < 50; ++i) {
        store.startBlobUpload(stuck[std::size_t(i)].id, userId, before + i);
        store.updateBlobStatus(stuck[std::size_t(i)].id, userId, "failed", std::nullopt,
                               std::nullopt, std::nullopt,
                               QString(BlobUploadManager::genericFailureReason()));
    }
    store.insertItem(imageItem("fresh", 9000));
    server.setAnswer("sync/blob/stuck-*", Answer::cutMidAnswer());

    QStringList firstTried;
    for (int push = 0; push < 5; ++push) {
        SCOPED_TRACE(push);
        server.clearRequests();
        clock.advance(1000);
        run(coordinator.executePush(userId, "DEVICE-1"));
        QStringList uploads;
        for (const auto& request : server.requests())
            if (request.route.startsWith("sync/blob/")) uploads.append(request.route.mid(10));
        uploads.removeDuplicates();
        ASSERT_FALSE(uploads.isEmpty());
        if (push == 0) {
            EXPECT_EQ(uploads.first(), QStringLiteral("fresh"));
            EXPECT_EQ(row("fresh").blobStatus, QStringLiteral("uploaded"));
            uploads.removeFirst();
        }
        // One stuck image a push ends the phase: the one tried longest ago.
        ASSERT_EQ(uploads.size(), 1) << uploads.join(',').toStdString();
        firstTried.append(uploads.first());
    }
    EXPECT_EQ(firstTried,
              (QStringList{"stuck-00", "stuck-01", "stuck-02", "stuck-03", "stuck-04"}));

    // A picture copied now goes first again.
    store.insertItem(imageItem("fresher", 9500));
    server.clearRequests();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(row("fresher").blobStatus, QStringLiteral("uploaded"));
    QStringList uploads;
    for (const auto& request : server.requests())
        if (request.route.startsWith("sync/blob/")) uploads.append(request.route.mid(10));
    uploads.removeDuplicates();
    EXPECT_EQ(uploads, (QStringList{"fresher", "stuck-05"}));
}

// An image whose upload fails every time as a store out of reach would (a
// proxy that cuts the line on its body) ends the image phase each time, but
// after the other images: it never holds them back.
TEST_F(ItemSyncPushTest, AnImageThatAlwaysEndsThePhaseNeverHoldsBackTheOthers) {
    store.insertItems({imageItem("img-a", 1000), imageItem("img-b", 1001)});
    server.setAnswer("sync/blob/img-a", Answer::cutMidAnswer());
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(row("img-a").blobStatus, QStringLiteral("failed"));
    EXPECT_EQ(row("img-b").blobStatus, QStringLiteral("local"));
    EXPECT_TRUE(server.requests("sync/blob/img-b").isEmpty());
    EXPECT_TRUE(log.contains("ItemSyncCoordinator image phase ended waiting=1"));

    // The next image captured goes up too, before the one that keeps failing.
    store.insertItem(imageItem("img-c", 1002));
    server.clearRequests();
    run(coordinator.executePush(userId, "DEVICE-1"));
    EXPECT_EQ(row("img-b").blobStatus, QStringLiteral("uploaded"));
    EXPECT_EQ(row("img-c").blobStatus, QStringLiteral("uploaded"));
    EXPECT_EQ(row("img-a").blobStatus, QStringLiteral("failed"));
    QStringList order;
    for (const auto& request : server.requests()) order.append(request.route);
    order.removeDuplicates();
    EXPECT_EQ(order.last(), QStringLiteral("sync/blob/img-a"));
    EXPECT_EQ(server.requests("sync/blob/img-a").size(), 3);  // the client's own tries
}

// A refusal of one image for its size (HTTP 413, or the size code with any
// status) is that image's alone: it is given up after one request, and the
// next image goes up in the same push.
TEST_F(ItemSyncPushTest, AnImageRefusedAsTooLargeIsGivenUpAndTheNextGoesUp) {
    const struct {
        const char* name;
        Answer refusal;
    } cases[] = {
        {"413 with the size code", Answer::envelope(10012, "图片超过大小上限", {}, 413)},
        {"the size code alone", Answer::envelope(10012, "图片超过大小上限", {}, 200)},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString big = QStringLiteral("big-%1").arg(round);
        const QString next = QStringLiteral("next-%1").arg(round++);
        store.insertItems({imageItem(big, 1000), imageItem(next, 1001)});
        server.enqueue("sync/blob/" + big, c.refusal);
        run(coordinator.executePush(userId, "DEVICE-1"));
        EXPECT_EQ(row(big).blobStatus, QStringLiteral("none"));
        EXPECT_EQ(row(big).blobFailReason, BlobUploadManager::tooLargeReason());
        EXPECT_EQ(server.requests("sync/blob/" + big).size(), 1);
        EXPECT_EQ(row(next).blobStatus, QStringLiteral("uploaded"));
        EXPECT_FALSE(log.contains("image phase ended"));
    }
}

}  // namespace
}  // namespace corvantile::item_sync_push_test

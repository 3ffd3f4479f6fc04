/*
 * Tests the settings push. Dirty rows in the SQLite file go to the fake server's sync/push in
 * batches, and the server's acks decide which rows are cleared, given a version, set aside or left
 * dirty. Helpers read back each recorded request's changes and the coordinator's log lines. The
 * tests check batch size and order, the ten-request cap, ack statuses and codes, log text for odd
 * keys, the fields and operation id of each change, edits made while a request is out, rows that
 * must not leave, cancellation and failed answers.
 */
#include "Account/Network/CancellationError.h"
#include "Platform/NotificationNames.h"

#include "Account/Sync/SettingsSyncTestFixture.h"
#include "Stores/PersistenceTestFixture.h"

#include <QJsonDocument>

namespace corvantile::settings_sync_push_test {
namespace {

using test::FakeServer;
using Answer = FakeServer::Answer;

class SettingsSyncPushTest : public test::SettingsSyncTest {
protected:
    // The changes of each recorded settings push, in order.
    QList<QJsonArray> pushedChanges() const {
        // Parses each recorded push body and keeps its "changes" array; a body that is not JSON
        // gives an empty array.
        QList<QJsonArray> bodies;
        for (const auto& request : server.requests("sync/push"))
            bodies.append(
                QJsonDocument::fromJson(request.body).object().value("changes").toArray());
        return bodies;
    }
    QStringList pushLog() const {
        QStringList lines;
        // Keeps only lines with the coordinator's name, so other components' logging cannot upset
        // the exact list comparisons below.
        for (const QString& line : log.lines())
            if (line.contains("SettingsSyncCoordinator")) lines.append(line);
        return lines;
    }
};

TEST_F(SettingsSyncPushTest, NothingDirtyLogsOneLineAndSendsNothing) {
    // Even with nothing dirty, the push makes one pass and logs rows=0 iteration=1.
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    EXPECT_TRUE(server.requests("sync/push").isEmpty());
    EXPECT_EQ(pushLog(), QStringList{"SettingsSyncCoordinator settings push rows=0 iteration=1"});
}

TEST_F(SettingsSyncPushTest, TwoHundredFiftyRowsGoOutAsThreeRequestsOldestFirst) {
    // Rows k0000 to k0249 changed at 1000 to 1249, so oldest-first order is also key order.
    putDirtySettings(250);
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    const QList<QJsonArray> sent = pushedChanges();
    // 250 rows at 100 per request go out as 100, 100 and 50. A fourth pass finds no dirty rows and
    // ends the push, as the log below shows.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].size(), 100);
    EXPECT_EQ(sent[1].size(), 100);
    EXPECT_EQ(sent[2].size(), 50);
    EXPECT_EQ(sent[0][0].toObject().value("key").toString(), QStringLiteral("k0000"));
    EXPECT_EQ(sent[2][49].toObject().value("key").toString(), QStringLiteral("k0249"));
    for (const auto& request : server.requests("sync/push"))
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value("resource").toString(),
                  QStringLiteral("settings"));
    EXPECT_EQ(pushLog(), (QStringList{
                             "SettingsSyncCoordinator settings push rows=100 iteration=1",
                             "SettingsSyncCoordinator settings push sent=100 acks=100",
                             "SettingsSyncCoordinator settings push rows=100 iteration=2",
                             "SettingsSyncCoordinator settings push sent=100 acks=100",
                             "SettingsSyncCoordinator settings push rows=50 iteration=3",
                             "SettingsSyncCoordinator settings push sent=50 acks=50",
                             "SettingsSyncCoordinator settings push rows=0 iteration=4",
                         }));
    EXPECT_EQ(dirtyCount(), 0);
    const auto k7 = settingRow("k0007");
    ASSERT_TRUE(k7.has_value());
    EXPECT_GT(k7->remoteVersion, 0);
    EXPECT_EQ(server.contract().store().rows(userId, "settings").size(), 250);
}

TEST_F(SettingsSyncPushTest, TenProductiveRequestsEndThePushWithoutAnError) {
    // 1050 rows: ten requests of 100 send 1000, then the cap stops the push without an exception.
    // Fifty rows stay dirty, one max-iterations line is logged and no eleventh pass starts.
    putDirtySettings(1050);
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    EXPECT_EQ(server.requests("sync/push").size(), 10);
    EXPECT_EQ(log.count("SettingsSyncCoordinator settings push max-iterations"), 1);
    EXPECT_EQ(log.count("settings push rows=100 iteration=10"), 1);
    EXPECT_EQ(log.count("iteration=11"), 0);
    EXPECT_EQ(dirtyCount(), 50);
}

TEST_F(SettingsSyncPushTest, AcknowledgementsSettleRowsByTheirStatus) {
    const struct {
        const char* name;
        QJsonObject ack;
        qint64 dirtyAfter;
        qint64 versionAfter;
    } cases[] = {
        {"accepted", ack("k", "accepted", 8), 0, 8},
        {"accepted without version", ack("k", "accepted"), 0, 3},
        {"conflict", ack("k", "conflict", 11), 0, 11},
        // Refused for good: set aside without a version.
        {"unknown key", ack("k", "error", std::nullopt, 10016), 0, 3},
        {"unknown key with a version", ack("k", "error", 9, 10016), 0, 3},
        {"invalid change", ack("k", "error", std::nullopt, 40000), 0, 3},
        // Refused for now: sent again by the next push.
        {"no such row", ack("k", "error", 9, 10011), 1, 3},
        {"another error", ack("k", "error", std::nullopt, 50000), 1, 3},
        {"rate limited", ack("k", "error", std::nullopt, 42900), 1, 3},
        {"an error without code", ack("k", "error"), 1, 3},
        {"unknown status", ack("k", "ACCEPTED", 8), 1, 3},
    };
    // Each case rewrites row "k" as dirty with value "v" and version 3, queues its single ack, and
    // leaves an empty ack list for any later request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearAnswers();
        server.clearRequests();
        putDirtySetting("k", "v", 1000, "DEV-A", 3);
        server.enqueue("sync/push", acks({c.ack}));
        server.setAnswer("sync/push", acks({}));
        run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
        const auto row = settingRow("k");
        ASSERT_TRUE(row.has_value());
        // "accepted" and "conflict" clear the dirty flag and take the ack's version when one is
        // given (8, 11), while "accepted" without a version keeps 3. Codes 10016 and 40000 clear
        // the flag but leave the version alone, even when one is given. 10011, 50000, 42900, an
        // error without a code and the capitalised "ACCEPTED" all leave the row dirty at 3.
        EXPECT_EQ(row->dirty, c.dirtyAfter);
        EXPECT_EQ(row->remoteVersion, c.versionAfter);
        // The stored value stays "v" in every case, conflict included.
        EXPECT_EQ(row->value, QStringLiteral("v"));
        // Each dirty row goes out once per push.
        EXPECT_EQ(server.requests("sync/push").size(), 1);
    }
}

TEST_F(SettingsSyncPushTest, RowsTheServerRefusesStayDirtyAfterOneRequest) {
    putDirtySettings(3);
    // All three rows are refused with errors that keep them dirty.
    server.setAnswer("sync/push",
                     acks({ack("k0000", "error", std::nullopt, 50000),
                           ack("k0001", "error", std::nullopt, 42900), ack("k0002", "error")}));
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    // A refused row is not resent within the same push, so these refusals cannot loop.
    EXPECT_EQ(server.requests("sync/push").size(), 1);
    EXPECT_EQ(dirtyCount(), 3);
    // Sent again, once, by the next push.
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    EXPECT_EQ(server.requests("sync/push").size(), 2);
}

// A hundred rows that fill a whole request never stand in front of the
// hundred-and-first, which goes out in the same push, whether the server
// refuses them for now (they wait for the next push) or for good (set aside).
TEST_F(SettingsSyncPushTest, RefusedRowsNeverHoldBackTheRowsAfterThem) {
    const struct {
        const char* name;
        qint64 code;
        bool setAside;
    } cases[] = {
        {"no such row", 10011, false},
        {"server error", 50000, false},
        {"invalid change", 40000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log capture per case, so the set-aside count sees only this case's lines.
        SystemLog::Capture caseLog;
        server.clearRequests();
        // INSERT OR REPLACE rewrites k0000 to k0100 as dirty again, so rows settled by an earlier
        // case start over.
        putDirtySettings(101);
        QJsonArray refusals;
        // Acks cover k0000 to k0099 only, all with this case's code; k0100 is not in this answer.
        for (int i = 0; i < 100; ++i)
            refusals.append(ack(QStringLiteral("k%1").arg(i, 4, 10, QChar(u'0')), "error",
                                std::nullopt, c.code));
        server.enqueue("sync/push", acks(refusals));
        run(coordinator.executeSettingsPush(userId, "DEVICE-1"));

        const QList<QJsonArray> sent = pushedChanges();
        // The second request carries only k0100, so the 100 refused rows were passed over rather
        // than picked again as the oldest.
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[1].size(), 1);
        EXPECT_EQ(sent[1][0].toObject().value("key").toString(), QStringLiteral("k0100"));
        EXPECT_TRUE(server.contract().store().rows(userId, "settings").contains("k0100"));
        // Code 40000 sets all 100 aside and logs each with reason=refused; 10011 and 50000 leave
        // them dirty. Either way, k0000's version stays 0.
        EXPECT_EQ(dirtyCount(), c.setAside ? 0 : 100);
        EXPECT_EQ(settingRow("k0000")->remoteVersion, 0);
        EXPECT_EQ(caseLog.count(QStringLiteral("SettingsSyncCoordinator setting set-aside "
                                               "key=k0000 reason=refused code=%1")
                                    .arg(c.code)),
                  c.setAside ? 1 : 0);
        // The next push sends the rows that wait, and only those.
        server.clearRequests();
        run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
        // In a transient case, one request resends the 100 waiting rows; a set-aside case has
        // nothing to send.
        EXPECT_EQ(pushedChanges().size(), c.setAside ? 0 : 1);
        EXPECT_EQ(dirtyCount(), 0);
        // Each case begins with fresh rows.
        server.contract().store().clear(userId);
    }
}

TEST_F(SettingsSyncPushTest, AnUnknownKeyIsLoggedAsShortPrintableTextAndLeftBehind) {
    putDirtySetting("k", "v", 1000, "DEV-A", 3);
    // A key with a newline, a CJK character, an escape sequence and 200 'z's, which the server
    // names in an ack although it was never pushed.
    const QString hostile = QStringLiteral("a\nb\u4e2d\x1b[31m") + QString(200, u'z');
    server.enqueue("sync/push", acks({ack("k", "error", std::nullopt, 10016),
                                      ack(hostile, "error", std::nullopt, 10016)}));
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    EXPECT_EQ(log.count("SettingsSyncCoordinator: unknown key=k, clearing dirty to avoid loop"), 1);
    const QString shown = QStringLiteral("a?b??[31m") + QString(55, u'z');
    EXPECT_EQ(log.count(QStringLiteral("SettingsSyncCoordinator: unknown key=") + shown +
                        QStringLiteral(", clearing dirty to avoid loop")),
              1)
        << log.lines().join('\n').toStdString();
    // No log line may carry the raw newline, escape or CJK character.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(u'\n'));
        EXPECT_FALSE(line.contains(QChar(0x1b)));
        EXPECT_FALSE(line.contains(QChar(0x4e2d)));
    }
    // Code 10016 clears the dirty flag but leaves the version at 3.
    EXPECT_EQ(settingRow("k")->dirty, 0);
    EXPECT_EQ(settingRow("k")->remoteVersion, 3);
    EXPECT_EQ(server.requests("sync/push").size(), 1);
}

TEST_F(SettingsSyncPushTest, MissingFieldsAreFilledAndTheOperationIdNamesTheRow) {
    // A row with no value, no change time and no device.
    putDirtySetting("bare", std::nullopt, std::nullopt, std::nullopt);
    putDirtySetting("full", "40", 1234, "DEV-A");
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    const QList<QJsonArray> sent = pushedChanges();
    ASSERT_EQ(sent.size(), 1);
    ASSERT_EQ(sent[0].size(), 2);
    // A row without a change time sorts first.
    const QJsonObject bare = sent[0][0].toObject();
    // Exactly six fields, so missing columns are filled in rather than left out.
    EXPECT_EQ(bare.size(), 6);
    // The id is "<user>:settings:<key>:<stored change time>", and a missing time counts as 0. This
    // holds even though the sent last_modified_at is filled from the clock.
    EXPECT_EQ(bare.value("client_op_id").toString(), userId + ":settings:bare:0");
    // A null value goes out as an empty JSON string, not as null.
    EXPECT_EQ(bare.value("value").toString(), QString());
    EXPECT_TRUE(bare.value("value").isString());
    EXPECT_EQ(bare.value("last_modified_at").toInteger(), clock.nowMs());
    // A missing device falls back to the device passed to the push.
    EXPECT_EQ(bare.value("last_modified_device_id").toString(), QStringLiteral("DEVICE-1"));
    EXPECT_EQ(bare.value("is_deleted").toBool(true), false);
    const QJsonObject full = sent[0][1].toObject();
    // The stored time 1234 appears both in the id and in the body.
    EXPECT_EQ(full.value("client_op_id").toString(), userId + ":settings:full:1234");
    EXPECT_EQ(full.value("value").toString(), QStringLiteral("40"));
    EXPECT_EQ(full.value("last_modified_at").toInteger(), 1234);
    EXPECT_EQ(full.value("last_modified_device_id").toString(), QStringLiteral("DEV-A"));
    EXPECT_EQ(dirtyCount(), 0);

    // Sent again unchanged, a row carries the same id.
    putDirtySetting("full", "40", 1234, "DEV-A");
    // A refused resend of the unchanged row must reuse the earlier operation id.
    server.enqueue("sync/push", acks({ack("full", "error")}));
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    EXPECT_EQ(pushedChanges().last()[0].toObject().value("client_op_id").toString(),
              userId + ":settings:full:1234");
}

TEST_F(SettingsSyncPushTest, AnEditDuringThePushStaysDirtyAndGoesOutNext) {
    const QString key = QStringLiteral("max_temp_items");
    putDirtySetting(key, "100", 1000, "DEV-A");
    // contractAnswer makes the fake server answer as its contract would, but only after
    // releaseHeld.
    server.enqueue("sync/push", Answer::contractAnswer().held());
    QCoro::Task<> push = coordinator.executeSettingsPush(userId, "DEVICE-1");
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    // The edit at 2000 lands while the request carrying "100" is in flight.
    putDirtySetting(key, "300", 2000, "DEV-A");
    EXPECT_EQ(server.releaseHeld(), 1);
    run(std::move(push));

    const QList<QJsonArray> sent = pushedChanges();
    // The ack for "100" does not clear the newer edit. The same push picks the row up again and
    // sends "300" in a second request, after which the row is clean and the server holds 300.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0][0].toObject().value("value").toString(), QStringLiteral("100"));
    EXPECT_EQ(sent[1][0].toObject().value("value").toString(), QStringLiteral("300"));
    EXPECT_EQ(settingRow(key)->dirty, 0);
    EXPECT_EQ(
        server.contract().store().rows(userId, "settings").value(key).value("value").toString(),
        QStringLiteral("300"));

    // Refused while held, the edit stays dirty for the next cycle.
    putDirtySetting(key, "400", 3000, "DEV-A");
    // The third request gets an "accepted" ack at version 99, held back.
    server.enqueue("sync/push", acks({ack(key, "accepted", 99)}).held());
    QCoro::Task<> again = coordinator.executeSettingsPush(userId, "DEVICE-1");
    // Waits for the third push request in total, counting the two from the first push.
    ASSERT_TRUE(server.waitForRequests("sync/push", 3));
    // The edit to 500 lands while the ack for "400" is held.
    putDirtySetting(key, "500", 4000, "DEV-A");
    server.releaseHeld();
    // Any later request in this push is refused with an error that has no code, which leaves the
    // row dirty.
    server.setAnswer("sync/push", acks({ack(key, "error")}));
    run(std::move(again));
    // The held "accepted" ack for "400" neither clears the row nor writes version 99 over the
    // newer "500".
    EXPECT_EQ(settingRow(key)->dirty, 1);
    EXPECT_EQ(settingRow(key)->value, QStringLiteral("500"));
    EXPECT_NE(settingRow(key)->remoteVersion, 99);
}

TEST_F(SettingsSyncPushTest, ThePrivacyHashAndOtherUsersRowsNeverLeave) {
    // A dirty privacy hash of the fixture's user; the next two rows belong to the owners "local"
    // and "someone-else".
    putDirtySetting(hashKey, "pbkdf2$secret-hash", 900, "DEV-A");
    putDirtySetting("max_temp_items", "50", 1000, "DEV-A", 0, "local");
    putDirtySetting("max_temp_items", "70", 1000, "DEV-A", 0, "someone-else");
    putDirtySetting("confirm_delete", "1", 1100, "DEV-A");
    run(coordinator.executeSettingsPush(userId, "DEVICE-1"));
    const QList<QJsonArray> sent = pushedChanges();
    ASSERT_EQ(sent.size(), 1);
    // Only confirm_delete leaves, in a single request.
    ASSERT_EQ(sent[0].size(), 1);
    EXPECT_EQ(sent[0][0].toObject().value("key").toString(), QStringLiteral("confirm_delete"));
    // Checks every recorded request, not only pushes, for the hash key, its value, and "privacy"
    // in any query.
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request.body.contains("privacy_password_hash"));
        EXPECT_FALSE(request.body.contains("secret-hash"));
        EXPECT_FALSE(request.query.toString().contains("privacy"));
    }
    // Rows kept back stay dirty rather than being cleared.
    EXPECT_EQ(settingRow(hashKey)->dirty, 1);
    EXPECT_EQ(settingRow("max_temp_items", "local")->dirty, 1);
    EXPECT_EQ(settingRow("max_temp_items", "someone-else")->dirty, 1);
}

TEST_F(SettingsSyncPushTest, AStopBeforeOrDuringARequestEndsThePushAndKeepsTheRowsDirty) {
    putDirtySettings(2);
    std::stop_source stopped;
    // A stop given before the push starts ends it before any request is sent.
    stopped.request_stop();
    EXPECT_THROW(run(coordinator.executeSettingsPush(userId, "DEVICE-1", stopped.get_token())),
                 CancellationError);
    EXPECT_TRUE(server.requests("sync/push").isEmpty());

    // The held answer lets the stop land mid-request; releasing it afterwards leaves both rows
    // dirty.
    server.enqueue("sync/push", Answer::contractAnswer().held());
    std::stop_source stop;
    QCoro::Task<> push = coordinator.executeSettingsPush(userId, "DEVICE-1", stop.get_token());
    ASSERT_TRUE(server.waitForRequests("sync/push", 1));
    stop.request_stop();
    EXPECT_THROW(run(std::move(push)), CancellationError);
    server.releaseHeld();
    EXPECT_EQ(dirtyCount(), 2);
}

TEST_F(SettingsSyncPushTest, AFailedRequestOrBadAnswerEndsThePushWithRowsDirty) {
    const struct {
        const char* name;
        Answer answer;
    } failures[] = {
        {"500", Answer::envelope(50000, "boom", {}, 500)},
        {"malformed json", Answer::malformedJson()},
        {"ack without pk", acks({QJsonObject{{"client_op_id", "o"}, {"status", "accepted"}}})},
    };
    // Rows are put only once: each failure leaves them dirty, so the next case sends the same two.
    putDirtySettings(2);
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        server.clearAnswers();
        server.setAnswer("sync/push", c.answer);
        // The ack without "pk" also throws, even though its status is "accepted"; none of the
        // three failures clears a row.
        EXPECT_ANY_THROW(run(coordinator.executeSettingsPush(userId, "DEVICE-1")));
        EXPECT_EQ(dirtyCount(), 2);
    }
}

}  // namespace
}  // namespace corvantile::settings_sync_push_test

/*
 * Tests RealtimeClient, which holds a WebSocket to the server's realtime/ws endpoint, against a
 * fake server and hub driven by a manual clock. The fixture supplies realtime, server, hub(),
 * clock, keychain, account and log, plus helpers that wait for log lines, connection counts or
 * posted notifications. Each test starts or bootstraps the client, makes the hub send frames or
 * the server refuse or cut upgrades, then advances the clock and waits for the outcome. Waits and
 * heartbeats run on the fake clock, so a timer fires only after clock.advance followed by
 * processEvents or qWaitFor. The tests cover heartbeat intervals, reconnect backoff and its caps,
 * token refresh, account events that sign out, frame decoding and limits, notice de-duplication,
 * and the order of start, stop and bootstrap.
 */
#include "Account/Realtime/RealtimeTestSupport.h"

#include "support/CountingRefresher.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QWebSocketProtocol>

using namespace corvantile;
using namespace corvantile::test;
using Answer = FakeServer::Answer;

namespace {

// ---------------------------------------------------------------- greeting and heartbeat

TEST_F(RealtimeClientTest, AHelloSetsTheIntervalAndPingsFollowEveryMaxOfFiveAndIt) {
    // PostedNotifications records posts of the listed names only, so counts are not disturbed by
    // other notifications.
    PostedNotifications posted({NotificationName::realtimeDidReconnect});
    hub().setHeartbeatIntervalSeconds(3);
    realtime->start();
    ASSERT_TRUE(waitForLine("RT> upgrade SUCCESS, first frame received"));
    sync();
    EXPECT_EQ(realtime->heartbeatIntervalSeconds(), 3);
    // The hello after start() is a first connect, not a reconnect, so nothing is posted.
    EXPECT_EQ(posted.count(NotificationName::realtimeDidReconnect), 0);  // the first hello

    // 3 is below the floor: a ping every 5 s, the first 5 s after the hello.
    for (int ping = 1; ping <= 2; ++ping) {
        // 3 s is raised to the 5 s floor. At 4999 ms no ping may be sent; the final millisecond
        // must send exactly one.
        clock.advance(4999);
        QCoreApplication::processEvents();
        EXPECT_EQ(hub().receivedFrames().size(), ping - 1);
        clock.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub().receivedFrames().size() == ping; }, 10000));
        const QJsonObject sent = pingsReceived().last();
        // A ping has exactly two keys, type and client_time, and client_time is the clock's
        // current time in ms.
        EXPECT_EQ(sent.size(), 2);
        EXPECT_EQ(sent.value("type").toString(), QString("ping"));
        EXPECT_EQ(sent.value("client_time").toInteger(), clock.nowMs());
    }
    // The hub answers each ping with a pong. A pong must be handled quietly: not logged as a
    // decode failure or an unknown type, and not causing a reconnect.
    sync();  // the pongs change nothing
    EXPECT_FALSE(log.contains("RealtimeClient envelope decode failed"));
    EXPECT_FALSE(log.contains("RealtimeClient: unknown event type=pong"));
    EXPECT_EQ(hub().connectionCount(userId), 1);

    // 0 and -1 keep 3; each hello restarts the heartbeat one interval later.
    for (const qint64 interval : {qint64(0), qint64(-1)}) {
        SCOPED_TRACE(interval);
        // Sending a hello halfway to a ping restarts the timer. The next ping then comes 5000 ms
        // after the hello, so 6999 ms after the previous ping still shows nothing.
        clock.advance(2000);  // halfway to the next ping
        hub().sendEvent(userId, "hello",
                        QJsonObject{{"heartbeat_interval_seconds", QJsonValue(interval)}});
        sync();
        // A non-positive interval is ignored; the last valid value, 3, is kept, and the 5 s floor
        // still applies.
        EXPECT_EQ(realtime->heartbeatIntervalSeconds(), 3);
        const qsizetype before = hub().receivedFrames().size();
        clock.advance(4999);
        QCoreApplication::processEvents();
        EXPECT_EQ(hub().receivedFrames().size(), before);
        clock.advance(1);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return hub().receivedFrames().size() == before + 1; }, 10000));
    }

    // A larger interval is used as given; a hello without data keeps it.
    hub().sendEvent(userId, "hello", QJsonObject{{"heartbeat_interval_seconds", 12}});
    // A hello with no data leaves the 12 s interval from the hello before it in place.
    hub().sendEvent(userId, "hello");
    sync();
    EXPECT_EQ(realtime->heartbeatIntervalSeconds(), 12);
    const qsizetype before = hub().receivedFrames().size();
    clock.advance(11999);
    QCoreApplication::processEvents();
    EXPECT_EQ(hub().receivedFrames().size(), before);
    clock.advance(1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hub().receivedFrames().size() == before + 1; }, 10000));
    EXPECT_EQ(posted.count(NotificationName::realtimeDidReconnect), 0);
    // All these hellos arrived on one connection: one upgrade request, carrying the Accept header,
    // the stored access token as a Bearer and the device id.
    EXPECT_EQ(server.requests("realtime/ws").size(), 1);
    const auto upgrade = server.requests("realtime/ws").first();
    EXPECT_EQ(upgrade.header("Accept"), QByteArray("*/*"));
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer " + credentials.accessToken.toUtf8());
    EXPECT_EQ(upgrade.header("X-Device-Id"), QByteArray("DEVICE-1"));
}

// The reported interval stays at 10^12 seconds, but the timer wait is clamped to kMaxWaitMs. The
// first ping therefore comes exactly kMaxWaitMs after the hello.
TEST_F(RealtimeClientTest, AHugeIntervalIsClampedToWhatATimerHolds) {
    hub().setHeartbeatIntervalSeconds(1'000'000'000'000);
    realtime->start();
    ASSERT_TRUE(waitForLine("RT> upgrade SUCCESS, first frame received"));
    sync();
    EXPECT_EQ(realtime->heartbeatIntervalSeconds(), 1'000'000'000'000);
    clock.advance(RealtimeClient::kMaxWaitMs - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hub().receivedFrames().isEmpty());
    clock.advance(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hub().receivedFrames().size() == 1; }, 10000));
}

// ---------------------------------------------------------------- the reconnect loop

TEST_F(RealtimeClientTest, TransportFailuresBackOffExponentiallyAndTheNextHelloPostsOnce) {
    PostedNotifications posted({NotificationName::realtimeDidReconnect});
    // Every upgrade is cut before a full answer, so each attempt fails in transport.
    server.setAnswer("realtime/ws", Answer::cutMidAnswer());
    realtime->start();
    // Each wait doubles from 1 s until it is capped at 30 s (16 s doubled would be 32 s). The
    // second array is the attempt number passWait expects next; it stops at 7 once the cap is
    // reached.
    const qint64 waits[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    const int attempts[] = {2, 3, 4, 5, 6, 7, 7};
    for (int failure = 0; failure < 7; ++failure) {
        SCOPED_TRACE(failure + 1);
        ASSERT_TRUE(waitForLine("RealtimeClient transport retry", failure + 1));
        // Answers are cleared before the seventh wait ends, so the attempt after it succeeds.
        if (failure == 6) server.clearAnswers();
        passWait(waits[failure], attempts[failure]);
    }
    EXPECT_EQ(attemptLines().first(), QString("RT> attempt #1 — runConnection()"));
    // A drop before any answer has no status: no receive-failure line.
    EXPECT_EQ(log.count("RealtimeClient receive failed"), 0);

    ASSERT_TRUE(waitForLine("RT> upgrade SUCCESS, first frame received"));
    sync();
    EXPECT_EQ(posted.count(NotificationName::realtimeDidReconnect), 1);
    // A successful hello after failures posts realtimeDidReconnect once and resets the attempt
    // counter to 0.
    EXPECT_EQ(realtime->reconnectAttempt(), 0);
}

// Each case sets up one failure and starts the client. It then checks the expected lines in order,
// the wait and the next attempt number. Finally it stops the client and restores the hub hook, the
// server answers and the credentials, so the next case starts clean.
TEST_F(RealtimeClientTest, RefusedAndBrokenUpgradesEndWithTheirErrorAndWait) {
    QMetaObject::Connection cut;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList lines;  // written, in this order, after the attempt
        qint64 waitMs;
        int nextAttempt;
    };
    // A 403 gets a 60 s wait and leaves the attempt number at 1; the other cases get the normal 1
    // s backoff and attempt 2.
    const Case cases[] = {
        {"403",
         [&] { server.enqueue("realtime/ws", Answer::refuseUpgrade(403)); },
         {"RealtimeClient receive failed status=403 code=url--1011",
          "RealtimeClient: upgrade forbidden (403) — long backoff"},
         60000,
         1},
        {"500",
         [&] { server.enqueue("realtime/ws", Answer::envelope(50000, "boom-message", {}, 500)); },
         {"RealtimeClient receive failed status=500 code=url--1011",
          "RealtimeClient transport retry"},
         1000,
         2},
        {"accepted then cut",
         [&] {
             // A queued hook drops the account as soon as its single connection appears. The
             // upgrade succeeds (status 101) and the receive then fails with url--1005.
             cut = QObject::connect(
                 &hub(), &server::RealtimeHub::connectionsChanged, &hub(),
                 [this] {
                     if (hub().connectionCount(userId) == 1) hub().disconnectAccount(userId);
                 },
                 Qt::QueuedConnection);
         },
         {"RT> upgrade SUCCESS, first frame received",
          "RealtimeClient receive failed status=101 code=url--1005",
          "RealtimeClient transport retry"},
         1000,
         2},
        {"never answered",
         [&] { server.enqueue("realtime/ws", Answer::neverAnswer()); },
         {"RealtimeClient transport retry"},
         1000,
         2},
        {"request setup",
         [&] { keychain.deleteCredentials(); },
         {"RealtimeClient request setup failed code=auth-40100", "RealtimeClient transport retry"},
         1000,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::Capture lines;
        c.arrange();
        realtime->start();
        // Each case starts a new loop, so the count of "reconnect loop entered" lines is this
        // case's round number. It lets waitForLine wait for this round's resume call and this
        // round's request.
        if (QString(c.name) == "never answered") {
            // The handshake gives up after 30 s of the clock, and not before.
            ASSERT_TRUE(
                waitForLine("RT> task.resume() called", log.count("RT> reconnect loop entered")));
            ASSERT_TRUE(
                server.waitForRequests("realtime/ws", int(server.requests("realtime/ws").size())));
            // The handshake is given up after exactly 30 s on the clock: no retry at 29999 ms, one
            // at 30000 ms.
            clock.advance(29999);
            QCoreApplication::processEvents();
            EXPECT_FALSE(lines.contains("RealtimeClient transport retry"));
            clock.advance(1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines.contains(c.lines.last()); }, 10000));
        // Only expected lines are kept, so unrelated lines in between do not matter but their
        // order does.
        QStringList written;
        for (const QString& line : lines.lines())
            if (c.lines.contains(line)) written << line;
        EXPECT_EQ(written, c.lines);
        EXPECT_EQ(lines.count("RT> connection ended (defer cleanup)"),
                  QString(c.name) == "request setup" ? 0 : 1);
        passWait(c.waitMs, c.nextAttempt);

        // The loop must have exited before the next case; otherwise two loops would share the
        // server's queue.
        realtime->stop();
        ASSERT_TRUE(
            waitForLine("RT> reconnect loop exited", log.count("RT> reconnect loop entered")));
        QObject::disconnect(cut);
        server.clearAnswers();
        keychain.saveCredentials(credentials);
    }
}

// Queue: one cut, two 403s, then a normal upgrade. After the cut the attempt number is 2; each 403
// waits a full 60 s and leaves it at 2; the fourth upgrade connects.
TEST_F(RealtimeClientTest, A403WaitsAMinuteEachTimeWithTheAttemptNumberUnchanged) {
    server.enqueue("realtime/ws", Answer::cutMidAnswer());
    server.enqueue("realtime/ws", Answer::refuseUpgrade(403));
    server.enqueue("realtime/ws", Answer::refuseUpgrade(403));
    realtime->start();
    ASSERT_TRUE(waitForLine("RealtimeClient transport retry"));
    passWait(1000, 2);
    ASSERT_TRUE(waitForLine("long backoff", 1));
    passWait(60000, 2);
    ASSERT_TRUE(waitForLine("long backoff", 2));
    passWait(60000, 2);
    ASSERT_TRUE(waitForConnections(1));
}

TEST_F(RealtimeClientTest, A401RefreshesOnceAndReconnectsAtOnceWithTheNewToken) {
    PostedNotifications posted({NotificationName::realtimeDidReconnect});
    server.enqueue("realtime/ws", Answer::cutMidAnswer());
    realtime->start();
    ASSERT_TRUE(waitForLine("RealtimeClient transport retry"));
    // Tokens expire during the first backoff, so the second upgrade is refused with 401.
    server.contract().expireAccessTokens(userId);
    passWait(1000, 2);

    ASSERT_TRUE(waitForLine("RealtimeClient receive failed status=401 code=url--1011"));
    ASSERT_TRUE(waitForConnections(1));
    sync();
    EXPECT_EQ(server.requests("auth/refresh").size(), 1);
    const std::optional<AuthCredentials> fresh = keychain.loadCredentials();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->accessToken, credentials.accessToken);
    const auto upgrades = server.requests("realtime/ws");
    ASSERT_EQ(upgrades.size(), 3);
    EXPECT_EQ(upgrades.last().header("Authorization"), "Bearer " + fresh->accessToken.toUtf8());
    // The third upgrade arrives at the same clock time as the second. After the refresh the client
    // reconnects at once, with no backoff.
    EXPECT_EQ(upgrades.last().receivedAtMs, upgrades[1].receivedAtMs);  // no wait
    // The refresh reset the counter: this hello is no reconnection.
    EXPECT_EQ(attemptLines().last(), QString("RT> attempt #1 — runConnection()"));
    EXPECT_EQ(posted.count(NotificationName::realtimeDidReconnect), 0);
}

// The refresh fails with 20011, so the account signs out with tokenInvalid. The userDidLogout
// notification stops the loop, and after two minutes no further upgrade has been made.
TEST_F(RealtimeClientTest, ARefreshRefusedWith20011SignsOutAndTheLoopEnds) {
    realtime->bootstrap();
    server.contract().expireAccessTokens(userId);
    server.enqueue("auth/refresh", Answer::envelope(20011, "boom-message", {}, 401));
    ASSERT_TRUE(waitForLine("RT> reconnect loop exited"));
    ASSERT_EQ(account.logouts.size(), 1u);
    EXPECT_EQ(account.logouts[0], LogoutReason::tokenInvalid);
    EXPECT_TRUE(log.contains("RT> .userDidLogout received -> stop()"));
    EXPECT_FALSE(realtime->isRunning());
    clock.advance(120000);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests("realtime/ws").size(), 1);
}

TEST_F(RealtimeClientTest, ARefreshThatTimesOutWaitsAndTriesAgain) {
    // The client is rebuilt with quick timeouts so a refresh that is never answered fails quickly.
    client = server.makeClient(keychain, clock, quickTimeouts());
    refresher = std::make_shared<TokenRefresher>(*client, stored, clock);
    realtime = std::make_unique<RealtimeClient>(*client, refresher, account, clock);
    server.contract().expireAccessTokens(userId);
    server.setAnswer("auth/refresh", Answer::neverAnswer());
    SystemLog::Capture retries;
    realtime->start();
    passRetryWaits(2, retries);
    // The failed refresh counts as a failure: the larger of 2 s and 1 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return realtime->reconnectAttempt() == 1; }, 10000));
    // Three refresh requests have reached the server by the time the attempt counter reaches 1;
    // the fourth, after the 2 s wait, is answered and the socket connects.
    EXPECT_EQ(server.requests("auth/refresh").size(), 3);
    server.clearAnswers();
    passWait(2000, 2);
    ASSERT_TRUE(waitForConnections(1));
    EXPECT_EQ(server.requests("auth/refresh").size(), 4);
}

// ---------------------------------------------------------------- the storm

TEST_F(RealtimeClientTest, AServerThatRefusesFreshTokensGetsGrowingWaitsAndFewRefreshes) {
    // CountingRefresher wraps the real refresher and counts its calls. Every upgrade is refused
    // with 401, so each attempt asks for a new token.
    auto counting = std::make_shared<CountingRefresher>(*refresher);
    realtime = std::make_unique<RealtimeClient>(*client, counting, account, clock);
    server.setAnswer("realtime/ws", Answer::refuseUpgrade(401));
    realtime->start();
    const qint64 begin = clock.nowMs();
    std::vector<qint64> waits;
    int refusals = 0;
    // For 10 minutes on the clock, each refusal records how long passes before the next refresh
    // call.
    while (clock.nowMs() - begin < 600'000) {
        ++refusals;
        ASSERT_TRUE(waitForLine("status=401", refusals));
        // Right after a refusal the loop either asked for a refresh or waits
        // before it does.
        qint64 waited = 0;
        // Time is stepped in 1 s increments until the refresh for this refusal is seen. The 60 s
        // limit stops the loop if no refresh ever comes.
        while (counting->calls < refusals && waited <= 60'000) {
            clock.advance(1000);
            waited += 1000;
        }
        waits.push_back(waited);
    }
    // The first eight waits total 91 s (0+1+2+4+8+16+30+30). The remaining ~509 s allow about 17
    // more 30 s waits, so at most 26 refreshes fit in the window.
    EXPECT_LE(counting->calls, 26);
    EXPECT_LE(server.requests("auth/refresh").size(), 26);
    ASSERT_GE(waits.size(), 8u);
    const std::vector<qint64> first(waits.begin(), waits.begin() + 8);
    EXPECT_EQ(first, (std::vector<qint64>{0, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    for (size_t i = 8; i < waits.size(); ++i) EXPECT_EQ(waits[i], 30000);
    EXPECT_EQ(realtime->reconnectAttempt(), RealtimeClient::kMaxReconnectAttempt);
}

// ---------------------------------------------------------------- account events

TEST_F(RealtimeClientTest, AccountEventsSignOutCloseWith1001AndDoNotReconnect) {
    // Each account event maps to a logout reason. After every event the loop exits, the socket
    // closes with 1001 (going away), and no new upgrade follows within two minutes.
    const std::pair<const char*, LogoutReason> cases[] = {
        {"account_banned", LogoutReason::accountDisabled},
        {"account_cancelled", LogoutReason::accountDisabled},
        {"device_kicked", LogoutReason::deviceRevoked},
        {"force_logout", LogoutReason::tokenInvalid},
    };
    realtime->bootstrap();
    int round = 0;
    for (const auto& [type, reason] : cases) {
        SCOPED_TRACE(type);
        ++round;
        // From the second round on, posting userDidLogin starts the client again, through the
        // subscription set up by bootstrap().
        if (round > 1) NotificationCenter::defaultCenter().post(NotificationName::userDidLogin);
        ASSERT_TRUE(waitForConnections(1));
        sync();
        hub().sendEvent(userId, type, QJsonObject{{"reason", "boom-message"}});
        ASSERT_TRUE(waitForLine("RT> reconnect loop exited", round));
        ASSERT_TRUE(QTest::qWaitFor([&] { return int(account.logouts.size()) == round; }, 10000));
        EXPECT_EQ(account.logouts.back(), reason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hub().closeCodes().size() == round; }, 10000));
        EXPECT_EQ(hub().closeCodes().back(), int(QWebSocketProtocol::CloseCodeGoingAway));
        clock.advance(120000);
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests("realtime/ws").size(), round);
        // account.loggedIn is set back to true before the next round's sign-in.
        account.loggedIn = true;
    }
}

// ---------------------------------------------------------------- frames

TEST_F(RealtimeClientTest, ABadFrameIsDroppedWithItsLineAndTheNextOneIsHandled) {
    PostedNotifications posted({NotificationName::realtimeUserNotification});
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    // The frames are: not JSON, missing server_time, server_time as a string, title as a number,
    // and a hello whose interval is a string. Each must log one decode failure.
    const QString frames[] = {
        "not json",
        R"({"type":"notification","data":{"title":"t"}})",
        R"({"type":"notification","server_time":"1","data":{"title":"t"}})",
        R"({"type":"notification","server_time":1,"data":{"title":7}})",
        R"({"type":"hello","server_time":1,"data":{"heartbeat_interval_seconds":"3"}})",
    };
    int decodeFailures = 0;
    for (const QString& frame : frames) {
        SCOPED_TRACE(frame.toStdString());
        hub().sendRaw(userId, frame);
        ASSERT_TRUE(waitForLine("RealtimeClient envelope decode failed", ++decodeFailures));
        // A valid frame right after each bad one must still be posted. A bad frame is dropped
        // without closing the connection.
        hub().sendRaw(userId, R"({"type":"notification","server_time":1,"data":{"title":"好"}})");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return posted.count(NotificationName::realtimeUserNotification) == decodeFailures;
            },
            10000));
    }
    // Binary frames are read alike.
    hub().sendBinary(userId, R"({"type":"notification","server_time":1,"data":{"title":"二"}})");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return posted.count(NotificationName::realtimeUserNotification) == 6; }, 10000));
    EXPECT_EQ(posted.received.back().userInfo.value("title").toString(), QString("二"));
    // These two bytes are not valid JSON, so they give the sixth decode failure.
    hub().sendBinary(userId, QByteArray("\xff\xfe", 2));
    ASSERT_TRUE(waitForLine("RealtimeClient envelope decode failed", 6));
    // A server "error" event is only logged; the connection stays up, and there is no new upgrade.
    hub().sendEvent(userId, "error", QJsonObject{{"message", "boom-message"}});
    ASSERT_TRUE(waitForLine("RealtimeClient server error event"));
    EXPECT_EQ(hub().connectionCount(userId), 1);
    EXPECT_EQ(server.requests("realtime/ws").size(), 1);
}

TEST_F(RealtimeClientTest, AnUnknownTypeIsLoggedAsShortPrintableAscii) {
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    // Control characters and non-ASCII characters are removed before the length cut. "evil" +
    // "line" leaves 8 characters, and the 100 x's fill the rest up to 64, giving "evillinexxx"
    // plus 53 more x's.
    const QString type = QStringLiteral("evil\nline\t\u00e9\u4e2d") + QString(100, u'x');
    hub().sendEvent(userId, type);
    ASSERT_TRUE(waitForLine("RealtimeClient: unknown event type="));
    QString line;
    for (const QString& l : log.lines())
        if (l.startsWith("RealtimeClient: unknown event type=")) line = l;
    EXPECT_EQ(line, "RealtimeClient: unknown event type=evillinexxx" + QString(53, u'x'));
    EXPECT_EQ(RealtimeClient::logSafe("Hello"), QString("Hello"));  // case kept, nothing else
    EXPECT_EQ(hub().connectionCount(userId), 1);
}

TEST_F(RealtimeClientTest, MessagesOverOneMebibyteAreRefused) {
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    sync();
    // The title alone is kMaxIncomingMessageBytes long, so the whole message exceeds the limit.
    // The socket refuses it, the connection drops into a transport retry, and nothing is posted.
    const QString big = R"({"type":"notification","server_time":1,"data":{"title":")" +
                        QString(RealtimeSocket::kMaxIncomingMessageBytes, u'a') + R"("}})";
    PostedNotifications posted({NotificationName::realtimeUserNotification});
    hub().sendRaw(userId, big);
    ASSERT_TRUE(waitForLine("RealtimeClient transport retry"));
    EXPECT_EQ(posted.count(NotificationName::realtimeUserNotification), 0);
}

// ---------------------------------------------------------------- notices

TEST_F(RealtimeClientTest, NoticesArePostedOncePerIdAndTheOldestIdIsForgottenAfter200) {
    PostedNotifications posted({NotificationName::realtimeUserNotification});
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    const auto notice = [&](const QString& id, const QJsonObject& data) {
        hub().sendEvent(userId, "notification", data,
                        id.isEmpty() ? std::nullopt : std::optional(id));
    };
    // A full notice has all five fields; posted userInfo must carry them unchanged.
    const QJsonObject full{{"title", "新版本"},
                           {"body", "b"},
                           {"link", "https://example.com/x"},
                           {"type", "update"},
                           {"version", "2.0"}};
    notice("e0", full);
    notice("e0", full);  // a repeat
    // Notices without an id are never recorded, so both copies are posted.
    notice("", QJsonObject{{"title", "只有标题"}});
    notice("", QJsonObject{{"title", "只有标题"}});  // no id: never de-duplicated
    // A notice without a title is not posted, but its id is still recorded, so the later full
    // "silent" notice is skipped. An empty title is not posted either.
    notice("silent", QJsonObject{{"body", "no title"}});
    notice("silent", full);  // recorded although nothing was posted
    notice("empty", QJsonObject{{"title", ""}});
    sync();
    ASSERT_EQ(posted.received.size(), 3u);
    EXPECT_EQ(posted.received[0].userInfo, (QVariantMap{{"title", "新版本"},
                                                        {"body", "b"},
                                                        {"link", "https://example.com/x"},
                                                        {"type", "update"},
                                                        {"version", "2.0"}}));
    // Fields missing from the notice are posted as empty strings.
    EXPECT_EQ(
        posted.received[1].userInfo,
        (QVariantMap{
            {"title", "只有标题"}, {"body", ""}, {"link", ""}, {"type", ""}, {"version", ""}}));

    // e0, silent and empty are held; 197 more fill the set to 200 with e0
    // still in it; the 201st distinct id pushes e0, the oldest, out.
    for (int i = 1; i <= 197; ++i) notice(QStringLiteral("n%1").arg(i), full);
    notice("e0", full);
    sync();
    EXPECT_EQ(posted.received.size(), 3u + 197u);
    EXPECT_EQ(realtime->seenNotificationIdCount(), 200);
    // n198 is the 201st distinct id and pushes out e0, so e0 is posted again. Recording e0 again
    // pushes out "silent", the oldest left; n1 is still held and is skipped. That gives two posts
    // and a set size of 200.
    notice("n198", full);
    notice("e0", full);
    notice("n1", full);  // still held
    sync();
    EXPECT_EQ(posted.received.size(), 3u + 197u + 2u);
    EXPECT_EQ(realtime->seenNotificationIdCount(), 200);
}

// ---------------------------------------------------------------- start, stop and bootstrap

TEST_F(RealtimeClientTest, StopEndsABackOffOrAReceiveAtOnce) {
    server.enqueue("realtime/ws", Answer::cutMidAnswer());
    realtime->start();
    ASSERT_TRUE(waitForLine("RealtimeClient transport retry"));
    realtime->stop();
    ASSERT_TRUE(waitForLine("RT> reconnect loop exited -> clearing connectionTask handle"));
    EXPECT_EQ(clock.pendingTimers(), 0);

    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    sync();
    realtime->stop();
    ASSERT_TRUE(waitForLine("RT> reconnect loop exited", 2));
    EXPECT_TRUE(waitForConnections(0));
    EXPECT_EQ(hub().closeCodes(), QList<int>{int(QWebSocketProtocol::CloseCodeGoingAway)});
    EXPECT_FALSE(realtime->isRunning());
    EXPECT_EQ(clock.pendingTimers(), 0);  // the heartbeat too
}

// Stopping and restarting at once gives two loops, with the old one ending after the new one has
// begun. The old loop closes only its own socket and must not clear the new loop's handle, so the
// client stays running and a further start() is ignored.
TEST_F(RealtimeClientTest, StopThenStartAtOnceLeavesOneLoopAndOneConnection) {
    realtime->start();
    ASSERT_TRUE(waitForConnections(1));
    sync();
    realtime->stop();
    realtime->start();
    ASSERT_TRUE(waitForLine("RT> reconnect loop exited"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return hub().closeCodes().size() == 1 && hub().connectionCount(userId) == 1 &&
                   server.requests("realtime/ws").size() == 2;
        },
        10000));
    sync();
    EXPECT_TRUE(realtime->isRunning());  // the old loop left the new handle alone
    realtime->start();
    EXPECT_TRUE(log.contains("RT> start() ignored: connectionTask already set"));
    // The new connection's heartbeat runs; nothing else is pending.
    EXPECT_EQ(clock.pendingTimers(), 1);
    clock.advance(120000);
    QCoreApplication::processEvents();
    EXPECT_EQ(hub().connectionCount(userId), 1);
    EXPECT_EQ(server.requests("realtime/ws").size(), 2);
}

// Bootstrapping while signed out only logs the check and waits. userDidLogin starts the client,
// and userDidLogout stops it and closes the socket.
TEST_F(RealtimeClientTest, BootstrapSignedOutWaitsForTheSignIn) {
    account.loggedIn = false;
    realtime->bootstrap();
    ASSERT_TRUE(waitForLine("RT> startIfLoggedIn: isLoggedIn=false"));
    EXPECT_TRUE(log.contains("RT> bootstrap fired"));
    EXPECT_FALSE(realtime->isRunning());
    EXPECT_TRUE(server.requests("realtime/ws").isEmpty());

    account.loggedIn = true;
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogin, {{"userId", userId}});
    ASSERT_TRUE(waitForConnections(1));
    EXPECT_TRUE(log.contains("RT> .userDidLogin received -> start()"));

    NotificationCenter::defaultCenter().post(NotificationName::userDidLogout,
                                             {{"reason", "userInitiated"}});
    ASSERT_TRUE(waitForLine("RT> reconnect loop exited"));
    EXPECT_TRUE(waitForConnections(0));
}

// Bootstrapping while signed in starts the loop. The later userDidLogin calls start() again, which
// is ignored, leaving one loop and one upgrade.
TEST_F(RealtimeClientTest, BootstrapSignedInWithASignInGivesOneLoop) {
    realtime->bootstrap();
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogin, {{"userId", userId}});
    ASSERT_TRUE(waitForConnections(1));
    sync();
    EXPECT_TRUE(log.contains("RT> startIfLoggedIn: isLoggedIn=true"));
    EXPECT_EQ(log.count("RT> start() spawning reconnect loop"), 1);
    EXPECT_EQ(log.count("RT> start() ignored: connectionTask already set"), 1);
    EXPECT_EQ(log.count("RT> reconnect loop entered"), 1);
    EXPECT_EQ(server.requests("realtime/ws").size(), 1);
}

}  // namespace

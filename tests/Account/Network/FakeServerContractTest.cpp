/*
 * Checks the rules of the fake server's contract: token checks and rotation, sign-in slowdown,
 * push and pull with versions and cursors, page bounds, blob uploads, the realtime socket and
 * scripted answers. Requests go through the real APIClient. SetUp registers an account, signs in
 * device DEVICE-1 and saves that session in the keychain, so bearer calls carry its access token.
 * A test switches tokens by saving other credentials. The ManualClock moves token expiry and
 * sign-in delays forward. Some tests reach into server.contract() to change options, write store
 * rows or handle a request directly.
 */
#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AuthAPI.h"
#include "Account/Network/LoginResponseDTO.h"
#include "Account/Network/RefreshRequestDTO.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"

#include "support/AwaitTask.h"
#include "support/FakeServer.h"
#include "support/RawJsonRecord.h"
#include "support/RequestWitness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

#include <ctime>
#include <vector>

using namespace corvantile;
using corvantile::test::awaitTask;
using corvantile::test::FakeServer;
using corvantile::test::passEarlierRequests;
using corvantile::test::RawJsonRecord;
using Answer = FakeServer::Answer;
using AuthMode = APIClient::AuthMode;

namespace {

// The server side of the contract, spoken to through the real client.
class FakeServerContractTest : public ::testing::Test {
protected:
    // Saving the session is what gives later bearer calls an access token to send.
    void SetUp() override {
        userId = server.contract().addAccount("a@example.com", "pw");
        session = server.signedInCredentials(userId, "DEVICE-1");
        keychain.saveCredentials(session);
    }

    // Decodes any answer as a RawJsonRecord and returns its JSON object. With no body given,
    // nothing is encoded. A refusal throws an AuthAPIError out of awaitTask.
    QJsonObject call(const QString& path, const QString& method,
                     std::optional<QJsonObject> body = std::nullopt,
                     AuthMode auth = AuthMode::bearer) {
        std::optional<AnyEncodable> encoded;
        if (body) encoded = AnyEncodable(*body);
        return awaitTask(
                   client->performRequest<RawJsonRecord>(path, method, auth, encoded, {}, false))
            .json;
    }

    // Returns 0 when the call succeeds, so 0 means the request was accepted. Exceptions other than
    // AuthAPIError pass through.
    qint64 refusalCode(const QString& path, const QString& method,
                       std::optional<QJsonObject> body = std::nullopt,
                       AuthMode auth = AuthMode::bearer) {
        try {
            call(path, method, body, auth);
        } catch (const AuthAPIError& error) {
            return error.rawCode();
        }
        return 0;
    }

    // The operation id is built from the item id and the change time. For example, ("i1", 100)
    // gives "u:items:i1:100", so sending the same pair again replays the same operation. The
    // sort_order is 2^53+1, which a double cannot hold exactly, so a pull can show whether
    // integers survive without loss.
    static QJsonObject itemChange(const QString& id, qint64 modifiedAt, const QString& text) {
        return QJsonObject{{"client_op_id", QString("u:items:%1:%2").arg(id).arg(modifiedAt)},
                           {"item_id", id},
                           {"group_id", "temporary"},
                           {"content_type", "text"},
                           {"text_content", text},
                           {"visibility_type", 0},
                           {"sort_order", QJsonValue(qint64(9007199254740993LL))},
                           {"last_modified_device_id", "DEVICE-1"},
                           {"last_modified_at", QJsonValue(modifiedAt)},
                           {"is_deleted", false}};
    }

    ManualClock clock;
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clock);
    // Tasks a test started and lets run; kept until it ends.
    std::vector<QCoro::Task<>> tasks;
    // Filled in by SetUp, not here, because the server is built first.
    QString userId;
    AuthCredentials session;
};

TEST_F(FakeServerContractTest, TokensAreCheckedAndARefreshRotatesBothOfThem) {
    // A valid bearer token is answered with the device it was issued to.
    EXPECT_EQ(call("sync/session/end", "POST").value("device_id").toString(), QString("DEVICE-1"));

    // The refresh is sent without a bearer header, with the refresh token in the body.
    const QJsonObject rotated = call(
        "auth/refresh", "POST", RefreshRequestDTO{session.refreshToken}.toJson(), AuthMode::none);
    EXPECT_NE(rotated.value("access_token").toString(), session.accessToken);
    EXPECT_EQ(refusalCode("sync/session/end", "POST"), 40100);  // the old token is gone
    // The old refresh token too, once the short grace for a lost answer is over.
    clock.advance(server::ServerContract::defaultOptions().refreshGraceSeconds * 1000);
    EXPECT_EQ(refusalCode("auth/refresh", "POST", RefreshRequestDTO{session.refreshToken}.toJson(),
                          AuthMode::none),
              20010);

    AuthCredentials current = session;
    current.accessToken = rotated.value("access_token").toString();
    keychain.saveCredentials(current);
    // Once the rotated access token is saved, the same route is accepted again.
    EXPECT_EQ(refusalCode("sync/session/end", "POST"), 0);
    // Forced expiry and natural expiry below must both give the same refusal code.
    server.contract().expireAccessTokens(userId);
    EXPECT_EQ(refusalCode("sync/session/end", "POST"), 20016);

    const AuthCredentials fresh = server.signedInCredentials(userId, "DEVICE-1");
    keychain.saveCredentials(fresh);
    // A fresh session starts its 3600-second life at the current clock time, so advancing exactly
    // that long ends it.
    clock.advance(3600 * 1000);  // the access token's life is over
    EXPECT_EQ(refusalCode("sync/session/end", "POST"), 20016);

    // A disabled account: the sync routes answer with the sync layer's code,
    // the account routes and the refresh with the account code, all 403.
    const AuthCredentials beforeDisabled = server.signedInCredentials(userId, "DEVICE-1");
    keychain.saveCredentials(beforeDisabled);
    server.contract().setAccountDisabled(userId, true);
    // Like refusalCode, but it also returns the HTTP status; (0, 0) means the call succeeded.
    const auto refusal = [&](const QString& path, const QString& method,
                             std::optional<QJsonObject> body = std::nullopt,
                             AuthMode auth = AuthMode::bearer) -> std::pair<qint64, qint64> {
        try {
            call(path, method, body, auth);
        } catch (const AuthAPIError& error) {
            return {error.rawCode(), error.httpStatus()};
        }
        return {0, 0};
    };
    using Refusal = std::pair<qint64, qint64>;
    EXPECT_EQ(refusal("sync/session/start", "POST"), Refusal(10021, 403));
    EXPECT_EQ(refusal("sync/session/end", "POST"), Refusal(10021, 403));
    EXPECT_EQ(refusal("sync/pull?resource=items&since=0&limit=500", "GET"), Refusal(10021, 403));
    EXPECT_EQ(
        refusal("sync/push", "POST", QJsonObject{{"resource", "items"}, {"changes", QJsonArray{}}}),
        Refusal(10021, 403));
    EXPECT_EQ(refusal("auth/refresh", "POST",
                      RefreshRequestDTO{beforeDisabled.refreshToken}.toJson(), AuthMode::none),
              Refusal(20009, 403));
    // A new session is saved before sign-out is tried.
    keychain.saveCredentials(server.signedInCredentials(userId, "DEVICE-1"));
    EXPECT_EQ(refusal("auth/logout", "POST"), Refusal(20009, 403));
}

// Wrong passwords slow the answers to the next wrong ones for the address,
// more with each, but never lock the account: the right password is answered
// as soon as it is checked, also while guesses wait, so whoever knows the
// address cannot keep its owner out.
TEST_F(FakeServerContractTest, RepeatedWrongPasswordsSlowTheAddressButNeverLockIt) {
    // The code stays -1 until the attempt finishes; done is set last, after the code.
    struct Attempt {
        bool done = false;
        qint64 code = -1;
    };
    // Starts a sign-in and lets it run; its outcome lands in the attempt.
    const auto start = [&](const QString& email, const QString& password) {
        // The outcome is shared, so it lives on after this lambda returns. The coroutine lambda
        // captures nothing and takes its arguments by value. The coroutine frame keeps copies of
        // its parameters but not of a lambda's captures.
        auto attempt = std::make_shared<Attempt>();
        auto run = [](APIClient* api, QString email, QString password,
                      std::shared_ptr<Attempt> into) -> QCoro::Task<> {
            try {
                co_await AuthAPI::login(email, password, *api);
                into->code = 0;
            } catch (const AuthAPIError& error) {
                into->code = error.rawCode();
            }
            into->done = true;
        };
        auto task = run(client.get(), email, password, attempt);
        // The task is kept in the fixture so it can keep running after the lambda returns.
        tasks.push_back(std::move(task));
        return attempt;
    };
    const auto answered = [](const std::shared_ptr<Attempt>& attempt, int withinMs = 5000) {
        // qWaitFor spins the event loop until the flag is set or the time runs out.
        return QTest::qWaitFor([&] { return attempt->done; }, withinMs);
    };
    // An answer sent at once would reach the client before the answer to a
    // request made after the attempt.
    const auto stillWaiting = [&](const std::shared_ptr<Attempt>& attempt) {
        passEarlierRequests(*client);
        return !attempt->done;
    };

    // The first three failures are answered at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const auto wrong = start("a@example.com", "wrong");
        ASSERT_TRUE(answered(wrong));
        EXPECT_EQ(wrong->code, 20002);
    }
    // The fourth waits a second, the fifth two.
    auto fourth = start("A@example.com", "wrong");
    EXPECT_TRUE(stillWaiting(fourth));
    // Advancing the manual clock by the one-second delay releases the held answer.
    clock.advance(1000);
    ASSERT_TRUE(answered(fourth));
    EXPECT_EQ(fourth->code, 20002);
    auto fifth = start("a@example.com", "wrong");
    EXPECT_TRUE(stillWaiting(fifth));
    // Another address is not slowed by this one's failures.
    auto other = start("b@example.com", "pw");
    ASSERT_TRUE(answered(other));
    EXPECT_EQ(other->code, 20002);
    // The right password, sent while a wrong one waits, does not wait
    // behind it: no lock-out.
    auto right = start("a@example.com", "pw");
    ASSERT_TRUE(answered(right));
    EXPECT_EQ(right->code, 0);
    // The fifth is still held at its two-second delay after the right password was answered.
    EXPECT_TRUE(stillWaiting(fifth));
    clock.advance(2000);
    ASSERT_TRUE(answered(fifth));
    EXPECT_EQ(fifth->code, 20002);
    // And the success clears the address's failures.
    auto again = start("a@example.com", "wrong");
    ASSERT_TRUE(answered(again));
    EXPECT_EQ(again->code, 20002);

    // Without the device id header the sign-in is refused.
    EXPECT_EQ(refusalCode("auth/login", "POST",
                          QJsonObject{{"email", "a@example.com"},
                                      {"password", "pw"},
                                      {"device_id", "D"},
                                      {"device_os", "Linux"},
                                      {"device_name", "n"}},
                          AuthMode::none),
              20014);
}

// An address without an account costs the server the same work as one with
// an account: its answer does not tell which addresses have one. Measured in
// the thread's CPU time, which other load on the machine does not change.
TEST_F(FakeServerContractTest, AnUnknownAddressCostsTheSameDerivationAsAKnownOne) {
    // 600000 rounds make each derivation long enough to measure against the noise of the timer.
    server.contract().options().passwordHashIterations = 600000;
    server.contract().addAccount("known@example.com", "right password");
    const auto cpuMsOfSignIn = [&](const QString& email) {
        // The request is handed straight to the contract's handler, without the network or the
        // client. Only the handler's own work runs on this thread between the two clock readings.
        corvantile::server::ContractRequest request;
        request.method = "POST";
        request.route = QStringLiteral("auth/login");
        request.path = QStringLiteral("/api/v1/auth/login");
        request.headers = {{"X-Device-Id", "D"}};
        request.body = QJsonDocument(QJsonObject{{"email", email},
                                                 {"password", "wrong password"},
                                                 {"device_id", "D"},
                                                 {"device_os", "Linux"},
                                                 {"device_name", "n"}})
                           .toJson(QJsonDocument::Compact);
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const corvantile::server::ContractResponse answer = server.contract().handle(request);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        EXPECT_EQ(answer.status, 401);
        // The nanosecond difference may be negative; the sum is still right. For example, from 1 s
        // 900 ms to 2 s 100 ms gives 1000 + (-800) = 200 ms.
        return double(after.tv_sec - before.tv_sec) * 1000 +
               double(after.tv_nsec - before.tv_nsec) / 1e6;
    };
    const double known = cpuMsOfSignIn("known@example.com");
    const double unknown = cpuMsOfSignIn("nobody@example.com");
    EXPECT_GT(known, 20.0) << "a derivation of 600000 rounds";
    // Each measurement must be within a factor of two of the other, in either direction.
    EXPECT_GT(unknown, known / 2) << "unknown " << unknown << " ms, known " << known << " ms";
    EXPECT_LT(unknown, known * 2) << "unknown " << unknown << " ms, known " << known << " ms";
}

TEST_F(FakeServerContractTest, PushAndPullFollowVersionsCursorsAndConflicts) {
    // The third change lacks most fields. It is answered with its own error ack while the first
    // two are accepted. Acks come back in the order of the changes.
    const QJsonObject pushed =
        call("sync/push", "POST",
             QJsonObject{
                 {"resource", "items"},
                 {"changes", QJsonArray{itemChange("i1", 100, "one"), itemChange("i2", 100, "two"),
                                        QJsonObject{{"client_op_id", "bad"}, {"item_id", "i3"}}}}});
    const QJsonArray acks = pushed.value("acks").toArray();
    ASSERT_EQ(acks.size(), 3);
    EXPECT_EQ(acks[0].toObject().value("status").toString(), QString("accepted"));
    // Versions are handed out in push order, so i1 gets 1 and i2 gets 2.
    EXPECT_EQ(acks[1].toObject().value("version").toInteger(), 2);
    EXPECT_EQ(acks[2].toObject().value("status").toString(), QString("error"));
    EXPECT_EQ(acks[2].toObject().value("code").toInteger(), 40000);

    // With limit=1 only i1 comes back. next_cursor is its version, 1, and has_more says i2
    // remains.
    const QJsonObject page = call("sync/pull?resource=items&since=0&limit=1", "GET");
    EXPECT_EQ(page.value("items").toArray().size(), 1);
    EXPECT_TRUE(page.value("has_more").toBool());
    EXPECT_EQ(page.value("next_cursor").toInteger(), 1);
    const QJsonObject record = page.value("items").toArray()[0].toObject();
    EXPECT_EQ(record.value("user_id").toString(), userId);
    // The value is read through QVariant as a 64-bit integer, so 2^53+1 is compared exactly.
    EXPECT_EQ(record.value("sort_order").toVariant().toLongLong(), 9007199254740993LL);

    // An older change loses; a replayed operation gets its first answer again.
    const QJsonArray conflict =
        call("sync/push", "POST",
             QJsonObject{
                 {"resource", "items"},
                 {"changes", QJsonArray{itemChange("i1", 50, "old"), itemChange("i2", 100, "x")}}})
            .value("acks")
            .toArray();
    EXPECT_EQ(conflict[0].toObject().value("status").toString(), QString("conflict"));
    EXPECT_EQ(
        conflict[0].toObject().value("server_item").toObject().value("text_content").toString(),
        QString("one"));
    EXPECT_EQ(conflict[1].toObject().value("version").toInteger(), 2);

    // Nothing is newer than version 2, so the page is empty and the cursor stays put.
    const QJsonObject rest = call("sync/pull?resource=items&since=2&limit=500", "GET");
    EXPECT_TRUE(rest.value("items").toArray().isEmpty());
    EXPECT_EQ(rest.value("next_cursor").toInteger(), 2);
    EXPECT_FALSE(rest.value("has_more").toBool());

    // After the store is cleared, the cursor falls back to 0 even though the client asked from 2.
    server.contract().store().clear(userId);  // the server lost the account's data
    EXPECT_EQ(
        call("sync/pull?resource=items&since=2&limit=500", "GET").value("next_cursor").toInteger(),
        0);
    // A resource other than items is refused with the same code as the malformed change.
    EXPECT_EQ(refusalCode("sync/pull?resource=photos&since=0&limit=500", "GET"), 40000);
}

// Pages of several megabytes: each record as stored, in order, whole, and
// a changed row is written anew.
TEST_F(FakeServerContractTest, LargePullPagesArriveWholeWithEveryRowAsLastChanged) {
    // Each text is 100000 copies of one letter, chosen by i % 26, plus an edit mark. For example,
    // row 7 gets 'h' and ends in '0', or '1' after its edit.
    const auto text = [](int i, char edit) {
        return QString(100'000, QChar(u'a' + i % 26)) + edit;
    };
    constexpr int kRows = 40;  // about four megabytes
    for (int i = 0; i < kRows; ++i) {
        QJsonObject change = itemChange(QStringLiteral("big-%1").arg(i), 100, text(i, '0'));
        // Rows are written straight into the store, not pushed. Their versions, 1 to 40 as the
        // next_cursor check below implies, follow the order of the writes.
        server.contract().store().putRow(userId, "items", change);
    }
    // Editing big-7 gives it version 41. It moves to the end of the pull, and the cursor becomes
    // kRows + 1.
    call("sync/push", "POST",
         QJsonObject{{"resource", "items"},
                     {"changes", QJsonArray{itemChange("big-7", 200, text(7, '1'))}}});

    // The second round checks that a pull changes nothing, so the same page comes back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QJsonObject page = call("sync/pull?resource=items&since=0&limit=500", "GET");
        const QJsonArray items = page.value("items").toArray();
        ASSERT_EQ(items.size(), kRows);
        EXPECT_EQ(page.value("resource").toString(), QString("items"));
        EXPECT_EQ(page.value("next_cursor").toInteger(), kRows + 1);
        EXPECT_FALSE(page.value("has_more").toBool());
        QStringList order;
        for (const QJsonValue& value : items) {
            const QJsonObject record = value.toObject();
            const QString id = record.value("item_id").toString();
            order.append(id);
            // mid(4) drops the "big-" prefix to get the row number.
            const int i = id.mid(4).toInt();
            EXPECT_EQ(record.value("text_content").toString(), text(i, i == 7 ? '1' : '0'))
                << qPrintable(id);
            EXPECT_EQ(record.value("user_id").toString(), userId);
        }
        EXPECT_EQ(order.last(), QString("big-7"));  // the newest version comes last
    }
}

// A page holds no more rows than fit in the server's bound for a page's
// bytes, and at least one whatever its size; the pages after it carry on
// where it stopped, each row once, in order.
TEST_F(FakeServerContractTest, PullPagesAreBoundedByTheirBytesAsWellAsTheirCount) {
    server.contract().options().maxPullPageBytes = 1024 * 1024;
    constexpr int kRows = 30;
    // The ids are zero-padded, so their text order matches their number order. Each row is just
    // over 100000 bytes as JSON, so ten fit under the 1 MiB bound of 1048576 bytes and eleven do
    // not.
    for (int i = 0; i < kRows; ++i)
        server.contract().store().putRow(
            userId, "items",
            itemChange(QStringLiteral("row-%1").arg(i, 2, 10, QChar('0')), 100,
                       QString(100'000, 'r')));
    // One row larger than the bound comes alone.
    server.contract().store().putRow(userId, "items",
                                     itemChange("huge", 100, QString(1'500'000, 'h')));

    QStringList ids;
    QList<int> sizes;
    qint64 since = 0;
    // The limit of 20 pages only stops the loop if has_more never turns false.
    for (int page = 0; page < 20; ++page) {
        const QJsonObject answer =
            call(QStringLiteral("sync/pull?resource=items&since=%1&limit=500").arg(since), "GET");
        const QJsonArray items = answer.value("items").toArray();
        qint64 bytes = 0;
        for (const QJsonValue& item : items) {
            ids.append(item.toObject().value("item_id").toString());
            // Size is counted as each row's compact JSON, the same form the bound is checked
            // against.
            bytes += QJsonDocument(item.toObject()).toJson(QJsonDocument::Compact).size();
        }
        // A page of one row may exceed the bound, so only pages with more rows are checked.
        if (items.size() > 1) {
            EXPECT_LE(bytes, 1024 * 1024);
        }
        sizes.append(int(items.size()));
        since = answer.value("next_cursor").toInteger();
        if (!answer.value("has_more").toBool()) break;
    }
    QStringList expected;
    for (int i = 0; i < kRows; ++i) expected << QStringLiteral("row-%1").arg(i, 2, 10, QChar('0'));
    expected << "huge";
    EXPECT_EQ(ids, expected);
    // Thirty rows at ten per page give three full pages; the 1.5-million-character row then comes
    // alone.
    EXPECT_EQ(sizes, (QList<int>{10, 10, 10, 1}));
    // The last cursor is the version of "huge", the 31st row written.
    EXPECT_EQ(since, kRows + 1);

    // The count still bounds it too.
    const QJsonObject two = call("sync/pull?resource=items&since=0&limit=2", "GET");
    EXPECT_EQ(two.value("items").toArray().size(), 2);
    EXPECT_TRUE(two.value("has_more").toBool());
}

TEST_F(FakeServerContractTest, BlobsAreCheckedStoredAndDescribedOnTheirItem) {
    // The item is pushed first, because the blob is stored against it and later described on it.
    call("sync/push", "POST",
         QJsonObject{{"resource", "items"}, {"changes", QJsonArray{itemChange("img", 100, "")}}});
    const QByteArray image(4096, '\x42');
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

    const auto upload = [&](const QByteArray& bytes, const QString& declared) {
        return client->upload<RawJsonRecord>("sync/blob/img", AuthMode::bearer, bytes,
                                             "application/octet-stream",
                                             {{"X-Blob-SHA256", declared}});
    };
    try {
        // A declared hash of 64 zeros does not match the content, so it is refused before the size
        // is checked.
        awaitTask(upload(image, QString(64, u'0')));
        FAIL() << "expected a checksum refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 10013);
    }
    // With the limit at 1000 bytes, the 4096-byte upload is refused with HTTP 413.
    server.contract().store().setMaxBlobBytes(1000);
    try {
        awaitTask(upload(image, sha));
        FAIL() << "expected a size refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 10012);
        EXPECT_EQ(error.httpStatus(), 413);
    }
    server.contract().store().setMaxBlobBytes(1 << 20);
    // The correct hash under a 1 MiB limit is accepted, and the answer reports the stored size.
    EXPECT_EQ(awaitTask(upload(image, sha)).json.value("size").toInteger(), image.size());

    const QJsonObject item = call("sync/pull?resource=items&since=0&limit=500", "GET")
                                 .value("items")
                                 .toArray()[0]
                                 .toObject();
    // The pulled item now carries the blob's hash, its size and a non-empty etag.
    const QJsonObject meta = item.value("image_blob_meta").toObject();
    EXPECT_EQ(meta.value("sha256").toString(), sha);
    EXPECT_EQ(meta.value("size").toInteger(), image.size());
    EXPECT_FALSE(meta.value("etag").toString().isEmpty());
}

TEST_F(FakeServerContractTest, TheRealtimeChannelGreetsAnswersPingsAndCarriesEvents) {
    QWebSocket socket;
    // The socket takes the client's TLS settings so it can reach the fake server.
    socket.setSslConfiguration(client->sslConfiguration());
    QStringList frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { frames << text; });
    socket.open(awaitTask(client->makeWebSocketRequest("realtime/ws")));
    // The first frame is sent unprompted: a hello giving a 30-second heartbeat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 10000));
    const QJsonObject hello = QJsonDocument::fromJson(frames[0].toUtf8()).object();
    EXPECT_EQ(hello.value("type").toString(), QString("hello"));
    EXPECT_EQ(hello.value("data").toObject().value("heartbeat_interval_seconds").toInteger(), 30);

    socket.sendTextMessage(R"({"type":"ping","client_time":5})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 2; }, 10000));
    EXPECT_TRUE(frames[1].contains(R"("type":"pong")"));
    // The server has recorded only the ping as a received frame.
    EXPECT_EQ(server.contract().realtime().receivedFrames().size(), 1);

    // The event sent for this user reaches the open socket as the third frame and carries the
    // event id given here.
    EXPECT_EQ(server.contract().realtime().sendEvent(userId, "notification",
                                                     QJsonObject{{"title", "通知"}}, QString("e1")),
              1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 3; }, 10000));
    EXPECT_TRUE(frames[2].contains(R"("event_id":"e1")"));
    socket.close();
}

// Each case breaks the upgrade in a different way and names the HTTP status expected in the
// socket's error text.
TEST_F(FakeServerContractTest, UpgradesAreRefusedWithTheStatusOfTheTokenRule) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString expectedStatus;
    };
    const Case cases[] = {
        {"expired token", [&] { server.contract().expireAccessTokens(userId); }, "401"},
        {"disabled account", [&] { server.contract().setAccountDisabled(userId, true); }, "403"},
        {"scripted refusal", [&] { server.enqueue("realtime/ws", Answer::refuseUpgrade(403)); },
         "403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before each case, a fresh session and an enabled account undo whatever the earlier case
        // set up.
        keychain.saveCredentials(server.signedInCredentials(userId, "DEVICE-1"));
        server.contract().setAccountDisabled(userId, false);
        c.arrange();
        QWebSocket socket;
        socket.setSslConfiguration(client->sslConfiguration());
        bool connected = false;
        QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
        socket.open(awaitTask(client->makeWebSocketRequest("realtime/ws")));
        // The test waits for the socket to report any error. It then checks that the socket never
        // connected and that the error text names the status.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return socket.error() != QAbstractSocket::UnknownSocketError; }, 10000));
        EXPECT_FALSE(connected);
        EXPECT_TRUE(socket.errorString().contains(c.expectedStatus))
            << socket.errorString().toStdString();
    }
}

TEST_F(FakeServerContractTest, ScriptedAnswersGoInOrderByPatternAndMayBeDelayed) {
    server.enqueue("sync/*", Answer::envelope(42900, "slow down", {}, 429));
    server.enqueue("sync/*", Answer::contractAnswer().delayed(200));
    EXPECT_EQ(refusalCode("sync/session/start", "POST"), 42900);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call("sync/session/start", "POST").value("status").toString(), QString("started"));
    // 150 ms is a lower bound on the 200 ms delay.
    EXPECT_GE(timer.elapsed(), 150);
    EXPECT_EQ(refusalCode("sync/session/start", "POST"), 0);  // the queue is used up
    // All three requests were recorded, including the refused one.
    EXPECT_EQ(server.requests("sync/session/start").size(), 3);
}

}  // namespace

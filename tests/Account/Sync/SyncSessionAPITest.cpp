/*
 * Drives SyncSessionAPI's start and end calls through the fixture's client against a fake sync
 * server, then inspects what the server recorded. The tests check the wire shape of both requests,
 * that an expired access token is renewed once and the request sent again, and that a refused
 * envelope surfaces as AuthAPIError with code, HTTP status and message intact. They also check
 * that answers the decoder rejects fail as APITransportError, and how the client treats a late
 * answer compared with none at all. Each test awaits its task through the fixture's run(), sharing
 * the fixture's clock, server, client and refresher across its steps.
 */
#include "Account/Network/APITransportError.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/URLError.h"
#include "Account/Sync/SyncSessionAPI.h"

#include "support/QtPrinting.h"
#include "support/SyncServerFixture.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

class SyncSessionAPITest : public ::testing::Test, public SyncServerFixture {};

TEST_F(SyncSessionAPITest, BothRequestsArePostsWithTheSessionHeadersAndNoBody) {
    const SyncSessionStartResponse started = run(SyncSessionAPI::startSyncSession(*client));
    EXPECT_EQ(started.status, SyncSessionStartResponse::Status::started);
    EXPECT_EQ(started.deviceId, QStringLiteral("DEVICE-1"));
    // The start time must equal the fixture clock's reading, so the server's stamp and the test
    // read the same clock.
    EXPECT_EQ(started.syncStartAt, clock.nowMs());
    const SyncSessionEndResponse ended = run(SyncSessionAPI::endSyncSession(*client));
    EXPECT_EQ(ended.deviceId, QStringLiteral("DEVICE-1"));

    // Each route must have been asked exactly once: a second request would mean a retry or a
    // duplicate call.
    for (const QString route : {"sync/session/start", "sync/session/end"}) {
        const auto requests = server.requests(route);
        ASSERT_EQ(requests.size(), 1) << route.toStdString();
        const auto& request = requests.front();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_TRUE(request.body.isEmpty());
        // value_or("") turns a missing header into an empty string, so the check fails instead of
        // reading an empty optional.
        EXPECT_TRUE(request.header("Authorization").value_or("").startsWith("Bearer "));
        EXPECT_EQ(request.header("X-Device-Id"), QByteArray("DEVICE-1"));
    }
}

TEST_F(SyncSessionAPITest, AnExpiredTokenIsRenewedOnceAndTheRequestSentAgain) {
    // Expiring the user's tokens on the server makes the next request come back expired; the
    // client then calls the refresher and resends.
    server.contract().expireAccessTokens(userId);
    EXPECT_EQ(run(SyncSessionAPI::startSyncSession(*client)).status,
              SyncSessionStartResponse::Status::started);
    EXPECT_EQ(refresher->calls, 1);
    // Two requests reach the server: the rejected one and the resend after the renewal.
    EXPECT_EQ(server.requests("sync/session/start").size(), 2);

    server.contract().expireAccessTokens(userId);
    run(SyncSessionAPI::endSyncSession(*client));
    // The refresher's counter runs across the whole test, so 2 means exactly one more renewal, for
    // the end call.
    EXPECT_EQ(refresher->calls, 2);
}

TEST_F(SyncSessionAPITest, TheServersRefusedAndUndecodableAnswersAreThrownUnchanged) {
    // An enqueued answer serves the next request of that route: here an envelope with a nonzero
    // code, a message and HTTP status 500.
    server.enqueue("sync/session/start",
                   FakeServer::Answer::envelope(50000, "维护中", QJsonValue::Undefined, 500));
    try {
        run(SyncSessionAPI::startSyncSession(*client));
        ADD_FAILURE() << "a refusal was taken";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error.rawCode(), 50000);
        EXPECT_EQ(error.httpStatus(), 500);
        EXPECT_EQ(error.message(), QStringLiteral("维护中"));
    }

    // Both payloads, the started one and the paused one with retry_after_ms added, must be
    // rejected by the decoder as APITransportError.
    const QJsonObject started{
        {"device_id", "DEVICE-1"}, {"status", "started"}, {"sync_start_at", 1}};
    QJsonObject paused = started;
    paused.insert("retry_after_ms", 0);
    paused.insert("status", "paused");
    for (const QJsonObject& data : {started, paused}) {
        server.enqueue("sync/session/start", FakeServer::Answer::envelope(0, "ok", data));
        EXPECT_THROW(run(SyncSessionAPI::startSyncSession(*client)), APITransportError);
    }
    // An end answer holding only device_id has no sync_end_at, and the error kind must be
    // decodeFailed rather than some other transport failure.
    server.enqueue("sync/session/end",
                   FakeServer::Answer::envelope(0, "ok", QJsonObject{{"device_id", "D"}}));
    try {
        run(SyncSessionAPI::endSyncSession(*client));
        ADD_FAILURE() << "an answer without sync_end_at was taken";
    } catch (const APITransportError& error) {
        EXPECT_EQ(error.kind(), APITransportError::Kind::decodeFailed);
    }
}

// The fixture's client: an answer that comes late (this server answers on
// the test's own thread, which a busy machine pauses) is one request, not a
// time-out and a second try; a request the server leaves unanswered times out
// at once, each of the client's three tries, the clock moving only by the
// waits between them.
TEST_F(SyncSessionAPITest, ALateAnswerIsOneRequestAndNoAnswerTimesOutAtOnce) {
    // delayed(1000) holds the contract answer back; the client must wait for it rather than count
    // it as a time-out and try again.
    server.enqueue("sync/session/start", FakeServer::Answer::contractAnswer().delayed(1000));
    EXPECT_EQ(run(SyncSessionAPI::startSyncSession(*client)).status,
              SyncSessionStartResponse::Status::started);
    EXPECT_EQ(server.requests("sync/session/start").size(), 1);

    server.setAnswer("sync/session/end", FakeServer::Answer::neverAnswer());
    // Reading the clock before the call lets the difference below be compared with the sum of the
    // retry delays.
    const qint64 before = clock.nowMs();
    try {
        // Far less than the client's own time-out of one try.
        run(SyncSessionAPI::endSyncSession(*client), 20000);
        ADD_FAILURE() << "no time-out";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::timedOut);
    }
    EXPECT_EQ(server.requests("sync/session/end").size(), 3);
    // Three tries leave two gaps, so only delays [0] and [1] are summed; a third delay would mean
    // a fourth try.
    EXPECT_EQ(clock.nowMs() - before,
              APIClient::transientRetryDelaysMs[0] + APIClient::transientRetryDelaysMs[1]);
}

}  // namespace
}  // namespace corvantile::test

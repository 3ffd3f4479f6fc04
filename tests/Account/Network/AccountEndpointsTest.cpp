/*
 * Checks what the account endpoints send and how they decode answers, using AuthAPI::login,
 * AppAPI::latestVersion and direct APIClient::performRequest calls for refresh and sign-out
 * against a FakeServer. Each test waits for its request with awaitTask. It then reads the requests
 * the fake server recorded and the captured log lines. Most tests use the fake server's default
 * answers; some put scripted answers in its queue first, and these replace the default answer for
 * that route.
 */
#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AppAPI.h"
#include "Account/Network/AuthAPI.h"
#include "Account/Network/EmptyBody.h"
#include "Account/Network/LogoutResponseDTO.h"
#include "Account/Network/RefreshRequestDTO.h"
#include "Models/DeviceInfo.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"

#include "support/AwaitTask.h"
#include "support/FakeServer.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace corvantile;
using corvantile::test::awaitTask;
using corvantile::test::FakeServer;
using Answer = FakeServer::Answer;

namespace {

// Members are built in declaration order, and that order is needed: the server takes the clock,
// the keychain takes the secret store, and the client is made by the server from both. Reordering
// them would pass members that are not yet built.
class AccountEndpointsTest : public ::testing::Test {
protected:
    SystemLog::Capture log;
    ManualClock clock;
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clock);
    // One account is registered for every test; its id is the user id expected back from a
    // successful sign-in.
    QString userId = server.contract().addAccount("a@example.com", "secret-password");
};

TEST_F(AccountEndpointsTest, SignInSendsFiveKeysAndTheDeviceIdTwiceWithoutCredentials) {
    const LoginResponseDTO answer =
        awaitTask(AuthAPI::login("a@example.com", "secret-password", *client));
    EXPECT_EQ(answer.user, (UserBriefDTO{userId, "a@example.com"}));
    EXPECT_FALSE(answer.accessToken.isEmpty());
    // The fake server's default answer gives the access token a life of 3600 seconds.
    EXPECT_EQ(answer.accessExpiresIn, 3600);

    const auto sent = server.requests("auth/login");
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    // QJsonObject keeps its keys sorted, so this exact list checks both the alphabetical names and
    // that there is no sixth field.
    EXPECT_EQ(body.keys(),
              (QStringList{"device_id", "device_name", "device_os", "email", "password"}));
    EXPECT_EQ(body.value("device_os").toString(), QString("Linux"));
    EXPECT_EQ(body.value("device_id").toString(), DeviceInfo::deviceId());
    // The device id goes out twice: once as a body field and once as the X-Device-Id header, with
    // the same value.
    EXPECT_EQ(sent[0].header("X-Device-Id"), DeviceInfo::deviceId().toUtf8());
    // The keychain is empty here, and the sign-in carries no Authorization header.
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    // The password must not reach any captured log line.
    EXPECT_FALSE(log.contains("secret-password"));
}

TEST_F(AccountEndpointsTest, ARefusedSignInCarriesTheServersCodeAndMessage) {
    try {
        awaitTask(AuthAPI::login("a@example.com", "wrong", *client));
        FAIL() << "expected a refusal";
    } catch (const AuthAPIError& error) {
        // The server's refusal surfaces as an AuthAPIError that carries its code, its message text
        // and the HTTP status.
        EXPECT_EQ(error.code(), AuthErrorCode::badCredential);
        EXPECT_EQ(error.message(), QString("邮箱或密码错误"));
        EXPECT_EQ(error.httpStatus(), 401);
        // The description must not repeat the server's message.
        EXPECT_FALSE(error.description().contains(error.message()));
    }
}

TEST_F(AccountEndpointsTest, SignInAnswersMustBeComplete) {
    const QJsonObject user{{"user_id", "u"}, {"email", "e"}};
    // A scripted answer with a negative access lifetime still decodes, and -5 is passed through
    // unchanged. Decoding checks only that the fields are present.
    server.enqueue("auth/login", Answer::envelope(0, "ok",
                                                  QJsonObject{{"access_token", "a"},
                                                              {"refresh_token", "r"},
                                                              {"access_expires_in", -5},
                                                              {"refresh_expires_in", 0},
                                                              {"user", user}}));
    EXPECT_EQ(awaitTask(AuthAPI::login("a@example.com", "x", *client)).accessExpiresIn, -5);

    // The first answer has no "user" object. The second has a user that lacks "user_id". Each must
    // fail to decode.
    const QJsonObject incomplete[] = {
        QJsonObject{{"access_token", "a"},
                    {"refresh_token", "r"},
                    {"access_expires_in", 1},
                    {"refresh_expires_in", 1}},
        QJsonObject{{"access_token", "a"},
                    {"refresh_token", "r"},
                    {"access_expires_in", 1},
                    {"refresh_expires_in", 1},
                    {"user", QJsonObject{{"email", "e"}}}},
    };
    for (const QJsonObject& data : incomplete) {
        server.enqueue("auth/login", Answer::envelope(0, "ok", data));
        try {
            awaitTask(AuthAPI::login("a@example.com", "x", *client));
            FAIL() << "expected a decoding failure";
        } catch (const APITransportError& error) {
            // A 200 answer that cannot be decoded is reported as the transport code "decode-200",
            // not as an AuthAPIError.
            EXPECT_EQ(error.code(), QString("decode-200"));
        }
    }
}

TEST_F(AccountEndpointsTest, LatestVersionTakesAnIntegerForceUpdateOrNone) {
    const LatestVersionDTO plain = awaitTask(AppAPI::latestVersion("linux", *client));
    EXPECT_EQ(plain.platform, QString("linux"));
    // The default answer has no force_update, so the optional stays empty.
    EXPECT_EQ(plain.forceUpdate, std::nullopt);
    EXPECT_EQ(server.requests("app/latest-version").first().query.toString(),
              QString("platform=linux"));

    const QJsonObject base{{"platform", "linux"}, {"version", "2.0.0"}, {"download_url", "/d"}};
    QJsonObject forced = base;
    forced.insert("force_update", 1);
    // Each enqueue serves only the next request on this route. Here an integer 1 is accepted, and
    // the boolean true that follows is rejected.
    server.enqueue("app/latest-version", Answer::envelope(0, "ok", forced));
    EXPECT_EQ(awaitTask(AppAPI::latestVersion("linux", *client)).forceUpdate, 1);

    QJsonObject boolean = base;
    boolean.insert("force_update", true);
    server.enqueue("app/latest-version", Answer::envelope(0, "ok", boolean));
    EXPECT_THROW(awaitTask(AppAPI::latestVersion("linux", *client)), APITransportError);
}

TEST_F(AccountEndpointsTest, RefreshAndSignOutBodiesAreTheirRecords) {
    const AuthCredentials session = server.signedInCredentials(userId, "DEVICE-1");
    keychain.saveCredentials(session);
    // The refresh is sent with AuthMode::none; the refresh token travels only in the body.
    const LoginResponseDTO rotated = awaitTask(client->performRequest<LoginResponseDTO>(
        "auth/refresh", "POST", APIClient::AuthMode::none, RefreshRequestDTO{session.refreshToken},
        {}, true));
    EXPECT_NE(rotated.refreshToken, session.refreshToken);
    // The body must be exactly the one-key JSON record with no extra fields or whitespace.
    EXPECT_EQ(server.requests("auth/refresh").first().body,
              R"({"refresh_token":")" + session.refreshToken.toUtf8() + R"("})");

    AuthCredentials current = session;
    current.accessToken = rotated.accessToken;
    current.refreshToken = rotated.refreshToken;
    // The rotated tokens are stored before sign-out, so the bearer request carries the new access
    // token. After a refresh the old one is refused.
    keychain.saveCredentials(current);
    const LogoutResponseDTO out = awaitTask(client->performRequest<LogoutResponseDTO>(
        "auth/logout", "POST", APIClient::AuthMode::bearer, EmptyBody{}, {}, true));
    EXPECT_EQ(out.revokedCount, 1);
    // EmptyBody is serialised as "{}", not as an empty body.
    EXPECT_EQ(server.requests("auth/logout").first().body, QByteArray("{}"));
    // Neither the first refresh token nor the rotated access token may appear in any log line.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(session.refreshToken));
        EXPECT_FALSE(line.contains(rotated.accessToken));
    }
}

}  // namespace

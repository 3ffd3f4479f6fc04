#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"

#include "devserver/ServerCertificate.h"
#include "support/AwaitTask.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

using namespace corvantile;
using corvantile::test::awaitTask;
using corvantile::test::ScopedEnvironment;

namespace {

using Kind = APITransportError::Kind;

const AuthCredentials kSession{
    .userId = "user-1",
    .email = "a@example.com",
    .accessToken = "access-token-1",
    .refreshToken = "refresh-token-1",
    .accessExpiresAt = 4'000'000'000'000,
    .refreshExpiresAt = 4'000'000'000'000,
    .deviceId = "DEVICE-1",
};

// Expects `call` to throw APITransportError of `kind`.
template <typename Call>
void expectTransportError(Call call, Kind kind) {
    try {
        call();
        ADD_FAILURE() << "expected an APITransportError";
    } catch (const APITransportError& error) {
        EXPECT_EQ(error.kind(), kind) << error.code().toStdString();
    }
}

class APIClientRequestsTest : public ::testing::Test {
protected:
    std::unique_ptr<APIClient> client(const std::optional<QString>& base,
                                      bool allowsInsecure = false) {
        std::optional<QUrl> url;
        if (base) url = QUrl(*base);
        return std::make_unique<APIClient>(nullptr, url, keychain, allowsInsecure,
                                           QList<QSslCertificate>{}, clock);
    }

    ScopedEnvironment noEnvironment{"CORVANTILE_ENV", std::nullopt};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    ManualClock clock;
};

TEST_F(APIClientRequestsTest, BaseAddressComesFromTheEnvironmentTrimmedElseTheBuildUntrimmed) {
    struct Case {
        std::optional<QString> environment;
        QString builtIn;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {" https://api.example.com \n", "", "https://api.example.com/api/v1/"},
        {"https://api.example.com/", "", "https://api.example.com/api/v1/"},
        {"https://api.example.com/api/v1", "", "https://api.example.com/api/v1/api/v1/"},
        {"https://api.example.com//", "", "https://api.example.com//api/v1/"},
        {std::nullopt, "https://build.example.com", "https://build.example.com/api/v1/"},
        {"  ", "https://build.example.com", "https://build.example.com/api/v1/"},
        {std::nullopt, " https://build.example.com", std::nullopt},  // not trimmed: no address
        {"https://exa mple.com", "https://build.example.com", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.environment.value_or("<unset>") + " | " + c.builtIn).toStdString());
        const std::optional<QUrl> resolved = APIClient::resolveBaseURL(c.environment, c.builtIn);
        if (c.expected) {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(resolved->toString(), *c.expected);
        } else {
            EXPECT_FALSE(resolved.has_value());
        }
    }
}

TEST_F(APIClientRequestsTest, LocalDevelopmentAllowsPlainHttpOnlyToLoopbackHosts) {
    EXPECT_TRUE(APIClient::allowsLocalDevelopmentHTTP(QString("Development"), ""));
    EXPECT_TRUE(APIClient::allowsLocalDevelopmentHTTP(QString("LOCAL"), "production"));
    EXPECT_TRUE(APIClient::allowsLocalDevelopmentHTTP(std::nullopt, "local"));
    EXPECT_FALSE(APIClient::allowsLocalDevelopmentHTTP(QString(""), "local"));  // set wins
    EXPECT_FALSE(APIClient::allowsLocalDevelopmentHTTP(QString(" local"), ""));
    EXPECT_FALSE(APIClient::allowsLocalDevelopmentHTTP(std::nullopt, ""));

    struct Case {
        const char* base;
        bool allowsHTTP;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.example.com/api/v1/", false, true},
        {"https://api.example.com:8443/api/v1", false, true},
        {"http://localhost/api/v1/", true, true},
        {"http://127.0.0.1:8080/api/v1/", true, true},
        {"http://[::1]:9000/api/v1/", true, true},
        {"http://localhost/api/v1/", false, false},
        {"http://api.example.com/api/v1/", true, false},
        {"ftp://api.example.com/api/v1/", true, false},
        {"https://user:pw@api.example.com/api/v1/", false, false},
        {"https://api.example.com/api/v1/?x=1", false, false},
        {"https://api.example.com/api/v1/#top", false, false},
        {"/api/v1/", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const auto made = client(QString(c.base), c.allowsHTTP);
        EXPECT_EQ(made->baseURL().has_value(), c.accepted);
        EXPECT_EQ(made->baseURLValidationError().has_value(), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(made->baseURLValidationError()->kind(), Kind::invalidBaseURL);
        }
    }
    EXPECT_EQ(client(QString("https://h.example/api/v1"))->baseURL()->path(), QString("/api/v1/"));
}

TEST_F(APIClientRequestsTest, WithoutAServerEveryBuilderRefusesAndThereAreNoSitePages) {
    ScopedEnvironment noServer("CORVANTILE_SERVER_BASE_URL", std::nullopt);
    // The default build has no server address either.
    EXPECT_FALSE(APIClient::resolveBaseURL().has_value());
    const auto none = client(std::nullopt);
    expectTransportError([&] { none->validatedURL("auth/login"); }, Kind::invalidBaseURL);
    expectTransportError(
        [&] {
            awaitTask(none->buildURLRequest("auth/login", "POST", APIClient::AuthMode::none,
                                            std::nullopt, {}));
        },
        Kind::invalidBaseURL);
    expectTransportError(
        [&] {
            awaitTask(none->buildBinaryURLRequest("sync/blob/x", "POST",
                                                  APIClient::AuthMode::bearer, QByteArray("x"),
                                                  QString("image/png"), {}));
        },
        Kind::invalidBaseURL);
    expectTransportError([&] { awaitTask(none->makeWebSocketRequest("realtime/ws")); },
                         Kind::invalidBaseURL);
    EXPECT_FALSE(APIClient::sitePageURL("/download.html").has_value());
}

TEST_F(APIClientRequestsTest, UnsafePathsAreRefusedAndSafeOnesStayUnderTheApiFolder) {
    const auto made = client(QString("https://api.example.com/api/v1/"));
    const char* unsafe[] = {
        "",    "/",     "//evil.example/x", "a/../b", "../x",     "a/%2e%2e/b", "a/%2E%2E", "a\\b",
        "a#b", "a://b", "FILE:/etc/passwd", "file:x", "mailto:x", "https:",     "a b",
    };
    for (const char* path : unsafe) {
        SCOPED_TRACE(path);
        expectTransportError([&] { made->validatedURL(path); }, Kind::unsafeRequestPath);
    }
    EXPECT_EQ(made->validatedURL("auth/login").toString(),
              QString("https://api.example.com/api/v1/auth/login"));
    EXPECT_EQ(made->validatedURL("/auth/login"), made->validatedURL("auth/login"));
    EXPECT_EQ(made->validatedURL("sync/pull?resource=items&since=0&limit=500").toString(),
              QString("https://api.example.com/api/v1/sync/pull?resource=items&since=0&limit=500"));
    EXPECT_EQ(made->validatedURL("a/./b").toString(),
              QString("https://api.example.com/api/v1/a/b"));
}

TEST_F(APIClientRequestsTest, SameOriginComparesSchemeHostAndPortAsWritten) {
    EXPECT_TRUE(APIClient::isSameOrigin(QUrl("HTTPS://Api.Example.com/a"),
                                        QUrl("https://api.example.com/b")));
    EXPECT_FALSE(APIClient::isSameOrigin(QUrl("https://api.example.com/"),
                                         QUrl("https://api.example.com:443/")));
    EXPECT_FALSE(
        APIClient::isSameOrigin(QUrl("https://a.example.com/"), QUrl("https://b.example.com/")));
    EXPECT_FALSE(
        APIClient::isSameOrigin(QUrl("http://a.example.com/"), QUrl("https://a.example.com/")));
}

TEST_F(APIClientRequestsTest, BearerOverPlainHttpIsRefusedBeforeTheKeyringIsRead) {
    const auto local = client(QString("http://127.0.0.1:9/api/v1/"), true);
    secrets.setFailReads(true);  // a read would throw a keyring error instead
    expectTransportError(
        [&] {
            awaitTask(local->buildURLRequest("sync/pull", "GET", APIClient::AuthMode::bearer,
                                             std::nullopt, {}));
        },
        Kind::insecureAuthenticatedRequest);
    expectTransportError(
        [&] {
            awaitTask(local->buildBinaryURLRequest("sync/blob/x", "POST",
                                                   APIClient::AuthMode::bearer, QByteArray("x"),
                                                   std::nullopt, {}));
        },
        Kind::insecureAuthenticatedRequest);
    expectTransportError([&] { awaitTask(local->makeWebSocketRequest("realtime/ws")); },
                         Kind::insecureAuthenticatedRequest);
    // Without credentials the same address serves.
    const APIRequest open = awaitTask(
        local->buildURLRequest("auth/login", "POST", APIClient::AuthMode::none, QJsonObject{}, {}));
    EXPECT_EQ(open.url.scheme(), QString("http"));
    EXPECT_FALSE(open.header("Authorization").has_value());
}

TEST_F(APIClientRequestsTest, BearerWithoutAStoredSessionIsRefusedOnTheDevice) {
    const auto made = client(QString("https://api.example.com/api/v1/"));
    try {
        awaitTask(made->buildURLRequest("sync/pull", "GET", APIClient::AuthMode::bearer,
                                        std::nullopt, {}));
        FAIL() << "expected a refusal";
    } catch (const AuthAPIError& error) {
        EXPECT_EQ(error, AuthAPIError::noStoredSession());
    }
    secrets.setFailReads(true);
    EXPECT_THROW(awaitTask(made->makeWebSocketRequest("realtime/ws")),
                 KeychainStore::KeychainError);
}

TEST_F(APIClientRequestsTest, JsonRequestCarriesTheClientHeadersInOrderAndExtrasReplaceThem) {
    keychain.saveCredentials(kSession);
    const auto made = client(QString("https://api.example.com/api/v1/"));
    const APIRequest first = awaitTask(made->buildURLRequest(
        "/sync/push", "POST", APIClient::AuthMode::bearer, QJsonObject{{"resource", "items"}},
        {{"content-type", "text/plain"}, {"X-Extra", "1"}}));

    QStringList names;
    for (const auto& [name, value] : first.headers) names << name;
    EXPECT_EQ(names, (QStringList{"Content-Type", "X-Client-OS", "X-Client-OS-Version",
                                  "X-Client-App-Version", "X-Request-Id", "Authorization",
                                  "X-Device-Id", "X-Extra"}));
    EXPECT_EQ(first.header("Content-Type"), QString("text/plain"));
    EXPECT_EQ(first.header("X-Client-OS"), QString("linux"));
    EXPECT_LE(first.header("X-Client-OS-Version")->size(), 32);
    EXPECT_FALSE(first.header("X-Client-App-Version")->isEmpty());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(*first.header("X-Request-Id"))
                    .hasMatch());
    EXPECT_EQ(first.header("Authorization"), QString("Bearer access-token-1"));
    EXPECT_EQ(first.header("X-Device-Id"), QString("DEVICE-1"));
    EXPECT_EQ(first.body, QByteArray(R"({"resource":"items"})"));
    EXPECT_EQ(first.method, QByteArray("POST"));
    EXPECT_EQ(first.timeoutMs, 30'000);

    const APIRequest second = awaitTask(made->buildURLRequest(
        "app/latest-version?platform=linux", "GET", APIClient::AuthMode::none, std::nullopt, {}));
    EXPECT_NE(second.header("X-Request-Id"), first.header("X-Request-Id"));
    EXPECT_EQ(second.header("Content-Type"), QString("application/json; charset=utf-8"));
    EXPECT_FALSE(second.header("Authorization").has_value());
    EXPECT_FALSE(second.body.has_value());
}

TEST_F(APIClientRequestsTest, BinaryRequestHasItsOwnTypeAndTheBodysRealLength) {
    keychain.saveCredentials(kSession);
    const auto made = client(QString("https://api.example.com/api/v1/"));
    const APIRequest upload = awaitTask(made->buildBinaryURLRequest(
        "sync/blob/item-1", "POST", APIClient::AuthMode::bearer, QByteArray(1000, 'x'),
        QString("application/octet-stream"), {{"Content-Length", "5"}, {"X-Blob-SHA256", "ab"}}));
    EXPECT_EQ(upload.headers.first().first, QString("Content-Type"));
    EXPECT_EQ(upload.header("Content-Type"), QString("application/octet-stream"));
    EXPECT_EQ(upload.header("Content-Length"), QString("1000"));
    EXPECT_EQ(upload.header("X-Blob-SHA256"), QString("ab"));
    EXPECT_EQ(upload.timeoutMs, 3'600'000);

    const APIRequest download = awaitTask(made->buildBinaryURLRequest(
        "sync/blob/item-1", "GET", APIClient::AuthMode::bearer, std::nullopt, std::nullopt, {}));
    EXPECT_FALSE(download.header("Content-Type").has_value());
    EXPECT_FALSE(download.header("Content-Length").has_value());
    EXPECT_EQ(download.header("Authorization"), QString("Bearer access-token-1"));
}

TEST_F(APIClientRequestsTest, WebSocketRequestCarriesExactlyTheTokenAndTheDeviceId) {
    keychain.saveCredentials(kSession);
    const auto made = client(QString("https://api.example.com:8443/api/v1/"));
    const QNetworkRequest request = awaitTask(made->makeWebSocketRequest("realtime/ws"));
    EXPECT_EQ(request.url().toString(), QString("wss://api.example.com:8443/api/v1/realtime/ws"));
    EXPECT_EQ(request.rawHeaderList(), (QList<QByteArray>{"Authorization", "X-Device-Id"}));
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer access-token-1"));
    EXPECT_EQ(request.rawHeader("X-Device-Id"), QByteArray("DEVICE-1"));
}

TEST_F(APIClientRequestsTest, WebSocketHeadersDropLineBreaksFromTheStoredSession) {
    AuthCredentials session = kSession;
    session.accessToken = "access\r\nX-Injected: yes\n";
    session.deviceId = "DEVICE\r-1";
    keychain.saveCredentials(session);
    const auto made = client(QString("https://api.example.com/api/v1/"));
    const QNetworkRequest request = awaitTask(made->makeWebSocketRequest("realtime/ws"));
    EXPECT_EQ(request.rawHeaderList(), (QList<QByteArray>{"Authorization", "X-Device-Id"}));
    EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer accessX-Injected: yes"));
    EXPECT_EQ(request.rawHeader("X-Device-Id"), QByteArray("DEVICE-1"));
}

TEST_F(APIClientRequestsTest, SitePagesLieAtTheRootOfTheConfiguredSite) {
    {
        ScopedEnvironment server("CORVANTILE_SERVER_BASE_URL",
                                 QByteArray("https://www.example.com/"));
        EXPECT_EQ(APIClient::sitePageURL("/register.html")->toString(),
                  QString("https://www.example.com/register.html"));
        EXPECT_EQ(APIClient::sitePageURL("register.html"),
                  APIClient::sitePageURL("/register.html"));
    }
    {
        ScopedEnvironment server("CORVANTILE_SERVER_BASE_URL", QByteArray("http://localhost:8080"));
        EXPECT_FALSE(APIClient::sitePageURL("/download.html").has_value());
        ScopedEnvironment local("CORVANTILE_ENV", QByteArray("local"));
        EXPECT_EQ(APIClient::sitePageURL("/download.html")->toString(),
                  QString("http://localhost:8080/download.html"));
    }
}

TEST_F(APIClientRequestsTest, PullsAndPushesGoOnTheSyncProfile) {
    using Session = APIClient::SessionKind;
    EXPECT_EQ(APIClient::sessionFor("sync/push"), Session::sync);
    EXPECT_EQ(APIClient::sessionFor("/sync/push"), Session::sync);
    EXPECT_EQ(APIClient::sessionFor("sync/pull?resource=items&since=0&limit=500"), Session::sync);
    EXPECT_EQ(APIClient::sessionFor("sync/session/start"), Session::standard);
    EXPECT_EQ(APIClient::sessionFor("auth/login"), Session::standard);
}

TEST_F(APIClientRequestsTest, DevelopmentCAIsTrustedOnlyForLocalDevelopmentOnLoopback) {
    corvantile::test::TempDir dir;
    const QString caFile = dir.filePath("ca.pem");
    {
        QFile file(caFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(server::ServerCertificate::generate().authority.toPem());
    }
    const std::optional<QUrl> loopback = QUrl("https://127.0.0.1:8443/api/v1/");
    const std::optional<QUrl> remote = QUrl("https://api.example.com/api/v1/");
    ScopedEnvironment file("CORVANTILE_DEV_CA_FILE", caFile.toUtf8());
    {
        ScopedEnvironment development("CORVANTILE_ENV", QByteArray("development"));
        EXPECT_EQ(APIClient::developmentTrustedCertificates(loopback).size(), 1);
        EXPECT_EQ(
            APIClient::developmentTrustedCertificates(QUrl("https://localhost/api/v1/")).size(), 1);
        EXPECT_TRUE(APIClient::developmentTrustedCertificates(remote).isEmpty());
        EXPECT_TRUE(APIClient::developmentTrustedCertificates(std::nullopt).isEmpty());
    }
    {
        ScopedEnvironment production("CORVANTILE_ENV", QByteArray("production"));
        EXPECT_TRUE(APIClient::developmentTrustedCertificates(loopback).isEmpty());
    }
    EXPECT_TRUE(APIClient::developmentTrustedCertificates(loopback).isEmpty());  // no environment
    ScopedEnvironment local("CORVANTILE_ENV", QByteArray("local"));
    ScopedEnvironment noFile("CORVANTILE_DEV_CA_FILE", std::nullopt);
    EXPECT_TRUE(APIClient::developmentTrustedCertificates(loopback).isEmpty());
}

}  // namespace

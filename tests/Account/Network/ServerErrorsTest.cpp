/*
 * Tests the account and sync error types, and the helpers that turn them into log text and user
 * text. Error descriptions must mask trace ids and leave out the server message. Raw numbers map
 * to code cases only where a table holds them. SecurityLogSanitizer must reduce any exception and
 * any request path to a short token. Qt network failures map to URLError codes, and
 * LocalizedErrorDescription and SyncService::extractErrorMessage choose what the user reads. Each
 * test follows the same pattern: an array of cases and one loop of expectations.
 */
#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/SessionChangedError.h"
#include "Account/Auth/UnusableUserIdError.h"
#include "Account/Network/APITransportError.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/AuthErrorCode.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/LocalizedErrorDescription.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/URLError.h"
#include "Account/Sync/SyncAPIError.h"
#include "Account/Sync/SyncError.h"
#include "Account/Sync/SyncService.h"
#include "Models/Json/JsonDecodingError.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <stdexcept>

using namespace corvantile;

namespace {

// The shown trace is "-" when the id is absent or empty. It is "***" for ids of up to 8
// characters. Longer ids keep their first four and last four characters around "***", so
// "abcdefghi" (9 characters) gives "abcd" + "***" + "fghi". The message is never part of the text,
// which is why the secret planted in it must not appear.
TEST(AuthAPIErrorTest, TextFormMasksTheTraceIdAndNeverShowsTheMessage) {
    struct Case {
        std::optional<QString> trace;
        const char* shown;
    };
    const Case cases[] = {
        {std::nullopt, "-"},
        {QString(""), "-"},
        {QString("abc"), "***"},
        {QString("abcdefgh"), "***"},
        {QString("abcdefghi"), "abcd***fghi"},
    };
    for (const Case& c : cases) {
        // what() must equal description(), so code that catches a plain std::exception and logs
        // what() writes the same masked text.
        const AuthAPIError error(20002, "密码错误 secret-token", c.trace, 401);
        const QString expected =
            QString("AuthAPIError(code=20002, http=401, trace=%1)").arg(c.shown);
        EXPECT_EQ(error.description(), expected);
        EXPECT_EQ(QString::fromUtf8(error.what()), expected);
        EXPECT_FALSE(error.description().contains("secret-token"));

        // SyncAPIError runs through the same cases, which pins both types to one masking rule.
        const SyncAPIError sync(10013, "bad", c.trace, 400);
        EXPECT_EQ(sync.description(),
                  QString("SyncAPIError(code=10013, http=400, trace=%1)").arg(c.shown));
    }
}

// code() holds a case only when the raw number is in the table; rawCode() keeps the number in
// every case, so unknown codes still reach logs as numbers.
TEST(AuthAPIErrorTest, KnownCodesHaveCasesAndOthersKeepOnlyTheirNumber) {
    EXPECT_EQ(AuthAPIError(20016, "", std::nullopt, 401).code(), AuthErrorCode::accessExpired);
    EXPECT_EQ(AuthAPIError(40100, "", std::nullopt, 401).code(), AuthErrorCode::unauthenticated);
    const AuthAPIError unknown(12345, "x", std::nullopt, 200);
    EXPECT_EQ(unknown.code(), std::nullopt);
    EXPECT_EQ(unknown.rawCode(), 12345);
    EXPECT_EQ(authErrorCodeFromRaw(0), std::nullopt);
    EXPECT_EQ(authErrorCodeFromRaw(20006), std::nullopt);  // a gap in the table

    // noStoredSession is the error used when no credentials are stored locally. It reuses
    // unauthenticated's raw code 40100 with HTTP 401 and no trace id, so callers treat it like a
    // server-side sign-out.
    const AuthAPIError none = AuthAPIError::noStoredSession();
    EXPECT_EQ(none.rawCode(), 40100);
    EXPECT_EQ(none.httpStatus(), 401);
    EXPECT_EQ(none.message(), QString("本地无登录凭证"));
    EXPECT_EQ(none.traceId(), std::nullopt);
}

// 40100 has a case in both the auth table and the sync table. 20016 is an auth code and 40000 is a
// near miss, so neither is a sync case. Negative numbers never match, even the negated 40100.
TEST(SyncErrorCodeTest, OnlyTheSyncCodesHaveCases) {
    EXPECT_EQ(syncErrorCodeFromRaw(40100), SyncErrorCode::unauthorized);
    EXPECT_EQ(syncErrorCodeFromRaw(10012), SyncErrorCode::blobTooLarge);
    for (qint64 raw : {0LL, 40000LL, -1LL, -40100LL, 20016LL}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(syncErrorCodeFromRaw(raw), std::nullopt);
    }
    EXPECT_EQ(SyncAPIError(40000, "m", std::nullopt, 400).code(), std::nullopt);
    // what() of a SyncError is "SyncError." followed by the kind's name.
    EXPECT_EQ(QString::fromUtf8(SyncError::of(SyncError::Kind::unauthorized).what()),
              "SyncError.unauthorized");
}

// Each exception type gets its own token. URL errors give "url-" plus their code, so the negative
// -1001 becomes "url--1001". API errors give "auth-" or "sync-" plus the raw code, decode failures
// give "decode-" plus the HTTP status, and transport kinds give a hyphenated name. The other known
// types give only their type name, so text they carry (a keyring message, a token) is never
// logged. A std::runtime_error, a thrown int and a null exception_ptr all give "unknown".
TEST(SecurityLogSanitizerTest, ErrorCodesFollowTheRulesInOrder) {
    struct Case {
        std::exception_ptr error;
        const char* code;
    };
    const Case cases[] = {
        {std::make_exception_ptr(URLError(URLError::timedOut)), "url--1001"},
        {std::make_exception_ptr(URLError(URLError::secureConnectionFailed)), "url--1200"},
        {std::make_exception_ptr(AuthAPIError(12345, "msg", QString("trace-123456"), 200)),
         "auth-12345"},
        {std::make_exception_ptr(SyncAPIError(10013, "msg", std::nullopt, 400)), "sync-10013"},
        {std::make_exception_ptr(APITransportError::decodeFailed(200, "sync/pull")), "decode-200"},
        {std::make_exception_ptr(APITransportError::decodeFailed(502, "auth/login")), "decode-502"},
        {std::make_exception_ptr(APITransportError::of(APITransportError::Kind::invalidBaseURL)),
         "invalid-base-url"},
        {std::make_exception_ptr(
             APITransportError::of(APITransportError::Kind::insecureAuthenticatedRequest)),
         "insecure-authenticated-request"},
        {std::make_exception_ptr(KeychainStore::KeychainError::unhandledStatus(-25293)),
         "KeychainError"},
        {std::make_exception_ptr(KeychainStore::KeychainError::decodeFailed()), "KeychainError"},
        {std::make_exception_ptr(SecretStoreError(5, "keyring locked: token abc")),
         "SecretStoreError"},
        {std::make_exception_ptr(JsonDecodingError("accessToken", "expected a string")),
         "JsonDecodingError"},
        {std::make_exception_ptr(EncryptionError::decryptionFailed()), "EncryptionError"},
        {std::make_exception_ptr(CancellationError()), "CancellationError"},
        {std::make_exception_ptr(SessionChangedError()), "SessionChangedError"},
        {std::make_exception_ptr(UnusableUserIdError()), "UnusableUserIdError"},
        {std::make_exception_ptr(std::runtime_error("Bearer abc")), "unknown"},
        {std::make_exception_ptr(42), "unknown"},
        {std::exception_ptr(), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SecurityLogSanitizer::errorCode(c.error), QString(c.code));
    }
}

TEST(SecurityLogSanitizerTest, PathsLoseTheirQueryAndUnsafeOnesAreHidden) {
    struct Case {
        const char* path;
        const char* logged;
    };
    const Case cases[] = {
        {"", "invalid-path"},
        {"//evil.example/x", "invalid-path"},
        {"FILE:/etc/passwd", "invalid-path"},
        {"https://evil.example/x", "invalid-path"},
        {"sync\\pull", "invalid-path"},
        {"???", "invalid-path"},
        {"??a", "a"},
        {"sync/pull?resource=items&since=5&limit=500", "sync/pull"},
        {"/auth/login", "/auth/login"},
        {"app/latest-version?platform=linux", "app/latest-version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SecurityLogSanitizer::path(c.path), QString(c.logged));
    }
    // Shows the intended order: the path goes through path() before decodeFailed stores it, so the
    // error's path() carries no query.
    EXPECT_EQ(APITransportError::decodeFailed(200, SecurityLogSanitizer::path("sync/pull?since=1"))
                  .path(),
              QString("sync/pull"));
}

// Both session-level failures count as having no internet. UnknownNetworkError maps to
// URLError::unknown.
TEST(URLErrorTest, OneTableMapsQtFailuresToTheirCodes) {
    struct Case {
        QNetworkReply::NetworkError error;
        int code;
    };
    const Case cases[] = {
        {QNetworkReply::TimeoutError, URLError::timedOut},
        {QNetworkReply::OperationCanceledError, URLError::timedOut},  // Qt's idle time-out
        {QNetworkReply::HostNotFoundError, URLError::cannotFindHost},
        {QNetworkReply::ConnectionRefusedError, URLError::cannotConnectToHost},
        {QNetworkReply::RemoteHostClosedError, URLError::networkConnectionLost},
        {QNetworkReply::SslHandshakeFailedError, URLError::secureConnectionFailed},
        {QNetworkReply::NetworkSessionFailedError, URLError::notConnectedToInternet},
        {QNetworkReply::TemporaryNetworkFailureError, URLError::notConnectedToInternet},
        {QNetworkReply::UnknownNetworkError, URLError::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.error));
        EXPECT_EQ(URLError::codeFor(c.error), c.code);
    }
}

// An AuthAPIError shows the server's own message when it has one. An empty message falls back to a
// general request-failed text. Transport, URL and user-id errors get fixed texts of their own.
TEST(LocalizedErrorDescriptionTest, UsersSeeShortChineseTextsAndTheServersOwnMessage) {
    EXPECT_EQ(
        LocalizedErrorDescription::of(AuthAPIError(20002, "邮箱或密码错误", std::nullopt, 401)),
        QString("邮箱或密码错误"));
    EXPECT_EQ(LocalizedErrorDescription::of(AuthAPIError(50000, "", std::nullopt, 500)),
              QString("请求失败,请稍后再试"));
    EXPECT_EQ(LocalizedErrorDescription::of(
                  APITransportError::of(APITransportError::Kind::invalidBaseURL)),
              QString("未配置服务器地址，无法连接账号服务"));
    EXPECT_EQ(LocalizedErrorDescription::of(URLError(URLError::notConnectedToInternet)),
              QString("网络不可用，请检查连接后重试"));
    EXPECT_EQ(LocalizedErrorDescription::of(UnusableUserIdError()),
              QString("服务器返回的账号标识无效，无法登录"));
    // A refresh dropped for a changed session is a quiet cancellation.
    EXPECT_EQ(LocalizedErrorDescription::of(SessionChangedError()), QString("操作已取消"));
    // Nothing of a keyring's own error text reaches the user.
    EXPECT_FALSE(LocalizedErrorDescription::of(SecretStoreError(5, "token abc")).contains("abc"));
}

// A sync that fails on the history's data key or its file says what the user
// can do about it, as the panel does; it never asks to try again later, which
// cannot help. Other failures of the store keep the general text.
TEST(LocalizedErrorDescriptionTest, AHistoryFailureOnlyTheUserCanEndSaysWhatToDo) {
    // name labels the failing case in SCOPED_TRACE, says is a phrase the text must contain, and
    // error is what the sync threw.
    const struct {
        const char* name;
        std::exception_ptr error;
        const char* says;
    } cases[] = {
        {"data key missing", std::make_exception_ptr(EncryptionError::dataKeyMissing()),
         "请解锁或恢复存放数据密钥的系统密钥环"},
        {"keyring failing",
         std::make_exception_ptr(EncryptionError::keychainFailure(4, QStringLiteral("locked"))),
         "请解锁系统密钥环"},
        {"disk full",
         std::make_exception_ptr(db::DatabaseError(SQLITE_FULL, SQLITE_FULL,
                                                   QStringLiteral("database or disk is full"))),
         "请清理磁盘空间"},
        {"read-only file",
         std::make_exception_ptr(db::DatabaseError(SQLITE_IOERR, SQLITE_IOERR_WRITE,
                                                   QStringLiteral("disk I/O error"), {}, EROFS)),
         "请检查数据文件夹的权限"},
    };
    // Each text must name the user's remedy and must not contain the retry-later phrase. Failing
    // checks print the whole text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = SyncService::extractErrorMessage(c.error);
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.says))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("稍后重试"))) << shown.toStdString();
    }
    // A locked database (SQLITE_BUSY) can clear by itself, so it keeps the general text that asks
    // the user to try again later.
    EXPECT_EQ(SyncService::extractErrorMessage(std::make_exception_ptr(db::DatabaseError(
                  SQLITE_BUSY, SQLITE_BUSY, QStringLiteral("database is locked")))),
              QStringLiteral("操作未能完成，请稍后重试"));
}

}  // namespace

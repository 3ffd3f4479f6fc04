/*
 * Checks how SyncService turns a thrown error into user-facing text and whether it counts that
 * error as a genuine offline condition. The first test walks a table of URLError codes. It wraps
 * each code in an exception_ptr and compares both the message and the offline flag. The second
 * test checks that a server's non-empty message wins, and that an empty one falls back to the
 * error's description rather than the transfer table. It also checks that a decode failure has its
 * own text and that an unrelated std::exception still yields some text.
 */
#include "Account/Network/APITransportError.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/URLError.h"
#include "Account/Sync/SyncAPIError.h"
#include "Account/Sync/SyncService.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvantile;

namespace {

TEST(SyncServiceMessagesTest, TransferFailuresReadAsTheTableSays) {
    struct Case {
        int code;
        const char* message;
        // The expected isGenuineOfflineError result: true for lost connectivity and unreachable or
        // unresolvable hosts, false for certificate, timeout and bad-response codes.
        bool offline;
    };
    const Case cases[] = {
        {URLError::secureConnectionFailed, "安全连接失败，网络不稳定，稍后会自动重试", false},
        {URLError::serverCertificateUntrusted, "安全连接失败，网络不稳定，稍后会自动重试", false},
        {URLError::serverCertificateHasBadDate, "安全连接失败，网络不稳定，稍后会自动重试", false},
        {URLError::serverCertificateHasUnknownRoot, "安全连接失败，网络不稳定，稍后会自动重试",
         false},
        {URLError::serverCertificateNotYetValid, "安全连接失败，网络不稳定，稍后会自动重试", false},
        {URLError::notConnectedToInternet, "网络已断开，恢复后会自动同步", true},
        {URLError::networkConnectionLost, "网络已断开，恢复后会自动同步", true},
        {URLError::timedOut, "连接超时，稍后会自动重试", false},
        {URLError::cannotConnectToHost, "暂时连不上服务器，稍后会自动重试", true},
        {URLError::cannotFindHost, "暂时连不上服务器，稍后会自动重试", true},
        {URLError::dnsLookupFailed, "暂时连不上服务器，稍后会自动重试", true},
        {URLError::badServerResponse, "网络异常，稍后会自动重试", false},
        {URLError::unknown, "网络异常，稍后会自动重试", false},
    };
    for (const Case& c : cases) {
        const std::exception_ptr error = std::make_exception_ptr(URLError(c.code));
        // Streaming c.code into each expectation names the row that failed, since several rows
        // share one message.
        EXPECT_EQ(SyncService::extractErrorMessage(error), QString::fromUtf8(c.message)) << c.code;
        EXPECT_EQ(SyncService::isGenuineOfflineError(error), c.offline) << c.code;
    }
}

TEST(SyncServiceMessagesTest, AServerMessageComesFirstAndAnEmptyOneFallsBackToTheDescription) {
    const auto message = [](auto error) {
        return SyncService::extractErrorMessage(std::make_exception_ptr(error));
    };
    // Both SyncAPIError and AuthAPIError carry a server message, and a non-empty one is returned
    // unchanged.
    EXPECT_EQ(message(SyncAPIError(10012, "图片太大", std::nullopt, 413)),
              QStringLiteral("图片太大"));
    EXPECT_EQ(message(AuthAPIError(50000, "服务器维护中", std::nullopt, 500)),
              QStringLiteral("服务器维护中"));
    // Not the transfer table: the refusal's own description.
    EXPECT_EQ(message(AuthAPIError(50000, "", std::nullopt, 500)),
              QStringLiteral("请求失败,请稍后再试"));
    EXPECT_EQ(message(APITransportError::decodeFailed(200, "sync/session/start")),
              QStringLiteral("服务器响应异常，请稍后重试"));
    // The text for a plain std::runtime_error is not pinned down; only its being non-empty is
    // required.
    EXPECT_FALSE(message(std::runtime_error("disk I/O error")).isEmpty());
    // None of these counts as offline, not even a server refusal whose message is empty.
    for (const std::exception_ptr& error :
         {std::make_exception_ptr(AuthAPIError(50000, "", std::nullopt, 500)),
          std::make_exception_ptr(std::runtime_error("x")),
          std::make_exception_ptr(APITransportError::decodeFailed(200, "p"))})
        EXPECT_FALSE(SyncService::isGenuineOfflineError(error));
}

}  // namespace

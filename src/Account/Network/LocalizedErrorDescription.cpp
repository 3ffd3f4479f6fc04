/*
 * Turns any caught error into one line of user-facing text. The exception form tries known error
 * types by dynamic_cast in a fixed order, and the first match picks the text; the exception_ptr
 * form rethrows into it. Refusals show the server's message, network and transport failures go
 * through two tables, and some history storage causes get HistoryProblem's hint. Anything else
 * gets a generic text.
 */
#include "Account/Network/LocalizedErrorDescription.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/UnusableUserIdError.h"
#include "Account/Network/APITransportError.h"
#include "Account/Network/CancellationError.h"
#include "Account/Network/ServerRefusal.h"
#include "Account/Network/URLError.h"
#include "Models/Json/JsonDecodingError.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionError.h"
#include "Services/History/HistoryProblem.h"

namespace corvantile {

namespace {

// Several codes share one text: both host-lookup codes give the same not-found message, and any
// code not listed here gets the generic network text.
QString describeURLError(int code) {
    switch (code) {
        case URLError::timedOut:
            return QStringLiteral("请求超时，请检查网络后重试");
        case URLError::cannotFindHost:
        case URLError::dnsLookupFailed:
            return QStringLiteral("找不到服务器，请检查网络或服务器地址");
        case URLError::cannotConnectToHost:
            return QStringLiteral("无法连接到服务器，请稍后重试");
        case URLError::networkConnectionLost:
            return QStringLiteral("网络连接已中断，请重试");
        case URLError::notConnectedToInternet:
            return QStringLiteral("网络不可用，请检查连接后重试");
        case URLError::secureConnectionFailed:
            return QStringLiteral("无法与服务器建立安全连接，请检查网络环境");
        default:
            return QStringLiteral("网络请求失败，请稍后重试");
    }
}

// invalidBaseURL and missingBaseURL both read as no server configured; offline and timeout give
// the same texts as the URL codes for the same situations.
QString describeTransportError(APITransportError::Kind kind) {
    switch (kind) {
        case APITransportError::Kind::invalidBaseURL:
        case APITransportError::Kind::missingBaseURL:
            return QStringLiteral("未配置服务器地址，无法连接账号服务");
        case APITransportError::Kind::decodeFailed:
        case APITransportError::Kind::invalidResponse:
            return QStringLiteral("服务器响应异常，请稍后重试");
        case APITransportError::Kind::unsafeRequestPath:
            return QStringLiteral("请求地址无效");
        case APITransportError::Kind::insecureAuthenticatedRequest:
            return QStringLiteral("连接不安全，已阻止发送登录信息");
        case APITransportError::Kind::offline:
            return QStringLiteral("网络不可用，请检查连接后重试");
        case APITransportError::Kind::timeout:
            return QStringLiteral("请求超时，请检查网络后重试");
    }
    // Reached only for a value outside the enum; it gives the same text as a decode failure.
    return QStringLiteral("服务器响应异常，请稍后重试");
}

}  // namespace

QString LocalizedErrorDescription::of(const std::exception& error) {
    // An empty server message falls back to a fixed generic text.
    if (const auto* refusal = dynamic_cast<const ServerRefusal*>(&error))
        return refusal->message().isEmpty() ? QStringLiteral("请求失败,请稍后再试")
                                            : refusal->message();
    if (const auto* url = dynamic_cast<const URLError*>(&error))
        return describeURLError(url->code());
    if (const auto* transport = dynamic_cast<const APITransportError*>(&error)) {
        // Checked before the kind, because an oversized answer carries Kind::decodeFailed and
        // would otherwise read as a bad response.
        if (transport->answerTooLarge())
            return QStringLiteral("服务器返回的数据过大，超出本机能接收的上限");
        return describeTransportError(transport->kind());
    }
    // These three types share one keyring text.
    if (dynamic_cast<const KeychainStore::KeychainError*>(&error) ||
        dynamic_cast<const SecretStoreError*>(&error) ||
        dynamic_cast<const JsonDecodingError*>(&error))
        return QStringLiteral("无法读写系统密钥环中的登录信息，请确认密钥环已解锁后重试");
    if (dynamic_cast<const CancellationError*>(&error)) return QStringLiteral("操作已取消");
    // The history's data key or its file: only the user can end these, so the
    // text says what to do, as the panel does, not to try again later.
    if (dynamic_cast<const EncryptionError*>(&error) ||
        dynamic_cast<const db::DatabaseError*>(&error)) {
        // Only the five causes below return a hint; the other four break out and continue to the
        // checks below, which end in the generic text unless a later type matches.
        const HistoryProblem problem = HistoryProblem::of(error);
        switch (problem.cause()) {
            case HistoryProblem::Cause::keyMissing:
            case HistoryProblem::Cause::keyMismatch:
            case HistoryProblem::Cause::keyringUnavailable:
            case HistoryProblem::Cause::diskFull:
            case HistoryProblem::Cause::readOnly:
                return problem.captureHint(HistoryProblem::dataFolder());
            case HistoryProblem::Cause::damaged:
            case HistoryProblem::Cause::valueUnreadable:
            case HistoryProblem::Cause::fileBusy:
            case HistoryProblem::Cause::other:
                break;
        }
    }
    if (dynamic_cast<const UnusableUserIdError*>(&error))
        return QStringLiteral("服务器返回的账号标识无效，无法登录");
    return QStringLiteral("操作未能完成，请稍后重试");
}

QString LocalizedErrorDescription::of(const std::exception_ptr& error) {
    // A null pointer gets the generic text, because a plain std::exception matches none of the
    // casts.
    if (!error) return of(std::exception());
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return of(caught);
    } catch (...) {
        // A thrown value not derived from std::exception also ends in the generic text.
        return of(std::exception());
    }
}

}  // namespace corvantile

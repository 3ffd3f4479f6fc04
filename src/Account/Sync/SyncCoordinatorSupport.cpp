/*
 * Holds the helpers that the item, group and settings coordinators share: the stop check, the pull
 * path, the stuck-cursor error, the remote-changes notification, and the sorting of refusal codes
 * and refused requests. The two refusal readers rethrow the stored exception to read its type and
 * status, so they keep no state and can be called in any order.
 */
#include "Account/Sync/SyncCoordinatorSupport.h"

#include "Account/Network/CancellationError.h"
#include "Account/Network/SecurityLogSanitizer.h"
#include "Account/Network/ServerRefusal.h"
#include "Account/Sync/SyncErrorCode.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

namespace corvantile {

namespace {

// The server's code for a request or change whose content it refuses.
constexpr qint64 invalidParametersCode = 40000;
constexpr qint64 payloadTooLargeStatus = 413;

}  // namespace

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

QString syncPullPath(const QString& resource, qint64 since, int limit) {
    return QStringLiteral("sync/pull?resource=%1&since=%2&limit=%3")
        .arg(resource)
        .arg(since)
        .arg(limit);
}

SyncError stuckPullCursorError() {
    return SyncError::transport(
        std::make_exception_ptr(APITransportError::of(APITransportError::Kind::invalidResponse)));
}

void postRemoteChangesApplied(const QString& userId, const QString& resource) {
    NotificationCenter::defaultCenter().post(
        NotificationName::syncDidApplyRemoteChanges,
        SyncDidApplyRemoteChanges{userId, resource}.userInfo());
}

// 40000 is matched before the lookup. A code that the lookup does not know counts as one that may
// pass by waiting, so its row stays dirty.
bool refusesChangeForGood(qint64 code) {
    if (code == invalidParametersCode) return true;
    const std::optional<SyncErrorCode> known = syncErrorCodeFromRaw(code);
    if (!known) return false;
    switch (*known) {
        case SyncErrorCode::blobTooLarge:
        case SyncErrorCode::idConflict:
        case SyncErrorCode::systemGroupForbidden:
        case SyncErrorCode::unknownSettingKey:
            return true;
        default:
            return false;
    }
}

// Rethrowing is how the stored failure's type is read. Any other exception, or a refusal that
// matches no case, falls through to notAboutTheChanges; for example, code 40000 with HTTP 500 is
// notAboutTheChanges.
RequestRefusal requestRefusalOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ServerRefusal& refusal) {
        const qint64 status = refusal.httpStatus();
        if (status == payloadTooLargeStatus) return RequestRefusal::tooLarge;
        if (refusal.rawCode() == invalidParametersCode &&
            (status == 200 || status == 400 || status == 422))
            return RequestRefusal::invalid;
    } catch (const APITransportError& failure) {
        // A decode failure that carries 413 means the body was no envelope of the server's, so
        // something on the way refused it.
        if (failure.kind() == APITransportError::Kind::decodeFailed &&
            failure.status() == payloadTooLargeStatus)
            return RequestRefusal::tooLargeOnTheWay;
    } catch (...) {
    }
    return RequestRefusal::notAboutTheChanges;
}

QString requestRefusalLogText(const std::exception_ptr& error) {
    // Stays 0 for an exception of neither kind, giving "status=0".
    qint64 status = 0;
    try {
        std::rethrow_exception(error);
    } catch (const ServerRefusal& refusal) {
        status = refusal.httpStatus();
    } catch (const APITransportError& failure) {
        status = failure.status();
    } catch (...) {
    }
    return QStringLiteral("code=%1 status=%2")
        .arg(SecurityLogSanitizer::errorCode(error))
        .arg(status);
}

}  // namespace corvantile

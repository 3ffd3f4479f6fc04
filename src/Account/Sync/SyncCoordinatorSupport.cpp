#include "Account/Sync/SyncCoordinatorSupport.h"

#include "Account/Network/APITransportError.h"
#include "Account/Network/CancellationError.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"

namespace corvantile {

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

}  // namespace corvantile

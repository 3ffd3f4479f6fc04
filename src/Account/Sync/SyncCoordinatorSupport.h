#pragma once

#include "Account/Sync/SyncError.h"

#include <QString>

#include <stop_token>

namespace corvantile {

// What the item, group and settings coordinators share.

// Throws CancellationError once the cycle asked to stop.
void checkCancellation(const std::stop_token& stop);

// "sync/pull?resource=<resource>&since=<since>&limit=<limit>".
QString syncPullPath(const QString& resource, qint64 since, int limit);

// A server that asks for more pages without moving its cursor would be asked
// the same page for ever: the pull ends with this error instead.
SyncError stuckPullCursorError();

// Posts syncDidApplyRemoteChanges for the user and resource.
void postRemoteChangesApplied(const QString& userId, const QString& resource);

}  // namespace corvantile

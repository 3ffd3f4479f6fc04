/*
 * Turns a sync engine state into its log-line text, quoting the resource when pushing or pulling
 * and giving the retry count and wake-up time when backing off.
 */
#include "Account/Sync/SyncServiceState.h"

namespace corvantile {

QString SyncServiceState::description() const {
    switch (m_kind) {
        case Kind::pushing:
            return QStringLiteral("pushing(resource: \"%1\")").arg(m_resource);
        case Kind::pulling:
            return QStringLiteral("pulling(resource: \"%1\")").arg(m_resource);
        case Kind::backingOff:
            return QStringLiteral("backingOff(retryCount: %1, nextRetryAtMs: %2)")
                .arg(m_retryCount)
                .arg(m_nextRetryAtMs);
        case Kind::idle:
            return QStringLiteral("idle");
    }
    // Reached only for a kind outside the four named cases; it too reads as idle.
    return QStringLiteral("idle");
}

}  // namespace corvantile

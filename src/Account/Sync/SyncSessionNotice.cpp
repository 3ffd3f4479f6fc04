/*
 * Maps each session refusal reason to its case name for log lines. A value outside the enumerators
 * yields "unknown".
 */
#include "Account/Sync/SyncSessionNotice.h"

namespace corvantile {

QString syncSessionNoticeName(SyncSessionNotice notice) {
    switch (notice) {
        case SyncSessionNotice::syncing:
            return QStringLiteral("syncing");
        case SyncSessionNotice::cooldown:
            return QStringLiteral("cooldown");
    }
    return QStringLiteral("unknown");
}

}  // namespace corvantile

/*
 * Turns a raw server number into a SyncErrorCode only when it equals one of the listed
 * enumerators. The cast accepts any qint64, so the switch is what filters: 10017, for example,
 * matches no case and gets nullopt.
 */
#include "Account/Sync/SyncErrorCode.h"

namespace corvantile {

std::optional<SyncErrorCode> syncErrorCodeFromRaw(qint64 raw) {
    switch (static_cast<SyncErrorCode>(raw)) {
        case SyncErrorCode::resourceNotFound:
        case SyncErrorCode::blobTooLarge:
        case SyncErrorCode::blobChecksumMismatch:
        case SyncErrorCode::idConflict:
        case SyncErrorCode::systemGroupForbidden:
        case SyncErrorCode::unknownSettingKey:
        case SyncErrorCode::clientVersionRequired:
        case SyncErrorCode::unauthorized:
        case SyncErrorCode::forbidden:
        case SyncErrorCode::rateLimited:
            return static_cast<SyncErrorCode>(raw);
    }
    return std::nullopt;
}

}  // namespace corvantile

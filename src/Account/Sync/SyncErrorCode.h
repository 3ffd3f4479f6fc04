#pragma once

#include <QtGlobal>

#include <optional>

namespace corvantile {

// The server's result codes that belong to sync requests.
enum class SyncErrorCode : qint64 {
    resourceNotFound = 10011,
    blobTooLarge = 10012,
    blobChecksumMismatch = 10013,
    idConflict = 10014,
    systemGroupForbidden = 10015,
    unknownSettingKey = 10016,
    clientVersionRequired = 40001,
    unauthorized = 40100,
    forbidden = 40300,
    rateLimited = 42900,
};

// The code for a raw number; none for every other value (0, account codes
// such as 40000, negative numbers).
std::optional<SyncErrorCode> syncErrorCodeFromRaw(qint64 raw);

}  // namespace corvantile

#pragma once

#include "Models/TemporaryRetentionLevel.h"

#include <QtGlobal>

namespace corvantile {

// A shorter retention level that would delete temporary items, waiting for
// the settings window's confirmation before anything is applied.
struct RetentionShortenRequest {
    TemporaryRetentionLevel oldLevel = TemporaryRetentionLevel::defaultLevel();
    TemporaryRetentionLevel newLevel = TemporaryRetentionLevel::defaultLevel();
    // How many temporary items the new level would delete.
    qint64 pendingDeletionCount = 0;

    friend bool operator==(const RetentionShortenRequest&,
                           const RetentionShortenRequest&) = default;
};

}  // namespace corvantile

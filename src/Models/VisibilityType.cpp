/*
 * Turns raw integers and stored database values into visibility levels.
 */
#include "Models/VisibilityType.h"

#include "Models/RowDecoder.h"

namespace corvantile {

std::optional<VisibilityType> visibilityTypeFromRawValue(qint64 raw) {
    switch (raw) {
        case 0:
            return VisibilityType::private_;
        case 1:
            return VisibilityType::public_;
        case 2:
            return VisibilityType::semiPrivate;
        default:
            return std::nullopt;
    }
}

std::optional<VisibilityType> visibilityTypeFromDatabaseValue(const db::SqlValue& value) {
    const std::optional<qint64> raw = RowDecoder::integerValue(value);
    if (!raw) return std::nullopt;
    // An integer outside 0–2 becomes public instead of nothing; only a value with no integer form
    // gives nothing. Example: 7 gives public_, and 2 gives semiPrivate.
    return visibilityTypeFromRawValue(*raw).value_or(VisibilityType::public_);
}

}  // namespace corvantile

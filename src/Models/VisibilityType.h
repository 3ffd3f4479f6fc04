#pragma once

#include "Platform/Database/SqlValue.h"

#include <optional>

namespace corvantile {

// Who may see an item's content. The raw value is the stored INTEGER.
// (`private` and `public` are C++ keywords, hence the trailing underscore.)
enum class VisibilityType : int { private_ = 0, public_ = 1, semiPrivate = 2 };

inline int visibilityTypeRawValue(VisibilityType v) {
    return int(v);
}

// Nothing for any integer other than 0, 1 and 2.
std::optional<VisibilityType> visibilityTypeFromRawValue(qint64 raw);

// The rule for stored values: an INTEGER (or a REAL without fraction) of 0, 1
// or 2 gives that level and every other integer reads as public, so a row
// written by a newer version still shows. A value with no integer form
// (NULL, text, blob) gives nothing.
std::optional<VisibilityType> visibilityTypeFromDatabaseValue(const db::SqlValue& value);

}  // namespace corvantile

#pragma once

#include "Models/ClipboardItem.h"

#include <optional>

namespace corvantile {

// What the strip gives a card. Two cards with equal inputs look the same,
// so the strip skips a card whose inputs did not change; view state (hover,
// preview, reveal, thumbnail) is never part of them.
struct CardInputs {
    ClipboardItem item;
    qint64 index = 0;
    bool isSelected = false;
    // 1 to 9 while Ctrl (Command) is held; none hides the badge.
    std::optional<int> commandBadge;

    friend bool operator==(const CardInputs&, const CardInputs&) = default;
};

}  // namespace corvantile

#pragma once

#include "Platform/Clock.h"
#include "Views/Strip/StripCard.h"

#include <functional>

namespace corvantile {

// What the panel's views take from outside besides the app model: the clock
// of their delays, the permission check, the card widgets and the GPU
// rendering switch. The defaults are the program's own; tests inject theirs.
struct PanelViewEnvironment {
    PanelViewEnvironment() : clock(Clock::system()) {}

    // Delays (the permission poll, the strip's pauses); must outlive the views.
    std::reference_wrapper<Clock> clock;
    // Whether keystrokes may be posted; AccessibilityTrust when none.
    std::function<bool()> isProcessTrusted;
    // The card widgets of the strip; the history's own cards when none.
    CardFactory cardFactory;
    // CorvantileAppModel::gpuRenderingEnabled() when none.
    std::function<bool()> gpuRenderingEnabled;
};

}  // namespace corvantile

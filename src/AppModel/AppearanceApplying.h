#pragma once

#include "Models/AppAppearanceMode.h"

namespace corvantile {

// Gives the application the look of an appearance preference. The widgets
// layer implements it (FusionAppearance); without one the model leaves the
// look alone.
class AppearanceApplying {
public:
    virtual ~AppearanceApplying() = default;

    // "system" follows the desktop's colour scheme; "light" and "dark" force
    // one. Main thread.
    virtual void applyAppearance(AppAppearanceMode mode) = 0;
};

}  // namespace corvantile

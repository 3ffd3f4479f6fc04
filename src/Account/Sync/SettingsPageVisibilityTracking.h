#pragma once

namespace corvantile {

// The sync scheduler's record that the settings window is on screen; while it
// is, automatic sync triggers are dropped. The status bar sets it when it
// opens and closes that window. Main thread.
class SettingsPageVisibilityTracking {
public:
    virtual ~SettingsPageVisibilityTracking() = default;

    virtual void setSettingsPageVisible(bool visible) = 0;
};

}  // namespace corvantile

#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

// The application in front, that is the one whose window is active. Its
// identity (what the capture records as the item's source) is the class name
// of that window (WM_CLASS on X11), this desktop's counterpart of a bundle
// identifier. Any thread.
class FrontApplication {
public:
    using WindowId = quint64;

    virtual ~FrontApplication() = default;

    // Nothing when no window is active or it has no class name.
    virtual std::optional<QString> bundleIdentifier() = 0;
    // 0 when no window is active.
    virtual WindowId activeWindow() = 0;
    // Makes `window` the active window again and gives it the keyboard focus
    // (the window manager is asked first, then the server). False when the
    // request could not be sent.
    virtual bool activateWindow(WindowId window) = 0;

    // The process-wide one: the X11 one while an X server answers, else one
    // that knows no window. Tests hand their fake to what they build.
    static std::shared_ptr<FrontApplication> shared();
};

// Without a display server in reach: no window, nothing to activate.
class NoFrontApplication final : public FrontApplication {
public:
    std::optional<QString> bundleIdentifier() override { return std::nullopt; }
    WindowId activeWindow() override { return 0; }
    bool activateWindow(WindowId) override { return false; }
};

}  // namespace corvantile

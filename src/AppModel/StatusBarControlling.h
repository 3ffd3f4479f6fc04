#pragma once

namespace corvantile {

// What the sign-in gate needs of the status bar: whether the panel is on
// screen, closing it, closing the settings window when the user signs out,
// and opening the panel for a signed-in user. The status bar controller is
// the one implementation; the gate holds it weakly (a std::weak_ptr to the
// controller that the application delegate owns). Main thread.
class StatusBarControlling {
public:
    virtual ~StatusBarControlling() = default;

    // The panel is on screen and open; one sliding away after it closed is
    // not, so that a request to open it during the slide opens it again.
    virtual bool isPanelVisible() const = 0;
    virtual void closePanel() = 0;
    // Closes the settings window, if open, and tells the sync scheduler it
    // is gone.
    virtual void closeSettingsFromGate() = 0;
    // Shows the panel as the workspace on the status item's screen.
    virtual void showPanel() = 0;
};

}  // namespace corvantile

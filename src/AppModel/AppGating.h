#pragma once

namespace corvantile {

// What the status bar needs of the sign-in gate: the panel opens only for a
// signed-in user, and the settings window waits for a sign-in. The gate is
// the one implementation; the status bar holds it weakly. Main thread.
class AppGating {
public:
    virtual ~AppGating() = default;

    // The panel for a signed-in user, the sign-in window otherwise.
    virtual void requestOpenWorkspace() = 0;
    // The sign-in window while nobody is signed in.
    virtual void requestLogin() = 0;
    // False while signed out and while a sign-in is under way.
    virtual bool isSignedIn() const = 0;
};

}  // namespace corvantile

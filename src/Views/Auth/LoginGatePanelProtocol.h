#pragma once

#include "Views/Auth/LoginFocusField.h"

namespace corvantile {

// What the sign-in gate asks of the sign-in window: show it while nobody is
// signed in (or when the user asks to sign in), take it away once somebody
// is. The sign-in panel is the one implementation. GUI thread.
class LoginGatePanelProtocol {
public:
    virtual ~LoginGatePanelProtocol() = default;

    // `focusing` names a field, but the form chooses its own focus when it
    // comes on screen.
    virtual void present(LoginFocusField focusing) = 0;
    virtual void dismiss() = 0;
};

}  // namespace corvantile

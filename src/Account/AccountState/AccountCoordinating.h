#pragma once

namespace corvantile {

// The account-state coordinator as the app model holds it: started once by
// the model's initialize(), it then moves the workspace from account to
// account on its own. Main thread.
class AccountCoordinating {
public:
    virtual ~AccountCoordinating() = default;

    // Installs the sign-in, sign-out and secret-store-failure observers.
    virtual void start() = 0;
    // Brings the workspace in line with the account found at launch.
    virtual void bootstrapInitialState() = 0;
};

}  // namespace corvantile

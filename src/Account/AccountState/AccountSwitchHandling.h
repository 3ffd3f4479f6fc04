#pragma once

#include <QString>

namespace corvantile {

// What the account-state coordinator does to the app model when the account
// changes. The app model is the one implementation. Main thread.
class AccountSwitchHandling {
public:
    virtual ~AccountSwitchHandling() = default;

    // Closes every overlay, prompt, editor and reveal, empties the search and
    // locks the privacy password; preferences stay.
    virtual void resetTransientStateForAccountSwitch() = 0;
    // Shows a transient message for `durationSeconds`.
    virtual void showToast(const QString& message, double durationSeconds) = 0;
    // Stops the retention run started at launch, if it still runs, and
    // forgets it.
    virtual void cancelRetentionTask() = 0;
};

}  // namespace corvantile

#pragma once

namespace corvantile {

// What the app model and the settings window drive of the system
// notification service: the preference switch turns its notices and the
// required-version check on and off. Main thread.
class SystemNotificationControlling {
public:
    virtual ~SystemNotificationControlling() = default;

    // The switch was turned on: ask for permission and start the
    // required-version check.
    virtual void enable() = 0;
    // The switch was turned off: stop the running required-version check.
    virtual void cancelForceUpdateTask() = 0;
    // Reads again whether the desktop lets the program show notifications.
    virtual void refreshPermission() = 0;
};

}  // namespace corvantile

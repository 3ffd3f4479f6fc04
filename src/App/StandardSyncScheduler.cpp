/*
 * Makes the program's sync scheduler, with the X11 activation watcher and the system wake watcher
 * as its triggers.
 */
#include "App/StandardSyncScheduler.h"

#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncTriggerReceiving.h"
#include "Platform/SystemWakeWatcher.h"
#include "Platform/X11ApplicationActivationWatcher.h"

namespace corvantile {

std::shared_ptr<SyncScheduling> makeStandardSyncScheduler(
    const std::shared_ptr<SyncTriggerReceiving>& engine,
    const std::shared_ptr<AuthStatePublishing>& auth) {
    // Without an engine nothing is made, not even the watchers.
    if (!engine) return nullptr;
    SyncScheduler::Environment environment;
    environment.activations = std::make_shared<X11ApplicationActivationWatcher>();
    environment.wakes = std::make_shared<SystemWakeWatcher>();
    return std::make_shared<SyncScheduler>(engine, auth, std::move(environment));
}

}  // namespace corvantile

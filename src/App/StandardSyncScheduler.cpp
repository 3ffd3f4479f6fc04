#include "App/StandardSyncScheduler.h"

#include "Account/Auth/AuthStatePublishing.h"
#include "Account/Sync/SyncScheduler.h"
#include "Account/Sync/SyncServicing.h"
#include "Account/Sync/SyncTriggerReceiving.h"
#include "Platform/SystemWakeWatcher.h"
#include "Platform/X11ApplicationActivationWatcher.h"

namespace corvantile {

std::shared_ptr<SyncScheduling> makeStandardSyncScheduler(
    const std::shared_ptr<SyncServicing>& syncService,
    const std::shared_ptr<AuthStatePublishing>& auth) {
    auto engine = std::dynamic_pointer_cast<SyncTriggerReceiving>(syncService);
    if (!engine) return nullptr;
    SyncScheduler::Environment environment;
    environment.activations = std::make_shared<X11ApplicationActivationWatcher>();
    environment.wakes = std::make_shared<SystemWakeWatcher>();
    return std::make_shared<SyncScheduler>(std::move(engine), auth, std::move(environment));
}

}  // namespace corvantile

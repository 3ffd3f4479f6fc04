#pragma once

#include <memory>

namespace corvantile {

class AuthStatePublishing;
class SyncScheduling;
class SyncTriggerReceiving;

// The running program's sync scheduler: on the engine it is given, fed by the
// window manager's activations, logind's wakes on the system bus and the
// program's own notifications, on the system clock. None when there is no
// engine.
std::shared_ptr<SyncScheduling> makeStandardSyncScheduler(
    const std::shared_ptr<SyncTriggerReceiving>& engine,
    const std::shared_ptr<AuthStatePublishing>& auth);

}  // namespace corvantile

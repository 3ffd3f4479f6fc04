#pragma once

#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <memory>

namespace corvantile {

class WorkspaceStateProvider;

// The sync engine as start-up sees it: its observers go in once, it learns
// which workspace readiness to wait for, and it is asked for the sign-in sync
// of a workspace that was already ready at launch. The engine implements it;
// until one exists the program runs without (every caller checks for none).
class SyncServicing {
public:
    virtual ~SyncServicing() = default;

    // Installs the engine's observers.
    virtual QCoro::Task<> bootstrap() = 0;
    // The readiness the engine waits for before the first cycle of a user.
    virtual void setWorkspaceState(std::shared_ptr<WorkspaceStateProvider> workspaceState) = 0;
    // Enqueues the sign-in sync of the signed-in user once, when
    // `providerIdentifier` names the engine's readiness object and it is ready.
    virtual QCoro::Task<> enqueueLoginSyncForReadyWorkspace(quintptr providerIdentifier) = 0;
};

}  // namespace corvantile

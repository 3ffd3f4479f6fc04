#pragma once

#include "Account/Sync/SyncServiceState.h"
#include "Account/Sync/SyncSessionNotice.h"
#include "Account/Sync/SyncTrigger.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvantile {

// The sync engine as its scheduler sees it: where triggers go, and the two
// handlers through which the engine reports what it does. The engine
// implements it; the scheduler's tests use a recording fake. Main thread.
class SyncTriggerReceiving {
public:
    using StateChangeHandler =
        std::function<void(const SyncServiceState& state, const std::optional<QString>& message)>;
    using SessionNoticeHandler = std::function<void(SyncSessionNotice notice)>;

    virtual ~SyncTriggerReceiving() = default;

    // Asks for a cycle. True when one was started, coalesced into the running
    // one, or a back-off was cut short; false when the trigger was dropped.
    virtual bool enqueue(SyncTrigger trigger) = 0;
    // Called at once with the current state and no message, then on every
    // assignment of the state.
    virtual void setStateChangeHandler(StateChangeHandler handler) = 0;
    // Called when the server refuses to open a session.
    virtual void setSessionNoticeHandler(SessionNoticeHandler handler) = 0;
};

}  // namespace corvantile

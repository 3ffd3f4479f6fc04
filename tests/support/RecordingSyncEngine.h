#pragma once

#include "Account/Sync/SyncTriggerReceiving.h"

#include <QList>

#include <functional>

namespace corvantile::test {

// The sync engine as the scheduler sees it: it records each trigger it is
// given, and lets the test play the engine's reports through the handlers
// the scheduler installed.
class RecordingSyncEngine final : public SyncTriggerReceiving {
public:
    bool enqueue(SyncTrigger trigger) override {
        triggers.append(trigger);
        if (onEnqueue) onEnqueue(trigger);
        return true;
    }
    void setStateChangeHandler(StateChangeHandler handler) override {
        m_stateHandler = std::move(handler);
        if (m_stateHandler) m_stateHandler(SyncServiceState::idle(), std::nullopt);
    }
    void setSessionNoticeHandler(SessionNoticeHandler handler) override {
        m_noticeHandler = std::move(handler);
    }

    void report(const SyncServiceState& state, std::optional<QString> message = std::nullopt) {
        if (m_stateHandler) m_stateHandler(state, message);
    }
    void notice(SyncSessionNotice notice) {
        if (m_noticeHandler) m_noticeHandler(notice);
    }
    bool hasHandlers() const { return m_stateHandler && m_noticeHandler; }

    QList<SyncTrigger> triggers;
    // Runs inside each enqueue, e.g. to note the time.
    std::function<void(SyncTrigger)> onEnqueue;

private:
    StateChangeHandler m_stateHandler;
    SessionNoticeHandler m_noticeHandler;
};

}  // namespace corvantile::test

/*
 * Holds the workspace readiness flag under a mutex and announces only real transitions. Each mark
 * call swaps the flag under the lock, then emits, posts and logs after releasing it, and only when
 * the old value differed.
 */
#include "Account/AccountState/WorkspaceState.h"

#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"

namespace corvantile {

WorkspaceState::WorkspaceState(QObject* parent) : QObject(parent) {}

bool WorkspaceState::isReady() const {
    std::lock_guard lock(m_lock);
    return m_isReady;
}

void WorkspaceState::markReady() {
    bool wasReady = false;
    {
        std::lock_guard lock(m_lock);
        // std::exchange returns the old value, so a second markReady in a row sees true and posts
        // nothing.
        wasReady = std::exchange(m_isReady, true);
    }
    if (wasReady) return;
    emit isReadyChanged(true);
    // The sync engine acts only on the notice of its own workspace state.
    NotificationCenter::defaultCenter().post(NotificationName::workspaceDidBecomeReady, {}, this);
    SystemLog::log(QStringLiteral("WorkspaceState: marked READY"));
}

void WorkspaceState::markNotReady() {
    bool wasReady = false;
    {
        std::lock_guard lock(m_lock);
        // A markNotReady while already not ready returns before the signal, so the coordinator can
        // call it on every account change.
        wasReady = std::exchange(m_isReady, false);
    }
    if (!wasReady) return;
    emit isReadyChanged(false);
    SystemLog::log(QStringLiteral("WorkspaceState: marked NOT_READY"));
}

}  // namespace corvantile

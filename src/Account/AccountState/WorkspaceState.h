#pragma once

#include <QObject>

#include <mutex>

namespace corvantile {

// Whether the signed-in user's workspace is loaded: the seam through which
// the sync engine waits before its first cycle for a user.
class WorkspaceStateProvider {
public:
    virtual ~WorkspaceStateProvider() = default;

    // Any thread.
    virtual bool isReady() const = 0;
    virtual void markReady() = 0;
    virtual void markNotReady() = 0;
};

// The readiness flag itself. Created not ready by the app model's
// initialize(); the account-state coordinator marks it ready once the first
// page of the signed-in user is loaded and not ready whenever the account
// changes. The flag sits under a lock because the sync engine reads it from
// its own thread; notices and log lines go out after the lock is released,
// so no observer ever runs under it.
class WorkspaceState final : public QObject, public WorkspaceStateProvider {
    Q_OBJECT

public:
    explicit WorkspaceState(QObject* parent = nullptr);

    bool isReady() const override;
    // Only a change from not ready posts workspaceDidBecomeReady and logs
    // "WorkspaceState: marked READY".
    void markReady() override;
    // Only a change from ready logs "WorkspaceState: marked NOT_READY"; no
    // notification is posted.
    void markNotReady() override;

signals:
    // After each change of the flag, on the thread that changed it.
    void isReadyChanged(bool isReady);

private:
    mutable std::mutex m_lock;
    bool m_isReady = false;
};

}  // namespace corvantile

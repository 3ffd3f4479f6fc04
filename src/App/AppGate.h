#pragma once

#include "Account/Auth/AuthServiceState.h"
#include "AppModel/AppGating.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace corvantile {

class AuthStatePublishing;
class ClipboardMonitoring;
class LoginGatePanelProtocol;
class StatusBarControlling;

// Stands between the account state and the workspace. While a user is signed
// in the clipboard monitor runs and the hot key and the tray open the panel;
// while nobody is, the monitor is stopped, the panel and the settings window
// are taken away and the sign-in window comes up; while a sign-in is under way
// the monitor is stopped and nothing else changes.
//
// Holds the status bar weakly (the status bar holds the gate weakly too) and
// the sign-in window's owner strongly. Main thread; one for the process.
class AppGate final : public QObject, public AppGating {
    Q_OBJECT

public:
    AppGate(std::shared_ptr<AuthStatePublishing> auth,
            std::shared_ptr<ClipboardMonitoring> clipboardMonitor, QObject* parent = nullptr);
    ~AppGate() override;

    void setStatusBar(std::weak_ptr<StatusBarControlling> statusBar) {
        m_statusBar = std::move(statusBar);
    }
    void setLoginGate(std::shared_ptr<LoginGatePanelProtocol> loginGate) {
        m_loginGate = std::move(loginGate);
    }
    const std::shared_ptr<LoginGatePanelProtocol>& loginGate() const { return m_loginGate; }

    // Applies the current account state at once, then follows every change.
    // Once, from the launch task; later calls change nothing.
    void bootstrap();
    bool isBootstrapped() const { return bool(m_subscription); }

    // The sign-in window while nobody is signed in; nothing otherwise.
    void requestLogin() override;
    // The panel for a signed-in user (nothing when it is already on screen),
    // the sign-in window while signed out, nothing during a sign-in.
    void requestOpenWorkspace() override;
    bool isSignedIn() const override;

    // A message hook for the refusals while signed out or signing in. Start-up
    // installs none, so these messages are never shown.
    std::function<void(const QString& message)> toast;

private:
    void applyStateChange(const AuthServiceState& state);
    void presentGate();

    QMetaObject::Connection m_subscription;
    std::shared_ptr<AuthStatePublishing> m_auth;
    std::shared_ptr<ClipboardMonitoring> m_clipboardMonitor;
    std::weak_ptr<StatusBarControlling> m_statusBar;
    std::shared_ptr<LoginGatePanelProtocol> m_loginGate;
};

}  // namespace corvantile

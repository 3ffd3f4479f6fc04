#pragma once

#include "Account/Sync/LoginPageVisibilityTracking.h"
#include "Views/Auth/LoginGatePanelProtocol.h"
#include "Views/Auth/LoginView.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace corvantile {

class AuthService;
class LoginPanelWindow;
class LoginWindowVisibility;
class RecentLoginsStore;

// Owns the sign-in window for the life of the process: made on first use,
// then only shown and hidden. While the window is on screen it raises the
// sync scheduler's login-page flag (so automatic syncs wait) and the
// visibility flag the form's animated background follows. GUI thread.
class LoginGatePanel final : public QObject, public LoginGatePanelProtocol {
    Q_OBJECT

public:
    // The services and `environment` must outlive the owner.
    LoginGatePanel(AuthService& auth, RecentLoginsStore& recentLogins,
                   LoginView::Environment environment, QObject* parent = nullptr);
    ~LoginGatePanel() override;

    // Shows the window: centred when it was not on screen (a shown window
    // keeps the place the user dragged it to), raised and activated.
    void present(LoginFocusField focusing) override;
    // Hides the window (it is kept) and clears both flags.
    void dismiss() override;

    // The window, made on first use.
    LoginPanelWindow& panel();
    LoginWindowVisibility& windowVisibility() const { return *m_windowVisibility; }

    // Held weakly; while none is set the flag is simply not written.
    void setSyncScheduler(LoginPageVisibilityTracking* scheduler) { m_syncScheduler = scheduler; }
    // Runs once per successful sign-in, before the window goes away.
    void setOnLoginSucceeded(std::function<void()> callback) {
        m_onLoginSucceeded = std::move(callback);
    }

private:
    void makePanel();
    void windowWillClose();
    void formDidSignIn();
    void setLoginPageVisible(bool visible);

    AuthService& m_auth;
    RecentLoginsStore& m_recentLogins;
    LoginView::Environment m_environment;
    std::unique_ptr<LoginWindowVisibility> m_windowVisibility;
    std::unique_ptr<LoginPanelWindow> m_panel;
    QPointer<LoginPageVisibilityTracking> m_syncScheduler;
    std::function<void()> m_onLoginSucceeded;
};

}  // namespace corvantile

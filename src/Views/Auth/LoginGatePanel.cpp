/*
 * Creates the sign-in window lazily through panel(), then shows or hides it while keeping two
 * flags in step. One is the sync scheduler's login-page flag, written only while a scheduler is
 * set. The other is the window-visibility object shared with the form. dismiss, a user close and a
 * successful sign-in each clear both flags.
 */
#include "Views/Auth/LoginGatePanel.h"

#include "Account/Sync/LoginPageVisibilityTracking.h"
#include "Views/Auth/LoginPanelWindow.h"
#include "Views/Auth/LoginWindowVisibility.h"

#include <QGuiApplication>
#include <QScreen>

namespace corvantile {

LoginGatePanel::LoginGatePanel(AuthService& auth, RecentLoginsStore& recentLogins,
                               LoginView::Environment environment, QObject* parent)
    : QObject(parent),
      m_auth(auth),
      m_recentLogins(recentLogins),
      m_environment(std::move(environment)),
      m_windowVisibility(std::make_unique<LoginWindowVisibility>()) {}

LoginGatePanel::~LoginGatePanel() = default;

LoginPanelWindow& LoginGatePanel::panel() {
    if (!m_panel) makePanel();
    return *m_panel;
}

void LoginGatePanel::makePanel() {
    QPointer<LoginGatePanel> owner(this);
    // The form's sign-in callback holds a guarded pointer, so it does nothing once this owner is
    // gone.
    auto* form = new LoginView(m_auth, m_recentLogins, *m_windowVisibility, m_environment, [owner] {
        if (owner) owner->formDidSignIn();
    });
    m_panel = std::make_unique<LoginPanelWindow>(form);
    connect(m_panel.get(), &LoginPanelWindow::closedByUser, this, &LoginGatePanel::windowWillClose);
}

void LoginGatePanel::present(LoginFocusField) {
    setLoginPageVisible(true);
    LoginPanelWindow& window = panel();
    // Only a hidden window is centred on its screen's available area, falling back to the primary
    // screen.
    if (!window.isVisible()) {
        const QScreen* screen =
            window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), window.size());
            frame.moveCenter(screen->availableGeometry().center());
            window.move(frame.topLeft());
        }
    }
    window.show();
    window.raise();
    window.activateWindow();
    m_windowVisibility->setVisible(true);
}

void LoginGatePanel::dismiss() {
    setLoginPageVisible(false);
    m_windowVisibility->setVisible(false);
    // panel() creates the window if none exists yet, so dismissing first still leaves one made and
    // hidden.
    panel().hide();
}

void LoginGatePanel::windowWillClose() {
    // Closing has already hidden the window, so only the flags are cleared.
    setLoginPageVisible(false);
    m_windowVisibility->setVisible(false);
}

void LoginGatePanel::formDidSignIn() {
    if (m_onLoginSucceeded) m_onLoginSucceeded();
    setLoginPageVisible(false);
    m_windowVisibility->setVisible(false);
    if (m_panel) m_panel->hide();
}

void LoginGatePanel::setLoginPageVisible(bool visible) {
    if (m_syncScheduler) m_syncScheduler->setLoginPageVisible(visible);
}

}  // namespace corvantile

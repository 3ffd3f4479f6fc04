/*
 * Gates the workspace on the sign-in state. It follows the auth service's state, running clipboard
 * monitoring only while signed in, and turns requests to sign in or open the workspace into the
 * panel, the sign-in window or a toast. The login gate, the status bar and the toast are optional;
 * every use checks for them.
 */
#include "App/AppGate.h"

#include "Account/Auth/AuthStatePublishing.h"
#include "AppModel/StatusBarControlling.h"
#include "Services/ClipboardMonitoring.h"
#include "Views/Auth/LoginGatePanelProtocol.h"

#include <QPointer>

namespace corvantile {

namespace {
// Toast texts: the first follows a signed-out request to open the workspace, the second any
// request made while signing in.
const QString kSignInFirst = QStringLiteral("请先登录后使用");
const QString kSigningIn = QStringLiteral("登录中,请稍候");
}  // namespace

AppGate::AppGate(std::shared_ptr<AuthStatePublishing> auth,
                 std::shared_ptr<ClipboardMonitoring> clipboardMonitor, QObject* parent)
    : QObject(parent), m_auth(std::move(auth)), m_clipboardMonitor(std::move(clipboardMonitor)) {}

AppGate::~AppGate() = default;

void AppGate::bootstrap() {
    // A second bootstrap neither subscribes again nor reapplies the state.
    if (m_subscription) return;
    // The subscription is bound to the gate: once the gate is gone no state
    // reaches it.
    m_subscription = m_auth->observeState(
        this, [this](const AuthServiceState& state) { applyStateChange(state); });
    // The current state is applied directly, so the gate acts on it without waiting for a change.
    applyStateChange(m_auth->state());
}

void AppGate::applyStateChange(const AuthServiceState& state) {
    switch (state.kind()) {
        case AuthServiceState::Kind::loggedIn:
            m_clipboardMonitor->start();
            if (m_loginGate) m_loginGate->dismiss();
            return;
        // Signing out closes the panel and settings, then presents the sign-in window focused on
        // the email field. The status bar is held weakly and skipped once gone.
        case AuthServiceState::Kind::loggedOut:
            m_clipboardMonitor->stop();
            if (const auto statusBar = m_statusBar.lock()) {
                if (statusBar->isPanelVisible()) statusBar->closePanel();
                statusBar->closeSettingsFromGate();
            }
            if (m_loginGate) m_loginGate->present(LoginFocusField::email);
            return;
        case AuthServiceState::Kind::loggingIn:
            // The sign-in window keeps whatever visibility it has.
            m_clipboardMonitor->stop();
            return;
    }
}

void AppGate::requestLogin() {
    switch (m_auth->state().kind()) {
        case AuthServiceState::Kind::loggedIn:
            return;
        // Unlike requestOpenWorkspace, a signed-out request here shows only the window, with no
        // toast.
        case AuthServiceState::Kind::loggedOut:
            if (m_loginGate) m_loginGate->present(LoginFocusField::email);
            return;
        case AuthServiceState::Kind::loggingIn:
            if (toast) toast(kSigningIn);
            return;
    }
}

void AppGate::requestOpenWorkspace() {
    switch (m_auth->state().kind()) {
        case AuthServiceState::Kind::loggedIn:
            // Opens the panel only when it is hidden; a visible one is left open.
            if (const auto statusBar = m_statusBar.lock();
                statusBar && !statusBar->isPanelVisible())
                statusBar->showPanel();
            return;
        case AuthServiceState::Kind::loggedOut:
            presentGate();
            return;
        case AuthServiceState::Kind::loggingIn:
            if (toast) toast(kSigningIn);
            return;
    }
}

bool AppGate::isSignedIn() const {
    return m_auth->state().isLoggedIn();
}

void AppGate::presentGate() {
    if (m_loginGate) m_loginGate->present(LoginFocusField::email);
    if (toast) toast(kSignInFirst);
}

}  // namespace corvantile

#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace corvantile {

class AuthService;
class AuthServiceState;

// The settings window's account body: who is signed in and a sign-out
// button (after a confirmation), a progress row while a sign-in runs, or an
// invitation to sign in. It follows the auth service's state, and says under
// the account (or under the invitation) what the keyring failed to keep and
// what to do. The sign-out tells the server with the session the program
// holds, but signs out on this device whatever the server answers, also
// offline. GUI thread.
class AccountCardBody final : public QWidget {
    Q_OBJECT

public:
    // `auth` must outlive the body; `onLogin` asks for the sign-in window.
    AccountCardBody(AuthService& auth, std::function<void()> onLogin, QWidget* parent = nullptr);
    ~AccountCardBody() override;

    bool isBusy() const { return m_isBusy; }
    bool showsLogoutConfirm() const;

    // For tests and screenshots: the bodies and their controls.
    QWidget* loggedInBody() const { return m_loggedIn; }
    QWidget* loggedOutBody() const { return m_loggedOut; }
    QWidget* progressRow() const { return m_progress; }
    QWidget* currentBody() const;
    QPushButton* logoutButton() const { return m_logoutButton; }
    QPushButton* loginButton() const { return m_loginButton; }
    QLabel* emailLabel() const { return m_emailLabel; }
    // The keyring's notice under the account and under the invitation;
    // each shows only with its body and while there is something to tell.
    QWidget* signedInNotice() const { return m_signedInNotice.box; }
    QWidget* signedOutNotice() const { return m_signedOutNotice.box; }
    // The notice's title and explanation as shown, empty without one.
    QString noticeText() const;
    // The confirmation while it shows.
    QMessageBox* logoutConfirmation() const { return m_confirmation; }

private:
    struct Notice {
        QWidget* box = nullptr;
        QLabel* mark = nullptr;
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
    };
    Notice makeNotice(QWidget* parent);
    void followKeeping();
    QWidget* makeLoggedInBody();
    QWidget* makeLoggedOutBody();
    QWidget* makeProgressRow();
    void applyAppearance();
    void followState(const AuthServiceState& state);
    void confirmLogout();
    void setBusy(bool busy);
    QCoro::Task<> performLogout();

    AuthService& m_auth;
    std::function<void()> m_onLogin;
    bool m_isBusy = false;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_loggedIn = nullptr;
    QWidget* m_loggedOut = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_emailLabel = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QPushButton* m_loginButton = nullptr;
    Notice m_signedInNotice;
    Notice m_signedOutNotice;
    QList<QLabel*> m_secondaryLabels;
    QPointer<QMessageBox> m_confirmation;

protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace corvantile

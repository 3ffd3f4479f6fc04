#pragma once

#include "Account/Auth/LoginLockoutTimer.h"
#include "Views/Auth/LoginFocusField.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvantile {

class AuthService;
class Clock;
class RecentLoginsStore;
class UserDefaults;

// What the sign-in form knows and does, apart from how it is drawn: the
// address and password typed, the rule an address must meet, the sign-in
// request and the refusal it shows, the lockout the server announced, and
// the recently used addresses. The sign-in view binds its fields to it and
// paints what it says. GUI thread.
class LoginForm final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isPasswordVisible READ isPasswordVisible NOTIFY isPasswordVisibleChanged)

public:
    // Where the lockout is kept, the clock of its count-down and the uptime
    // that measures it.
    struct Environment {
        UserDefaults& defaults;
        Clock& clock;
        LoginLockoutTimer::UptimeSource uptime = &LoginLockoutTimer::systemUptimeSeconds;
    };

    // Everything given must outlive the form.
    LoginForm(AuthService& auth, RecentLoginsStore& recentLogins, Environment environment,
              QObject* parent = nullptr);

    // The address rule: after trimming spaces and tabs (not line breaks) from
    // both ends, at most 128 characters, no white space of any kind, and
    // exactly two non-empty pieces around its at signs.
    static bool isEmailValid(const QString& email);
    // "账号已锁定 %lld 分 %lld 秒" for the seconds left.
    static QString countdownText(qint64 remainingSeconds);

    const QString& email() const { return m_email; }
    const QString& password() const { return m_password; }
    // A change by the user (or on the user's behalf) clears the error.
    void setEmail(const QString& email);
    void setPassword(const QString& password);

    bool isBusy() const { return m_isBusy; }
    const std::optional<QString>& inlineError() const { return m_inlineError; }
    bool isPasswordVisible() const { return m_isPasswordVisible; }
    void togglePasswordVisibility();

    // A valid address and a password.
    bool isComplete() const;
    bool isEmailLocked() const;
    // The sign-in button: pressable, dimmed, and its title ("登录中...", the
    // count-down, or "登录").
    bool canSubmit() const { return isComplete() && !isEmailLocked() && !m_isBusy; }
    bool isSubmitDimmed() const { return !isComplete() || isEmailLocked(); }
    QString submitTitle() const;
    LoginLockoutTimer& lockout() { return m_lockout; }

    // Signs in with what is typed; asks for the focus of the field that is
    // not ready instead, and does nothing while busy or locked.
    void submit();

    // --- Recent addresses
    QStringList recentEmails() const;
    // Fills the newest recent address into an empty address field; true when
    // it did (the password is typed next).
    bool fillNewestRecentEmail();
    void chooseRecentEmail(const QString& email);
    // Forgets the address, and empties the field when it holds it.
    void removeRecentEmail(const QString& email);

    // The form went out of sight: the password goes, the error stays.
    void forgetPassword();

signals:
    void emailChanged(const QString& email);
    void passwordChanged(const QString& password);
    void isBusyChanged(bool busy);
    void inlineErrorChanged();
    void isPasswordVisibleChanged(bool visible);
    // The button's state may have changed: the input, the lockout's count,
    // busy or not.
    void submitStateChanged();
    void recentEmailsChanged();
    void focusRequested(LoginFocusField field);
    // The sign-in succeeded and the address is recorded.
    void signedIn();

private:
    void setInlineError(std::optional<QString> message);
    // After a sign-out whose session the keyring may still hold, the error
    // box says so until something newer replaces it.
    void showSessionKeeping();
    void setBusy(bool busy);
    QCoro::Task<> runLogin(QString email, QString password);

    AuthService& m_auth;
    RecentLoginsStore& m_recentLogins;
    LoginLockoutTimer m_lockout;
    QString m_email;
    QString m_password;
    bool m_isBusy = false;
    bool m_isPasswordVisible = false;
    std::optional<QString> m_inlineError;
    QString m_keepingNotice;  // the notice the error box was given last
};

}  // namespace corvantile

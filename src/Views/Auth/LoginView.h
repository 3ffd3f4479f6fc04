#pragma once

#include "Account/Auth/LoginLockoutTimer.h"
#include "Platform/Clock.h"
#include "Views/Auth/LoginFocusField.h"
#include "Views/Auth/LoginForm.h"
#include "Views/Auth/LoginParticleBackground.h"
#include "Views/Auth/RecentAccountsPopover.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace corvantile {

class AppIconMark;
class AuthService;
class FilledButton;
class LoginSubmitButton;
class LoginWindowVisibility;
class RecentLoginsStore;
class SymbolButton;
class UserDefaults;

// The sign-in form that fills the sign-in panel: the application's mark and
// title, a card with the e-mail and password rows, an error box, the
// sign-in button and links to the site's password and registration pages,
// over the drifting particle field. Its LoginForm checks the input, signs in
// through the auth service, keeps the server's refusal and the lockout the
// server announced, and the recently used addresses; the view binds its
// fields to that form, paints what it says, and after a sign-in tells the
// panel to go away.
//
// The panel keeps one form for the life of the process: the e-mail and the
// error survive hiding; the password is cleared whenever the form disappears.
// The particle field is painted, and its 66 ms frame timer runs, only while
// the form is shown, the panel counts as visible and nobody is signed in.
// GUI thread.
class LoginView final : public QWidget {
    Q_OBJECT

public:
    // What the form needs beside the services: where the lockout is kept,
    // the clock of the lockout and the particle frames, and the uptime that
    // measures the lockout.
    struct Environment {
        UserDefaults& defaults;
        Clock& clock;
        LoginLockoutTimer::UptimeSource uptime = &LoginLockoutTimer::systemUptimeSeconds;
    };

    static constexpr QSize formSize{420, 360};

    // Everything given must outlive the form. `onDismiss` runs after a
    // successful sign-in.
    LoginView(AuthService& auth, RecentLoginsStore& recentLogins,
              LoginWindowVisibility& windowVisibility, Environment environment,
              std::function<void()> onDismiss, QWidget* parent = nullptr);
    ~LoginView() override;

    // The address rule (see LoginForm::isEmailValid).
    static bool isEmailValid(const QString& email) { return LoginForm::isEmailValid(email); }

    QString email() const { return m_form.email(); }
    QString password() const { return m_form.password(); }
    bool isSubmitEnabled() const { return m_form.isComplete(); }
    bool isEmailLocked() const { return m_form.isEmailLocked(); }
    bool isBusy() const { return m_form.isBusy(); }
    const std::optional<QString>& inlineError() const { return m_form.inlineError(); }
    bool isPasswordVisible() const { return m_form.isPasswordVisible(); }
    bool showsRecentPicker() const;
    bool particlesActive() const { return m_particlesActive; }
    // "账号已锁定 %lld 分 %lld 秒" for the seconds left.
    static QString countdownText(qint64 remainingSeconds) {
        return LoginForm::countdownText(remainingSeconds);
    }

    // Runs the sign-in button's action (also Return in either field).
    void submit();

    // For tests and screenshots.
    QLineEdit* emailField() const { return m_emailField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    LoginSubmitButton* submitButton() const { return m_submitButton; }
    SymbolButton* recentButton() const { return m_recentButton; }
    SymbolButton* passwordVisibilityButton() const { return m_eyeButton; }
    FilledButton* forgotPasswordLink() const { return m_forgotLink; }
    FilledButton* registerLink() const { return m_registerLink; }
    RecentAccountsPopover* recentPopover() const { return m_popover; }
    LoginLockoutTimer& lockout() { return m_form.lockout(); }
    QRectF cardRect() const { return m_cardRect; }
    // Particle frames painted and frame-timer wake-ups since construction.
    int particleFrameCount() const { return m_particleFrames; }
    int particleWakeUpCount() const { return m_particleWakeUps; }

signals:
    void particlesActiveChanged(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildChildren();
    void bindForm();
    void applyAppearance();
    void layoutContent();
    void refreshControls();
    void showInlineError();
    void showPasswordVisibility();
    void focusField(LoginFocusField field);
    void focusFieldLater(LoginFocusField field);
    void toggleRecentPicker();
    void chooseRecent(const QString& email);
    void removeRecent(const QString& email);
    void closeRecentPicker();
    void openSitePage(const QString& pagePath);
    void updateParticleActivity();
    void scheduleParticleFrame();
    void stopParticleFrames();

    void paintBackdrop(QPainter& painter, double t);
    void paintCard(QPainter& painter, double t);
    void paintInputRow(QPainter& painter, const QRectF& row, const QString& symbol);
    void paintErrorBox(QPainter& painter);

    AuthService& m_auth;
    LoginWindowVisibility& m_windowVisibility;
    Clock& m_clock;
    LoginForm m_form;
    std::function<void()> m_onDismiss;

    bool m_hasAppeared = false;
    bool m_particlesActive = false;
    std::optional<Clock::TimerId> m_particleTimer;
    int m_particleFrames = 0;
    int m_particleWakeUps = 0;

    AppIconMark* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLineEdit* m_emailField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    SymbolButton* m_recentButton = nullptr;
    SymbolButton* m_eyeButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    LoginSubmitButton* m_submitButton = nullptr;
    FilledButton* m_forgotLink = nullptr;
    QLabel* m_noAccountLabel = nullptr;
    FilledButton* m_registerLink = nullptr;
    QPointer<RecentAccountsPopover> m_popover;

    // Frames computed by layoutContent(), in the form's coordinates.
    QRectF m_iconRect;
    QRectF m_cardRect;
    QRectF m_emailRow;
    QRectF m_passwordRow;
    QRectF m_errorRect;
    QRectF m_buttonRect;
};

}  // namespace corvantile

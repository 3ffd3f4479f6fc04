#pragma once

#include "Account/Auth/LoginLockoutTimer.h"
#include "Platform/Clock.h"
#include "Views/Auth/LoginFocusField.h"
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
// over the drifting particle field. It checks the input, signs in through the
// auth service, shows the server's refusal, counts down a lockout the server
// announced, offers the recently used addresses, and after a sign-in records
// the address and tells the panel to go away.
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

    // The address rule: after trimming spaces and tabs (not line breaks) from
    // both ends, at most 128 characters, no white space of any kind, and
    // exactly two non-empty pieces around its at signs.
    static bool isEmailValid(const QString& email);

    QString email() const;
    QString password() const;
    bool isSubmitEnabled() const;
    bool isEmailLocked() const;
    bool isBusy() const { return m_isBusy; }
    const std::optional<QString>& inlineError() const { return m_inlineError; }
    bool isPasswordVisible() const { return m_isPasswordVisible; }
    bool showsRecentPicker() const;
    bool particlesActive() const { return m_particlesActive; }
    // "账号已锁定 %lld 分 %lld 秒" for the seconds left.
    static QString countdownText(qint64 remainingSeconds);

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
    LoginLockoutTimer& lockout() { return m_lockout; }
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
    void applyAppearance();
    void layoutContent();
    void refreshControls();
    void setInlineError(std::optional<QString> message);
    void setBusy(bool busy);
    void focusField(LoginFocusField field);
    void focusFieldLater(LoginFocusField field);
    void togglePasswordVisibility();
    void toggleRecentPicker();
    void chooseRecent(const QString& email);
    void removeRecent(const QString& email);
    void closeRecentPicker();
    void openSitePage(const QString& pagePath);
    void updateParticleActivity();
    void scheduleParticleFrame();
    void stopParticleFrames();
    QCoro::Task<> runLogin(QString email, QString password);

    void paintBackdrop(QPainter& painter, double t);
    void paintCard(QPainter& painter, double t);
    void paintInputRow(QPainter& painter, const QRectF& row, const QString& symbol);
    void paintErrorBox(QPainter& painter);

    AuthService& m_auth;
    RecentLoginsStore& m_recentLogins;
    LoginWindowVisibility& m_windowVisibility;
    Clock& m_clock;
    LoginLockoutTimer m_lockout;
    std::function<void()> m_onDismiss;

    bool m_isPasswordVisible = false;
    std::optional<QString> m_inlineError;
    bool m_isBusy = false;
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

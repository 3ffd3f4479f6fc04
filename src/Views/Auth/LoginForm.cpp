/*
 * Holds the sign-in form's state and rules, apart from any widgets. Setters store the typed
 * address and password, clear the inline error and emit the signals the view binds to, while
 * submitStateChanged tells the button to read canSubmit, isSubmitDimmed and submitTitle again.
 * submit checks the fields and starts the coroutine runLogin, which awaits AuthService::login and
 * then records the address, or shows the refusal and may start the lockout. Three writers share
 * the inline error: edits clear it, a refusal sets it, and the keyring notice sets it and clears
 * only its own copy.
 */
#include "Views/Auth/LoginForm.h"

#include "Account/Auth/AuthService.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Account/Network/AuthAPIError.h"
#include "Account/Network/LocalizedErrorDescription.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace corvantile {

namespace {

constexpr int kMaxEmailLength = 128;

// Spaces, tabs and the other space separators; not line breaks.
bool isTrimmable(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedOfSpaces(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmable(text[start])) ++start;
    while (end > start && isTrimmable(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Characters as a reader counts them (an accented letter or an emoji is one).
int characterCount(const QString& text) {
    // Each toNextBoundary call moves to the next grapheme boundary and returns -1 past the end, so
    // "ab" counts 2 while a letter with a combining accent counts 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

LoginForm::LoginForm(AuthService& auth, RecentLoginsStore& recentLogins, Environment environment,
                     QObject* parent)
    : QObject(parent),
      m_auth(auth),
      m_recentLogins(recentLogins),
      m_lockout(environment.defaults, environment.clock, std::move(environment.uptime)) {
    // Each tick of the lockout's count-down changes the button title, so it is passed on as a
    // submit-state change.
    connect(&m_lockout, &LoginLockoutTimer::remainingSecondsChanged, this,
            &LoginForm::submitStateChanged);
    connect(&m_recentLogins, &RecentLoginsStore::recentEmailsChanged, this,
            &LoginForm::recentEmailsChanged);
    connect(&m_auth, &AuthService::sessionKeepingChanged, this, &LoginForm::showSessionKeeping);
    // Run once here so a notice already pending when the form is made shows at once.
    showSessionKeeping();
}

// ---------------------------------------------------------------- rules

bool LoginForm::isEmailValid(const QString& email) {
    // Example: " a@b " becomes "a@b", splits into "a" and "b" and passes. "@b" gives one piece and
    // "a@b@c" gives three, so both fail. A trailing line break is not trimmed and fails the
    // white-space test.
    const QString trimmed = trimmedOfSpaces(email);
    if (characterCount(trimmed) > kMaxEmailLength) return false;
    if (!trimmed.contains(u'@')) return false;
    for (const QChar c : trimmed)
        if (c.isSpace()) return false;
    return trimmed.split(u'@', Qt::SkipEmptyParts).size() == 2;
}

QString LoginForm::countdownText(qint64 remainingSeconds) {
    // Minutes by integer division, then the remainder: 125 seconds gives 2 and 5.
    return QStringLiteral("账号已锁定 %1 分 %2 秒")
        .arg(remainingSeconds / 60)
        .arg(remainingSeconds % 60);
}

bool LoginForm::isComplete() const {
    return isEmailValid(m_email) && !m_password.isEmpty();
}

bool LoginForm::isEmailLocked() const {
    return m_lockout.isLocked(m_email);
}

QString LoginForm::submitTitle() const {
    // Busy is checked before the lockout, so no count-down shows while a request runs.
    if (m_isBusy) return QStringLiteral("登录中...");
    if (isEmailLocked()) return countdownText(m_lockout.remainingSeconds());
    return QStringLiteral("登录");
}

// ---------------------------------------------------------------- state

void LoginForm::setEmail(const QString& email) {
    // An unchanged value returns early, so a view echoing the property back neither clears the
    // error nor emits again.
    if (email == m_email) return;
    m_email = email;
    setInlineError(std::nullopt);
    emit emailChanged(m_email);
    emit submitStateChanged();
}

void LoginForm::setPassword(const QString& password) {
    if (password == m_password) return;
    m_password = password;
    setInlineError(std::nullopt);
    emit passwordChanged(m_password);
    emit submitStateChanged();
}

void LoginForm::setInlineError(std::optional<QString> message) {
    if (m_inlineError == message) return;
    m_inlineError = std::move(message);
    emit inlineErrorChanged();
}

void LoginForm::showSessionKeeping() {
    const AuthService::SessionKeeping keeping = m_auth.sessionKeeping();
    const QString notice = keeping == AuthService::SessionKeeping::notRemoved
                               ? AuthService::sessionKeepingTitle(keeping) + QStringLiteral("：") +
                                     AuthService::sessionKeepingDetail(keeping)
                               : QString();
    // A new notice replaces whatever the box shows. With none, the box is cleared only while it
    // still holds the previous notice, so a refusal shown since then survives.
    if (!notice.isEmpty()) {
        setInlineError(notice);
    } else if (m_inlineError == m_keepingNotice) {
        setInlineError(std::nullopt);
    }
    m_keepingNotice = notice;
}

void LoginForm::setBusy(bool busy) {
    m_isBusy = busy;
    emit isBusyChanged(busy);
    emit submitStateChanged();
}

void LoginForm::togglePasswordVisibility() {
    m_isPasswordVisible = !m_isPasswordVisible;
    emit isPasswordVisibleChanged(m_isPasswordVisible);
}

void LoginForm::forgetPassword() {
    // Not an edit by the user: the error stays for the next showing.
    const std::optional<QString> error = m_inlineError;
    // setPassword clears the error on a change, so the saved copy is put back afterwards.
    setPassword(QString());
    setInlineError(error);
}

// ---------------------------------------------------------------- sign-in

void LoginForm::submit() {
    // Because of this order, a locked address requests no focus, and the address field is asked
    // for before the password field.
    if (m_isBusy) return;
    if (isEmailLocked()) return;
    if (!isEmailValid(m_email)) {
        emit focusRequested(LoginFocusField::email);
        return;
    }
    if (m_password.isEmpty()) {
        emit focusRequested(LoginFocusField::password);
        return;
    }
    setInlineError(std::nullopt);
    setBusy(true);
    // Runs on; its end is handled inside, also when the form is gone by then.
    runLogin(m_email, m_password);
}

// The parameters are taken by value so the coroutine frame keeps its own copies across the
// suspension.
QCoro::Task<> LoginForm::runLogin(QString email, QString password) {
    // The form may be destroyed while login is awaited. The guarded pointer is then null and is
    // tested before any member is touched.
    QPointer<LoginForm> self(this);
    std::optional<QString> error;
    bool lockedOut = false;
    try {
        auto signingIn = m_auth.login(std::move(email), std::move(password));
        co_await std::move(signingIn);
    } catch (const AuthAPIError& refusal) {
        // A refusal with an empty message falls back to a generic retry text.
        error =
            refusal.message().isEmpty() ? QStringLiteral("请求失败,请稍后再试") : refusal.message();
        // Only this one refusal code starts the local count-down below.
        lockedOut = refusal.code() == AuthErrorCode::loginLockout15Min;
    } catch (const std::exception& failure) {
        error = LocalizedErrorDescription::of(failure);
    } catch (...) {
        error = LocalizedErrorDescription::of(std::current_exception());
    }
    if (!self) co_return;
    // The fields stay editable while the request runs: the address that
    // counts is the one in the field now.
    if (!error) {
        m_recentLogins.record(m_email);
        setPassword(QString());
        emit signedIn();
        // A handler of signedIn may destroy the form, so the guard is checked again before
        // setBusy.
        if (!self) co_return;
    } else {
        setInlineError(error);
        if (lockedOut) m_lockout.start(m_email);
    }
    setBusy(false);
}

// ---------------------------------------------------------------- recent addresses

QStringList LoginForm::recentEmails() const {
    return m_recentLogins.recentEmails();
}

bool LoginForm::fillNewestRecentEmail() {
    const QStringList recent = m_recentLogins.recentEmails();
    if (!m_email.isEmpty() || recent.isEmpty()) return false;
    setEmail(recent.first());
    // Filled on the user's behalf: the keyring's notice stays.
    if (!m_keepingNotice.isEmpty()) setInlineError(m_keepingNotice);
    return true;
}

void LoginForm::chooseRecentEmail(const QString& email) {
    setEmail(email);
    // setEmail returns early for the same address and then keeps the error; this line clears it in
    // that case too.
    setInlineError(std::nullopt);
}

void LoginForm::removeRecentEmail(const QString& email) {
    m_recentLogins.remove(email);
    if (m_email == email) setEmail(QString());
}

}  // namespace corvantile

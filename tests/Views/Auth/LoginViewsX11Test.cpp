// The sign-in window, its form and the account card on a real X server, with
// keyboard and mouse input through QTest and a real auth service talking to
// the account server on 127.0.0.1.
#include "Account/Auth/AuthService.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Account/Auth/StoredSession.h"
#include "Account/Sync/LoginPageVisibilityTracking.h"
#include "Platform/NotificationNames.h"
#include "Views/Auth/AccountCardBody.h"
#include "Views/Auth/LoginGatePanel.h"
#include "Views/Auth/LoginPanelWindow.h"
#include "Views/Auth/LoginSubmitButton.h"
#include "Views/Auth/LoginView.h"
#include "Views/Auth/LoginWindowVisibility.h"
#include "Views/Auth/RecentAccountsPopover.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Controls/SymbolButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/FusionAppearance.h"

#include "Account/Auth/AuthTestSupport.h"
#include "support/ScopedEnvironment.h"
#include "support/Screenshots.h"
#include "support/StubPersistence.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace corvantile;
using namespace corvantile::test;
using Answer = FakeServer::Answer;

namespace {

// Stands in for the sync scheduler the gate tells about the sign-in page. It keeps the last value
// it was given and how many times it was set. Tests also pass a null scheduler.
class FakeScheduler final : public LoginPageVisibilityTracking {
public:
    void setLoginPageVisible(bool value) override {
        visible = value;
        ++writes;
    }
    bool visible = false;
    int writes = 0;
};

// Records the pages the form asks the desktop to open.
class UrlRecorder final : public QObject {
    Q_OBJECT
public:
    // URLs in the order the desktop handed them over. SetUp routes every https URL here through
    // QDesktopServices, so no browser opens.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by the name "open" given in SetUp, so the slot's name and
    // signature must stay as they are.
    void open(const QUrl& url) { opened << url; }
};

// Shows the real views on an X server under the light Fusion palette. It uses an auth service over
// a client made for the fake server, and a manual clock that also drives the lockout uptime.
class LoginViewsX11Test : public AccountServerTest {
protected:
    void SetUp() override {
        useViewFonts();
        // The application palette is saved so TearDown can restore it after tests that switch to
        // dark.
        palette = QApplication::palette();
        QApplication::setPalette(FusionAppearance::lightPalette());
        // The client is replaced before the auth service is built, because AuthService is given a
        // reference to it.
        client = server.makeClient(keychain, clock, quickTimeouts());
        auth = std::make_unique<AuthService>(*client, keychain, std::make_shared<StubPersistence>(),
                                             defaults, clock);
        // Bootstrap is awaited so the auth state is settled before any view reads it.
        awaitTask(auth->bootstrap());
        recent = std::make_unique<RecentLoginsStore>(defaults);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }
    void TearDown() override {
        // The handler is removed first so no later URL reaches the recorder. The views are
        // destroyed while the auth service, palette and server are still in place.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        gate.reset();
        card.reset();
        QApplication::setPalette(palette);
        AccountServerTest::TearDown();
    }

    LoginView::Environment environment() {
        // Uptime in seconds is the manual clock's progress plus 100. After clock.advance(61'000)
        // it reads 161, which is how the lockouts below count down without real waiting.
        return {defaults, clock, [this] { return double(clock.nowMs() - startMs) / 1000 + 100; }};
    }

    // Replaces any earlier gate. A null scheduler is allowed, and each successful sign-in the gate
    // reports raises succeeded.
    LoginGatePanel& makeGate(FakeScheduler* scheduler = nullptr) {
        gate = std::make_unique<LoginGatePanel>(*auth, *recent, environment());
        gate->setSyncScheduler(scheduler);
        gate->setOnLoginSucceeded([this] { ++succeeded; });
        return *gate;
    }
    LoginView& present() {
        // The gate is created lazily, so a test may first swap the auth service or pass its own
        // scheduler to makeGate.
        if (!gate) makeGate();
        gate->present(LoginFocusField::email);
        // A window that never becomes active is reported as a failure without stopping the test.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&gate->panel()));
        settle();
        return gate->panel().form();
    }
    static void settle() {
        // Several rounds of event processing let queued focus, layout and paint events run before
        // a check.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void waitIdle(LoginView& form) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isBusy(); }, 30000));
    }
    // Selecting all and pressing Backspace clears whatever the field held. keyClicks then sends
    // real key events, so the field's edit handling runs as it would for a user.
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    void fill(LoginView& form, const QString& email, const QString& password) {
        type(form.emailField(), email);
        type(form.passwordField(), password);
    }
    void shoot(QWidget& widget, const QString& name) {
        // Settling first makes the grab show the latest layout and paint.
        settle();
        EXPECT_FALSE(saveScreenshot(widget, name).isEmpty()) << name.toStdString();
    }
    int loginRequests() const { return int(server.requests("auth/login").size()); }

    // Taken when the fixture is built, so uptime starts at 100 for every test.
    const qint64 startMs = clock.nowMs();
    QPalette palette;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<RecentLoginsStore> recent;
    std::unique_ptr<LoginGatePanel> gate;
    std::unique_ptr<AccountCardBody> card;
    UrlRecorder urls;
    int succeeded = 0;
};

// ---------------------------------------------------------------- sign-in

TEST_F(LoginViewsX11Test, ReturnSignsInHidesThePanelOnceAndRemembersTheAddress) {
    // With no recent addresses, presenting puts the focus in the e-mail field, and the scheduler
    // learns the page is visible.
    FakeScheduler scheduler;
    makeGate(&scheduler);
    LoginView& form = present();
    EXPECT_TRUE(scheduler.visible);
    EXPECT_TRUE(gate->windowVisibility().isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form.emailField());

    // The e-mail field already has focus and is empty, so typed keys go straight in.
    QTest::keyClicks(form.emailField(), QStringLiteral("a@example.com"));
    type(form.passwordField(), kPassword);
    // Return in the password field submits the form.
    QTest::keyClick(form.passwordField(), Qt::Key_Return);
    EXPECT_TRUE(form.isBusy());
    waitIdle(form);

    EXPECT_TRUE(auth->state().isLoggedInAs(userId));
    EXPECT_FALSE(gate->panel().isVisible());
    EXPECT_EQ(succeeded, 1);
    // A successful sign-in hides the panel and tells the scheduler the page is gone.
    EXPECT_FALSE(scheduler.visible);
    EXPECT_FALSE(gate->windowVisibility().isVisible());
    EXPECT_EQ(recent->recentEmails().value(0), QStringLiteral("a@example.com"));
    EXPECT_TRUE(form.password().isEmpty());
    EXPECT_EQ(form.email(), QStringLiteral("a@example.com"));
    EXPECT_FALSE(form.inlineError());
    // The gate hides it too when the state turns signed in: nothing more runs.
    gate->dismiss();
    EXPECT_EQ(succeeded, 1);
    EXPECT_FALSE(scheduler.visible);
}

// An invalid address makes submit move the focus back to the e-mail field, and the button is
// disabled.
TEST_F(LoginViewsX11Test, SubmitGuardsSendNothingAndMoveTheFocus) {
    LoginView& form = present();
    fill(form, QStringLiteral("not-an-address"), kPassword);
    form.passwordField()->setFocus();
    settle();
    form.submit();
    EXPECT_EQ(QApplication::focusWidget(), form.emailField());
    EXPECT_FALSE(form.submitButton()->isEnabled());

    fill(form, QStringLiteral("a@example.com"), QString());
    form.emailField()->setFocus();
    // Return with an address but no password moves the focus on to the password field instead of
    // sending.
    QTest::keyClick(form.emailField(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form.passwordField());
    EXPECT_FALSE(form.submitButton()->isEnabled());
    // Incomplete input dims the button as well as disabling it.
    EXPECT_TRUE(form.submitButton()->isDimmed());

    // Busy: a second submit while the first waits sends nothing more.
    type(form.passwordField(), kPassword);
    // The held answer keeps the request open, so the busy state can be inspected. A held count of
    // 1 shows the request reached the server.
    server.enqueue("auth/login", Answer::contractAnswer().held());
    QTest::mouseClick(form.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    EXPECT_EQ(form.submitButton()->text(), QStringLiteral("登录中..."));
    EXPECT_FALSE(form.submitButton()->isEnabled());
    // While busy the button is disabled but not dimmed.
    EXPECT_FALSE(form.submitButton()->isDimmed());
    form.submit();
    // Two more submit attempts, one by method and one by Return, must add no request to the single
    // one counted below.
    QTest::keyClick(form.passwordField(), Qt::Key_Return);
    server.releaseHeld();
    waitIdle(form);
    EXPECT_EQ(loginRequests(), 1);

    // Locked address: nothing is sent.
    auth->finalizeLogout(LogoutReason::userInitiated);
    form.lockout().start(QStringLiteral("b@example.com"));
    gate->present(LoginFocusField::email);
    // The upper-case letter and trailing space still match the locked address, so the submit is
    // refused.
    fill(form, QStringLiteral("B@example.com "), kPassword);
    form.submit();
    settle();
    EXPECT_EQ(loginRequests(), 1);
    EXPECT_FALSE(form.submitButton()->isEnabled());
}

TEST_F(LoginViewsX11Test, RefusalsAndFailuresShowChineseText) {
    struct Case {
        const char* label;
        Answer answer;
        // The number of retry waits passRetryWaits must let pass before the failure is shown. Only
        // the transfer failures retry.
        int retryWaits;
        QString expected;
        bool locks;
    };
    const std::vector<Case> cases = {
        {"locked by the server",
         Answer::envelope(20005, QStringLiteral("登录失败次数过多，请 15 分钟后再试")), 0,
         QStringLiteral("登录失败次数过多，请 15 分钟后再试"), true},
        {"refusal without a message", Answer::envelope(20002, QString()), 0,
         QStringLiteral("请求失败,请稍后再试"), false},
        {"malformed answer", Answer::malformedJson(), 0,
         QStringLiteral("服务器响应异常，请稍后重试"), false},
        {"time-out", Answer::neverAnswer(), 2, QStringLiteral("请求超时，请检查网络后重试"), false},
        {"dropped connection", Answer::cutMidAnswer(), 2, QStringLiteral("网络连接已中断，请重试"),
         false},
    };
    LoginView& form = present();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        form.lockout().reset();
        server.setAnswer("auth/login", c.answer);
        fill(form, QStringLiteral("a@example.com"), kPassword);
        // Captured just before the submit and handed to passRetryWaits with the number of waits
        // the case expects.
        SystemLog::Capture since;
        form.submit();
        if (c.retryWaits) passRetryWaits(c.retryWaits, since);
        waitIdle(form);
        ASSERT_TRUE(form.inlineError());
        const QString shown = *form.inlineError();
        EXPECT_EQ(shown, c.expected);
        // Never a raw answer: Chinese text without braces or English words.
        EXPECT_FALSE(shown.contains(u'{') || shown.contains(QStringLiteral("Error")));
        // 0x4E00 is where Unicode's CJK Unified Ideographs begin, so at least one Chinese
        // character must be shown.
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [](QChar ch) { return ch.unicode() >= 0x4E00; }));
        // A failed sign-in keeps the typed password.
        EXPECT_EQ(form.password(), kPassword);
        EXPECT_EQ(form.isEmailLocked(), c.locks);
        if (c.locks) {
            EXPECT_EQ(form.submitButton()->text(), QStringLiteral("账号已锁定 15 分 0 秒"));
            shoot(gate->panel(), QStringLiteral("login-locked-light"));
        }
        if (c.answer.kind == Answer::Kind::respond && !c.locks)
            shoot(gate->panel(), QStringLiteral("login-error-light"));
    }
    // Clearing the answers keeps the last failure from being served to any later request.
    server.clearAnswers();
    // Editing either field clears the error.
    QTest::keyClicks(form.passwordField(), QStringLiteral("x"));
    EXPECT_FALSE(form.inlineError());
}

TEST_F(LoginViewsX11Test, WithoutAServerTheErrorSaysSoAndLinksDoNothing) {
    // The server URL is removed from the environment, and the auth service is rebuilt over a
    // client with no base URL. present() builds the gate lazily, so the gate uses this auth
    // service.
    ScopedEnvironment noServer("CORVANTILE_SERVER_BASE_URL", std::nullopt);
    auto offline =
        std::make_unique<APIClient>(APIClient::makeDefaultSession(), std::nullopt, keychain, false);
    auth = std::make_unique<AuthService>(*offline, keychain, std::make_shared<StubPersistence>(),
                                         defaults, clock);
    LoginView& form = present();
    fill(form, QStringLiteral("a@example.com"), kPassword);
    form.submit();
    waitIdle(form);
    EXPECT_EQ(form.inlineError().value_or(QString()),
              QStringLiteral("未配置服务器地址，无法连接账号服务"));
    // Without a server URL neither link opens anything.
    QTest::mouseClick(form.forgotPasswordLink(), Qt::LeftButton);
    QTest::mouseClick(form.registerLink(), Qt::LeftButton);
    EXPECT_TRUE(urls.opened.isEmpty());

    // The links read the server URL when clicked, so setting it now makes them open pages under
    // the fake server's origin.
    ScopedEnvironment configured("CORVANTILE_SERVER_BASE_URL", server.origin().toString().toUtf8());
    QTest::mouseClick(form.forgotPasswordLink(), Qt::LeftButton);
    QTest::mouseClick(form.registerLink(), Qt::LeftButton);
    ASSERT_EQ(urls.opened.size(), 2);
    EXPECT_EQ(urls.opened[0].path(), QStringLiteral("/forgot-password.html"));
    EXPECT_EQ(urls.opened[1].path(), QStringLiteral("/register.html"));
    // The auth service holds a reference to offline, which is destroyed when the test returns. The
    // gate goes first because it uses the auth service.
    gate.reset();
    auth.reset();
}

// ---------------------------------------------------------------- focus and list

TEST_F(LoginViewsX11Test, AppearanceFillsTheNewestAddressOrFocusesTheEmail) {
    {
        LoginView& form = present();
        EXPECT_TRUE(form.email().isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), form.emailField());
        EXPECT_FALSE(form.recentButton()->isVisible());
        // The gate is dropped so the next present builds a new one that reads the recent list
        // recorded below.
        gate.reset();
    }
    recent->record(QStringLiteral("c@example.com"));
    recent->record(QStringLiteral("b@example.com"));
    // The last address recorded is the newest. It fills the field, and the focus moves on to the
    // password.
    recent->record(QStringLiteral("a@example.com"));
    LoginView& form = present();
    EXPECT_EQ(form.email(), QStringLiteral("a@example.com"));
    EXPECT_EQ(QApplication::focusWidget(), form.passwordField());
    EXPECT_TRUE(form.recentButton()->isVisible());
    shoot(gate->panel(), QStringLiteral("login-idle-light"));

    // The password never survives a hiding; the address does.
    QTest::keyClicks(form.passwordField(), QStringLiteral("half"));
    // Closing the window hides it like a user would. The password is dropped and the address kept.
    gate->panel().close();
    EXPECT_TRUE(form.password().isEmpty());
    gate->present(LoginFocusField::email);
    EXPECT_EQ(form.email(), QStringLiteral("a@example.com"));
}

TEST_F(LoginViewsX11Test, ThePopoverChoosesRemovesAndClosesWithTheLastAddress) {
    recent->record(QStringLiteral("b@example.com"));
    recent->record(QStringLiteral("a@example.com"));
    LoginView& form = present();
    QTest::mouseClick(form.recentButton(), Qt::LeftButton);
    ASSERT_TRUE(form.showsRecentPicker());
    RecentAccountsPopover* popover = form.recentPopover();
    // The popover is 280 wide and opens below the chevron.
    EXPECT_EQ(popover->width(), 280);
    EXPECT_GT(popover->y(), form.recentButton()->mapToGlobal(QPoint()).y());
    shoot(*popover, QStringLiteral("login-popover-light"));
    shoot(gate->panel(), QStringLiteral("login-popover-form-light"));

    // Choosing an address fills the field, moves the focus to the password and closes the list.
    QTest::mouseClick(popover->chooseButton(QStringLiteral("b@example.com")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.email() == QStringLiteral("b@example.com"); }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::focusWidget() == form.passwordField(); }));
    EXPECT_FALSE(form.showsRecentPicker());

    // Removing the address in the field empties it.
    QTest::mouseClick(form.recentButton(), Qt::LeftButton);
    // The list stays open while an address remains in it.
    QTest::mouseClick(popover->removeButton(QStringLiteral("b@example.com")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->recentEmails().size() == 1; }));
    EXPECT_TRUE(form.email().isEmpty());
    EXPECT_TRUE(form.showsRecentPicker());

    // Removing the last one closes the list and hides the chevron.
    QTest::mouseClick(popover->removeButton(QStringLiteral("a@example.com")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->recentEmails().isEmpty(); }));
    EXPECT_FALSE(form.showsRecentPicker());
    EXPECT_FALSE(form.recentButton()->isVisible());
}

TEST_F(LoginViewsX11Test, TheCountdownFollowsTheAddressInTheField) {
    LoginView& form = present();
    // A lockout lasts 900 s. After 61 s, 839 s remain, which shows as 13 minutes 59 seconds.
    form.lockout().start(QStringLiteral("a@example.com"));
    fill(form, QStringLiteral("a@example.com"), kPassword);
    clock.advance(61'000);
    EXPECT_EQ(form.submitButton()->text(), QStringLiteral("账号已锁定 13 分 59 秒"));
    EXPECT_FALSE(form.submitButton()->isEnabled());
    // The title follows the address: another address unlocks the button, and retyping the locked
    // one brings the countdown back.
    type(form.emailField(), QStringLiteral("other@example.com"));
    EXPECT_EQ(form.submitButton()->text(), QStringLiteral("登录"));
    EXPECT_TRUE(form.submitButton()->isEnabled());
    type(form.emailField(), QStringLiteral("a@example.com"));
    EXPECT_EQ(form.submitButton()->text(), QStringLiteral("账号已锁定 13 分 59 秒"));
}

TEST_F(LoginViewsX11Test, CtrlShortcutsEditBothFields) {
    LoginView& form = present();
    QApplication::clipboard()->setText(QStringLiteral("pasted@example.com"));
    form.emailField()->setFocus();
    // Ctrl+V pastes into both fields, including the password field.
    QTest::keyClick(form.emailField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form.email(), QStringLiteral("pasted@example.com"));
    form.passwordField()->setFocus();
    QTest::keyClick(form.passwordField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form.password(), QStringLiteral("pasted@example.com"));
    form.emailField()->setFocus();
    // Undo takes back the paste and leaves the e-mail field empty.
    QTest::keyClick(form.emailField(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(form.email().isEmpty());
    QTest::keyClick(form.emailField(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form.emailField(), Qt::Key_A, Qt::ControlModifier);
    // Select all and cut empty the field and put the text back on the clipboard.
    QTest::keyClick(form.emailField(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(form.email().isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted@example.com"));
}

TEST_F(LoginViewsX11Test, TheEyeButtonShowsThePasswordInTheSameField) {
    LoginView& form = present();
    QLineEdit* field = form.passwordField();
    QTest::keyClicks(field, QStringLiteral("pw"));
    // The eye button changes the echo mode of the same field and swaps its tooltip. The focus
    // returns to the field, and the text is unchanged.
    QTest::mouseClick(form.passwordVisibilityButton(), Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(form.passwordVisibilityButton()->toolTip(), QStringLiteral("隐藏密码"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
    QTest::mouseClick(form.passwordVisibilityButton(), Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.passwordVisibilityButton()->toolTip(), QStringLiteral("显示密码"));
    EXPECT_EQ(form.password(), QStringLiteral("pw"));
}

// ---------------------------------------------------------------- panel

TEST_F(LoginViewsX11Test, ASecondPresentKeepsAMovedPanelAndFlagsFollowEveryHiding) {
    // Runs once with a scheduler and once without. Without one, scheduler.visible is never written
    // and stays false.
    for (const bool withScheduler : {true, false}) {
        SCOPED_TRACE(withScheduler ? "with a scheduler" : "without a scheduler");
        FakeScheduler scheduler;
        makeGate(withScheduler ? &scheduler : nullptr);
        LoginPanelWindow& window = gate->panel();
        // The panel is a 420 × 360 window that stays on top.
        EXPECT_EQ(window.size(), QSize(420, 360));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("登录 Corvantile"));
        EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        present();
        const QPoint moved = window.pos() + QPoint(120, 80);
        window.move(moved);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.pos() == moved; }));
        // A second present while shown keeps the position the user moved the window to.
        gate->present(LoginFocusField::password);
        settle();
        EXPECT_EQ(window.pos(), moved);
        EXPECT_TRUE(gate->windowVisibility().isVisible());
        EXPECT_EQ(scheduler.visible, withScheduler);

        // Both the gate's dismiss and the close button clear the visibility flag and tell the
        // scheduler.
        gate->dismiss();
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(gate->windowVisibility().isVisible());
        EXPECT_FALSE(scheduler.visible);

        present();
        QTest::mouseClick(window.closeButton(), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(gate->windowVisibility().isVisible());
        EXPECT_FALSE(scheduler.visible);
        // The same window serves the next showing.
        present();
        EXPECT_EQ(&gate->panel(), &window);
        EXPECT_EQ(scheduler.visible, withScheduler);
        // The scheduler lives only in this iteration, so the gate that points to it is destroyed
        // before it is.
        gate.reset();
    }
}

// ---------------------------------------------------------------- particles

TEST_F(LoginViewsX11Test, TheParticleTimerRunsOnlyWhileTheFormShowsToASignedOutUser) {
    makeGate();
    LoginView& form = gate->panel().form();
    // Advances the manual clock in 33 ms steps, letting events run after each. It returns how many
    // wake-ups and frames the form counted meanwhile.
    const auto idleFor = [&](qint64 ms) {
        const int wakes = form.particleWakeUpCount();
        const int frames = form.particleFrameCount();
        for (qint64 passed = 0; passed < ms; passed += 33) {
            clock.advance(33);
            settle();
        }
        return std::pair{form.particleWakeUpCount() - wakes, form.particleFrameCount() - frames};
    };
    // Made but never shown.
    EXPECT_EQ(idleFor(1000), std::pair(0, 0));
    present();
    EXPECT_TRUE(form.particlesActive());
    const auto [wakes, frames] = idleFor(660);
    // 660 ms is 20 steps of 33 ms, in which the timer is expected to wake 10 times.
    EXPECT_EQ(wakes, 10);
    EXPECT_GT(frames, 0);

    // Hidden by the gate, closed by the user, or signed in: nothing runs.
    gate->dismiss();
    EXPECT_FALSE(form.particlesActive());
    EXPECT_EQ(idleFor(1000), std::pair(0, 0));
    present();
    gate->panel().close();
    EXPECT_EQ(idleFor(1000), std::pair(0, 0));
    present();
    fill(form, QStringLiteral("a@example.com"), kPassword);
    form.submit();
    waitIdle(form);
    EXPECT_FALSE(form.particlesActive());
    EXPECT_EQ(idleFor(1000), std::pair(0, 0));
    // Shown to a signed-in user (asked to sign in again): still still.
    gate->present(LoginFocusField::email);
    // The gate presents to a user who is already signed in, and the particles stay stopped.
    settle();
    EXPECT_FALSE(form.particlesActive());
    EXPECT_EQ(idleFor(1000), std::pair(0, 0));
}

// ---------------------------------------------------------------- account card

class AccountCardX11Test : public LoginViewsX11Test {
protected:
    // The callback counts the card's requests to sign in. The card is shown at 360 × 110.
    AccountCardBody& showCard() {
        card = std::make_unique<AccountCardBody>(*auth, [this] { ++loginAsked; });
        card->resize(360, 110);
        card->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        settle();
        return *card;
    }
    void signIn() {
        // Awaited so the card shows its signed-in body when it is built.
        awaitTask(auth->login(QStringLiteral("a@example.com"), kPassword));
        remember(*keychain.loadCredentials());
    }
    QMessageBox* confirm(AccountCardBody& body) {
        // Clicking sign-out opens a confirmation box. The test waits for the box and returns it.
        QTest::mouseClick(body.logoutButton(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return body.showsLogoutConfirm(); }));
        return body.logoutConfirmation();
    }
    static QAbstractButton* button(QMessageBox* box, const QString& text) {
        // Finds a box button by its text, or returns null if none matches.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
    int loginAsked = 0;
};

TEST_F(AccountCardX11Test, SignOutAlwaysEndsSignedOutWhateverTheServerSays) {
    struct Case {
        const char* label;
        std::optional<Answer> answer;
        // One try, plus one retry after a refused token, or plus two retries after transfer
        // failures: 1, 2 or 3 logout requests.
        int expectedLogoutRequests;
        int retryWaits;
    };
    const std::vector<Case> cases = {
        {"answered", std::nullopt, 1, 0},
        {"token refused once", Answer::envelope(40100, QStringLiteral("boom-message"), {}, 401), 2,
         0},
        {"server error", Answer::envelope(50000, QStringLiteral("boom-message"), {}, 500), 1, 0},
        {"time-out", Answer::neverAnswer(), 3, 2},
        {"dropped connection", Answer::cutMidAnswer(), 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        signIn();
        AccountCardBody& body = showCard();
        EXPECT_EQ(body.currentBody(), body.loggedInBody());
        EXPECT_EQ(body.emailLabel()->text(), QStringLiteral("a@example.com"));
        // Earlier requests and answers are cleared, so the counts below cover only this case.
        server.clearRequests();
        server.clearAnswers();
        // A transfer failure fails every try; a refusal is answered once.
        if (c.answer && c.retryWaits) server.setAnswer("auth/logout", *c.answer);
        if (c.answer && !c.retryWaits) server.enqueue("auth/logout", *c.answer);
        // Counts the logout notifications; exactly one must be posted whatever the server answers.
        PostedNotifications posted({NotificationName::userDidLogout});

        QMessageBox* box = confirm(body);
        EXPECT_EQ(box->text(), QStringLiteral("确认退出登录?"));
        SystemLog::Capture since;
        QTest::mouseClick(button(box, QStringLiteral("退出")), Qt::LeftButton);
        // Right after confirming, the card is busy and the sign-out button disabled.
        EXPECT_TRUE(body.isBusy());
        EXPECT_FALSE(body.logoutButton()->isEnabled());
        if (c.retryWaits) passRetryWaits(c.retryWaits, since);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !body.isBusy(); }, 10000));

        EXPECT_EQ(auth->state().kind(), AuthServiceState::Kind::loggedOut);
        // The stored credentials may be removed after the state turns signed out, hence the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !keychain.loadCredentials(); }, 5000));
        EXPECT_EQ(body.currentBody(), body.loggedOutBody());
        EXPECT_EQ(posted.count(NotificationName::userDidLogout), 1);
        EXPECT_EQ(int(server.requests("auth/logout").size()), c.expectedLogoutRequests);
        if (std::string(c.label) == "token refused once") {
            // The refused token is refreshed once before the second logout try.
            EXPECT_EQ(server.requests("auth/refresh").size(), 1);
        }
        // Each iteration signs in again and builds a fresh card.
        card.reset();
    }
}

// The keyring daemon was replaced while the program ran (the new one answers
// "not found", refuses writes and answers deletes as done), or refuses the
// delete. 退出登录 still tells the server with the session the program holds,
// so the server ends it; the card says the keyring may still hold it and what
// to do; the next start never signs in from it and deletes it.
TEST_F(AccountCardX11Test, SignOutWithTheKeyringDownEndsTheSessionOnTheServerAndSaysSo) {
    struct Case {
        const char* label;
        // Turns one kind of keyring fault on or off.
        std::function<void(bool)> keyringDown;
    };
    const std::vector<Case> cases = {
        {"replaced", [this](bool down) { secrets.setReplaced(down); }},
        {"refusing the delete", [this](bool down) { secrets.inner.setFailRemoves(down); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the signed-out marker so a marker left by the previous case does not carry into
        // this one.
        defaults.remove(StoredSession::signedOutMarkerKey);
        signIn();
        const AuthCredentials session = *auth->state().credentials();
        AccountCardBody& body = showCard();
        body.resize(360, 180);  // room for the notice's lines
        EXPECT_FALSE(body.signedInNotice()->isVisible());
        server.clearRequests();
        // The fault starts only after sign-in, so the session is already in the keyring.
        c.keyringDown(true);
        if (std::string(c.label) == "replaced") {
            // The next request finds the keyring without the session.
            EXPECT_EQ(keychain.loadCredentials(), session);
            ASSERT_TRUE(QTest::qWaitFor([&] { return body.signedInNotice()->isVisible(); }, 5000));
            EXPECT_EQ(
                body.noticeText(),
                QStringLiteral("登录凭证未能保存到系统密钥环\n"
                               "同步照常进行，但退出程序后需要重新登录。请解锁或恢复系统密钥环，"
                               "本程序会自动重新保存。"));
            shoot(body, QStringLiteral("account-signed-in-session-only-in-memory"));
        }

        QMessageBox* box = confirm(body);
        QTest::mouseClick(button(box, QStringLiteral("退出")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !body.isBusy(); }, 10000));

        // The server heard of it with the session held, and ended it.
        const auto logouts = server.requests("auth/logout");
        ASSERT_EQ(logouts.size(), 1);
        // The logout request carries the access token the program held, and the server no longer
        // knows that token's session.
        EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + session.accessToken.toUtf8());
        EXPECT_EQ(server.contract().sessionForAccessToken(session.accessToken), std::nullopt);
        EXPECT_EQ(body.currentBody(), body.loggedOutBody());
        ASSERT_TRUE(QTest::qWaitFor([&] { return body.signedOutNotice()->isVisible(); }, 5000));
        EXPECT_EQ(
            body.noticeText(),
            QStringLiteral("登录凭证未能从系统密钥环删除\n"
                           "本程序不会再使用这份凭证。请解锁系统密钥环，下次启动时会自动删除它。"));
        // Spaces in the label become hyphens in the file name, for example "refusing-the-delete".
        shoot(body, QStringLiteral("account-signed-out-session-not-removed-") +
                        QString::fromLatin1(c.label).replace(' ', '-'));

        // The next start, the keyring back with the session in it.
        c.keyringDown(false);
        ASSERT_EQ(inKeyring(), session);
        // A new KeychainStore over the same secrets, and a new auth service, play the next start.
        KeychainStore relaunched(kService, secrets);
        AuthService next(*client, relaunched, std::make_shared<StubPersistence>(), defaults, clock);
        awaitTask(next.bootstrap());
        EXPECT_EQ(next.state(), AuthServiceState::loggedOut());
        // Bootstrap ends signed out and deletes the session the keyring still held.
        EXPECT_EQ(inKeyring(), std::nullopt);
        AccountCardBody nextCard(next, [] {});
        EXPECT_EQ(nextCard.currentBody(), nextCard.loggedOutBody());
        // The next start's card shows no notice.
        EXPECT_EQ(nextCard.noticeText(), QString());
        card.reset();
    }
}

// After 退出登录 the settings window closes and the sign-in window comes: that
// is where the user looks, so its error box says what the keyring kept, also
// at the next start when the keyring still refuses the delete, until the
// user types.
TEST_F(AccountCardX11Test, TheSignInWindowAfterASignOutTheKeyringKeptSaysSoAndWhatToDo) {
    const QString notice = QStringLiteral(
        "登录凭证未能从系统密钥环删除：本程序不会再使用这份凭证。"
        "请解锁系统密钥环，下次启动时会自动删除它。");
    recent->record(QStringLiteral("a@example.com"));
    signIn();
    // Deletes are refused before signing out, so the session stays in the keyring.
    secrets.inner.setFailRemoves(true);
    auth->finalizeLogout(LogoutReason::userInitiated);
    LoginView& form = present();
    // The notice may arrive after the window shows, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.inlineError() == notice; }, 5000));
    shoot(gate->panel(), QStringLiteral("login-session-not-removed"));
    gate.reset();

    // The next start, the keyring still refusing.
    KeychainStore relaunched(kService, secrets);
    AuthService next(*client, relaunched, std::make_shared<StubPersistence>(), defaults, clock);
    awaitTask(next.bootstrap());
    // At the next start the delete is still refused, and the service reports the session as not
    // removed.
    EXPECT_EQ(next.sessionKeeping(), AuthService::SessionKeeping::notRemoved);
    LoginGatePanel nextGate(next, *recent, environment());
    nextGate.present(LoginFocusField::email);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&nextGate.panel()));
    settle();
    LoginView& nextForm = nextGate.panel().form();
    // The recent address fills the field, and the notice stays until the user types.
    EXPECT_EQ(nextForm.emailField()->text(), QStringLiteral("a@example.com"));
    EXPECT_EQ(nextForm.inlineError(), notice);
    QTest::keyClicks(nextForm.passwordField(), QStringLiteral("x"));
    EXPECT_EQ(nextForm.inlineError(), std::nullopt);
    nextGate.dismiss();
    secrets.inner.setFailRemoves(false);
}

TEST_F(AccountCardX11Test, CancelSendsNothingAndSigningInShowsOnlyTheProgressRow) {
    signIn();
    AccountCardBody& body = showCard();
    server.clearRequests();
    QMessageBox* box = confirm(body);
    // Cancel closes the box without sending any request, and the user stays signed in.
    QTest::mouseClick(button(box, QStringLiteral("取消")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(body.showsLogoutConfirm());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(auth->state().isLoggedIn());
    EXPECT_TRUE(body.logoutButton()->isEnabled());

    auth->finalizeLogout(LogoutReason::userInitiated);
    EXPECT_EQ(body.currentBody(), body.loggedOutBody());
    // The signed-out body's sign-in button only calls the card's callback.
    QTest::mouseClick(body.loginButton(), Qt::LeftButton);
    EXPECT_EQ(loginAsked, 1);

    server.enqueue("auth/login", Answer::contractAnswer().held());
    // The held answer keeps the sign-in pending, so the card's progress row can be checked. The
    // task is awaited after release.
    auto signingIn = auth->login(QStringLiteral("a@example.com"), kPassword);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    EXPECT_EQ(body.currentBody(), body.progressRow());
    EXPECT_TRUE(body.progressRow()->isVisible());
    EXPECT_FALSE(body.loggedInBody()->isVisible());
    EXPECT_FALSE(body.loggedOutBody()->isVisible());
    server.releaseHeld();
    awaitTask(std::move(signingIn));
    EXPECT_EQ(body.currentBody(), body.loggedInBody());
}

// ---------------------------------------------------------------- screenshots

TEST_F(AccountCardX11Test, ScreenshotsAndPixelSamplesLightAndDark) {
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // The palette is set before the gate is made, so the views are built under it.
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        // The previous pass ends signed in, so the test signs out first.
        if (auth->state().isLoggedIn()) auth->finalizeLogout(LogoutReason::userInitiated);
        makeGate();
        LoginView& form = present();
        LoginPanelWindow& window = gate->panel();
        shoot(window, QStringLiteral("login-idle") + suffix);

        // The button's gradient, dimmed while the input is incomplete.
        const QRect button = form.submitButton()->geometry();
        const auto sample = [&](int y) {
            // Grabs the window again on each call and samples the button's horizontal centre at
            // row y.
            return pixelAt(grabImage(window), QPoint(button.center().x(), y));
        };
        const auto expectBlend = [&](const QColor& pixel, qreal alpha) {
            // The accent at `alpha` over what lies beneath: blue dominates.
            EXPECT_GT(pixel.blue(), pixel.red() + 60 * alpha) << alpha;
        };
        // Only the dimmed top colour's alpha is used, to size the blend check.
        const auto [dimTop, dimBottom] = LoginSubmitButton::submitGradientColors(true);
        expectBlend(sample(button.top() + 2), dimTop.alphaF());
        const QColor dimmedTop = sample(button.top() + 2);
        const QColor dimmedBottom = sample(button.bottom() - 2);
        fill(form, QStringLiteral("a@example.com"), kPassword);
        settle();
        const QColor enabledTop = sample(button.top() + 2);
        const QColor enabledBottom = sample(button.bottom() - 2);
        // Enabled is stronger than dimmed, and the top stronger than the bottom.
        EXPECT_LT(enabledTop.red(), dimmedTop.red() + (dark ? 40 : 0));
        if (!dark) {
            EXPECT_LT(enabledTop.red(), dimmedTop.red());
            EXPECT_LT(enabledTop.red(), enabledBottom.red());
            EXPECT_LT(dimmedTop.red(), dimmedBottom.red());
        }
        expectBlend(enabledTop, 0.96);
        // Near-opaque at the top: almost the accent itself.
        EXPECT_NEAR(enabledTop.blue(), Color::shelfAccent().blue(), 16);

        // A particle's centre in the accent.
        LoginParticleBackground field;
        // Positions are computed for the moment the manual clock reads, to find where the first
        // particle is drawn.
        const double t = LoginParticleBackground::referenceSeconds(clock.nowMs());
        const QPoint dot = field.centres(t, QSizeF(form.size()))[0].toPoint();
        const QColor particle = pixelAt(grabImage(window), dot);
        // The colour is checked only where neither the card nor a child widget covers the dot.
        if (!form.cardRect().contains(dot) && !form.childAt(dot)) {
            EXPECT_GT(particle.blue(), particle.red() + 60);
        }

        // Busy.
        server.enqueue("auth/login", Answer::contractAnswer().held());
        form.submit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
        shoot(window, QStringLiteral("login-busy") + suffix);
        server.clearAnswers();
        // The held answer signs in when released. The refusal queued here then answers the
        // wrong-password attempt below.
        server.enqueue("auth/login",
                       Answer::envelope(20002, QStringLiteral("邮箱或密码错误，请检查后重试")));
        server.releaseHeld();
        waitIdle(form);
        // Signed in by the held answer: sign out and try a wrong password.
        if (auth->state().isLoggedIn()) {
            auth->finalizeLogout(LogoutReason::userInitiated);
            gate->present(LoginFocusField::email);
        }
        fill(form, QStringLiteral("a@example.com"), QStringLiteral("wrong"));
        form.submit();
        waitIdle(form);
        ASSERT_TRUE(form.inlineError());
        shoot(window, QStringLiteral("login-error") + suffix);
        // The red error box, sampled beside its icon.
        // In the box's top margin, clear of the icon and the text.
        const QColor box = pixelAt(
            grabImage(window), form.cardRect().toRect().topLeft() + QPoint(200, 14 + 86 + 12 + 4));
        // The error box is reddish: red exceeds blue.
        EXPECT_GT(box.red(), box.blue());

        form.lockout().start(QStringLiteral("a@example.com"));
        // Typing the password after the lock changes the field, so the form is drawn with the
        // countdown for the shot.
        type(form.passwordField(), kPassword);
        shoot(window, QStringLiteral("login-locked") + suffix);
        form.lockout().reset();

        recent->record(QStringLiteral("b@example.com"));
        // A long address is included to show how the list lays it out.
        recent->record(QStringLiteral("a-much-longer-address.for-the-list@example.com"));
        QTest::mouseClick(form.recentButton(), Qt::LeftButton);
        ASSERT_TRUE(form.showsRecentPicker());
        shoot(*form.recentPopover(), QStringLiteral("login-popover") + suffix);
        form.recentPopover()->hide();
        gate.reset();

        // The card's three bodies.
        AccountCardBody& body = showCard();
        shoot(body, QStringLiteral("account-signed-out") + suffix);
        signIn();
        shoot(body, QStringLiteral("account-signed-in") + suffix);
        auth->finalizeLogout(LogoutReason::userInitiated);
        server.enqueue("auth/login", Answer::contractAnswer().held());
        auto signingIn = auth->login(QStringLiteral("a@example.com"), kPassword);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
        shoot(body, QStringLiteral("account-signing-in") + suffix);
        server.releaseHeld();
        // The pass ends signed in, which the next pass's first step undoes.
        awaitTask(std::move(signingIn));
        card.reset();
        // The two extra addresses are removed so the next pass can record them anew.
        recent->remove(QStringLiteral("b@example.com"));
        recent->remove(QStringLiteral("a-much-longer-address.for-the-list@example.com"));
    }
}

}  // namespace

#include "LoginViewsX11Test.moc"

// The sign-in form's logic without its view: what a submit does for each
// state of the input, the lockout the server announces (counted on a manual
// clock), and the recently used addresses, against the account server on
// 127.0.0.1 through a real auth service.
#include "Account/Auth/AuthService.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Views/Auth/LoginForm.h"

#include "Account/Auth/AuthTestSupport.h"
#include "support/StubPersistence.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class LoginFormTest : public AccountServerTest {
protected:
    // The client keeps its usual transfer time-outs: no case here waits for
    // one, and a short one fails an answer that a busy machine (or a case
    // that holds the answer) delays past it, which then retries on the
    // manual clock and never ends.
    void SetUp() override {
        auth = std::make_unique<AuthService>(*client, keychain, std::make_shared<StubPersistence>(),
                                             defaults, clock);
        awaitTask(auth->bootstrap());
        recent = std::make_unique<RecentLoginsStore>(defaults);
        form = makeForm();
    }
    void TearDown() override {
        form.reset();
        AccountServerTest::TearDown();
    }

    // The lockout is measured on an uptime that follows the manual clock.
    std::unique_ptr<LoginForm> makeForm() {
        return std::make_unique<LoginForm>(
            *auth, *recent,
            LoginForm::Environment{
                defaults, clock, [this] { return double(clock.nowMs() - startMs) / 1000 + 100; }});
    }
    void waitIdle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isBusy(); }, 10000));
    }
    int loginRequests() const { return int(server.requests("auth/login").size()); }

    const qint64 startMs = clock.nowMs();
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<RecentLoginsStore> recent;
    std::unique_ptr<LoginForm> form;
};

// What a submit does with each input: which field it asks for, whether a
// request goes out, and how the button looks before.
TEST_F(LoginFormTest, SubmitSendsOnlyACompleteUnlockedForm) {
    struct Case {
        const char* label;
        QString email;
        QString password;
        QString locked;  // the address the lockout holds, if any
        std::optional<LoginFocusField> asksFor;
        bool sends;
        bool dimmed;
        QString title;
    };
    const QString password = kPassword;
    const std::vector<Case> cases = {
        {"complete", "a@example.com", password, {}, std::nullopt, true, false, "登录"},
        {"blanks around the address",
         " a@example.com\t",
         password,
         {},
         std::nullopt,
         true,
         false,
         "登录"},
        {"invalid address",
         "not-an-address",
         password,
         {},
         LoginFocusField::email,
         false,
         true,
         "登录"},
        {"empty address", "", password, {}, LoginFocusField::email, false, true, "登录"},
        {"invalid address and no password",
         "a@",
         "",
         {},
         LoginFocusField::email,
         false,
         true,
         "登录"},
        {"no password", "a@example.com", "", {}, LoginFocusField::password, false, true, "登录"},
        {"locked address in another case", "A@Example.com ", password, "a@example.com",
         std::nullopt, false, true, "账号已锁定 15 分 0 秒"},
        {"another address is locked", "a@example.com", password, "b@example.com", std::nullopt,
         true, false, "登录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        form->lockout().reset();
        if (!c.locked.isEmpty()) form->lockout().start(c.locked);
        form->setEmail(c.email);
        form->setPassword(c.password);
        EXPECT_EQ(form->canSubmit(), c.sends);
        EXPECT_EQ(form->isSubmitDimmed(), c.dimmed);
        EXPECT_EQ(form->submitTitle(), c.title);
        std::vector<LoginFocusField> focus;
        const auto connection =
            QObject::connect(form.get(), &LoginForm::focusRequested,
                             [&](LoginFocusField field) { focus.push_back(field); });
        const int before = loginRequests();

        form->submit();
        if (c.sends) {
            EXPECT_TRUE(form->isBusy());
            EXPECT_EQ(form->submitTitle(), QStringLiteral("登录中..."));
            EXPECT_FALSE(form->canSubmit());
            // A second submit while the first runs sends nothing more.
            form->submit();
            waitIdle();
            auth->finalizeLogout(LogoutReason::userInitiated);
        }

        EXPECT_EQ(loginRequests() - before, c.sends ? 1 : 0);
        QObject::disconnect(connection);
        ASSERT_EQ(focus.size(), c.asksFor ? 1u : 0u);
        if (c.asksFor) {
            EXPECT_EQ(focus.front(), *c.asksFor);
        }
        form->setEmail(QString());
        form->setPassword(QString());
    }
}

TEST_F(LoginFormTest, SignInRecordsTheAddressInTheFieldAndForgetsThePassword) {
    QSignalSpy signedIn(form.get(), &LoginForm::signedIn);
    form->setEmail(QStringLiteral("a@example.com"));
    form->setPassword(kPassword);
    server.enqueue("auth/login", FakeServer::Answer::contractAnswer().held());
    form->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    // The address that counts is the one in the field when the answer comes.
    form->setEmail(QStringLiteral("b@example.com"));
    server.releaseHeld();
    waitIdle();

    EXPECT_TRUE(auth->state().isLoggedInAs(userId));
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(recent->recentEmails(), QStringList{QStringLiteral("b@example.com")});
    EXPECT_TRUE(form->password().isEmpty());
    EXPECT_FALSE(form->inlineError());
}

// The server's lockout answer locks that address for 900 s of uptime; the
// title counts down on the clock and follows the address typed.
TEST_F(LoginFormTest, TheServersLockoutCountsDownOnTheClock) {
    server.setAnswer(
        "auth/login",
        FakeServer::Answer::envelope(20005, QStringLiteral("登录失败次数过多，请 15 分钟后再试")));
    form->setEmail(QStringLiteral("a@example.com"));
    form->setPassword(kPassword);
    form->submit();
    waitIdle();
    ASSERT_TRUE(form->inlineError());
    EXPECT_EQ(*form->inlineError(), QStringLiteral("登录失败次数过多，请 15 分钟后再试"));
    EXPECT_EQ(form->password(), kPassword);
    EXPECT_TRUE(form->isEmailLocked());
    EXPECT_EQ(form->submitTitle(), QStringLiteral("账号已锁定 15 分 0 秒"));

    QSignalSpy ticks(form.get(), &LoginForm::submitStateChanged);
    clock.advance(61'000);
    EXPECT_GE(ticks.count(), 1);
    EXPECT_EQ(form->submitTitle(), QStringLiteral("账号已锁定 13 分 59 秒"));
    EXPECT_FALSE(form->canSubmit());
    form->submit();
    EXPECT_FALSE(form->isBusy());

    form->setEmail(QStringLiteral("other@example.com"));
    EXPECT_EQ(form->submitTitle(), QStringLiteral("登录"));
    EXPECT_TRUE(form->canSubmit());
    form->setEmail(QStringLiteral("a@example.com"));
    EXPECT_EQ(form->submitTitle(), QStringLiteral("账号已锁定 13 分 59 秒"));

    // A new form (the program started again) finds the lockout still running.
    form = makeForm();
    form->setEmail(QStringLiteral("a@example.com"));
    form->setPassword(kPassword);
    EXPECT_TRUE(form->isEmailLocked());

    clock.advance(840'000);
    EXPECT_FALSE(form->isEmailLocked());
    EXPECT_EQ(form->submitTitle(), QStringLiteral("登录"));
    EXPECT_TRUE(form->canSubmit());
}

TEST_F(LoginFormTest, RefusalStaysUntilAnEditAndSurvivesHiding) {
    server.setAnswer("auth/login", FakeServer::Answer::envelope(20002, QString()));
    form->setEmail(QStringLiteral("a@example.com"));
    form->setPassword(kPassword);
    form->submit();
    waitIdle();
    ASSERT_TRUE(form->inlineError());
    EXPECT_EQ(*form->inlineError(), QStringLiteral("请求失败,请稍后再试"));
    EXPECT_FALSE(form->isEmailLocked());

    // Out of sight: the password goes, the error stays.
    form->forgetPassword();
    EXPECT_TRUE(form->password().isEmpty());
    EXPECT_TRUE(form->inlineError());

    form->setPassword(QStringLiteral("x"));
    EXPECT_FALSE(form->inlineError());
}

TEST_F(LoginFormTest, RecentAddressesFillChooseAndForget) {
    recent->record(QStringLiteral("old@example.com"));
    recent->record(QStringLiteral("new@example.com"));
    QSignalSpy listChanges(form.get(), &LoginForm::recentEmailsChanged);

    // The newest fills an empty field only.
    EXPECT_TRUE(form->fillNewestRecentEmail());
    EXPECT_EQ(form->email(), QStringLiteral("new@example.com"));
    EXPECT_FALSE(form->fillNewestRecentEmail());
    form->setEmail(QStringLiteral("typed@example.com"));
    EXPECT_FALSE(form->fillNewestRecentEmail());
    EXPECT_EQ(form->email(), QStringLiteral("typed@example.com"));

    form->chooseRecentEmail(QStringLiteral("old@example.com"));
    EXPECT_EQ(form->email(), QStringLiteral("old@example.com"));

    // Forgetting another address leaves the field; forgetting its own empties it.
    form->removeRecentEmail(QStringLiteral("new@example.com"));
    EXPECT_EQ(form->email(), QStringLiteral("old@example.com"));
    form->removeRecentEmail(QStringLiteral("old@example.com"));
    EXPECT_TRUE(form->email().isEmpty());
    EXPECT_TRUE(form->recentEmails().isEmpty());
    EXPECT_EQ(listChanges.count(), 2);
    EXPECT_FALSE(form->fillNewestRecentEmail());
}

}  // namespace

// The banners, the notifications, Accessibility and account cards and the
// import and export card with its overlays, inside the settings window on
// the real app model and store, with a manual clock; the notification
// permission comes from the desktop service on a bus of the test's own.
#include "Account/Auth/AuthService.h"
#include "Account/Auth/AuthTestSupport.h"
#include "AppModel/AppGating.h"
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/SystemNotificationService.h"
#include "Views/Auth/AccountCardBody.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Settings/AccessibilityCard.h"
#include "Views/Settings/AccountCard.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/ImportExportCard.h"
#include "Views/Settings/ImportExportOverlays.h"
#include "Views/Settings/NotificationCards.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/SettingsEntry.h"
#include "Views/Settings/SettingsOverlaySlot.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsToggleRow.h"
#include "Views/Settings/SettingsView.h"
#include "support/FakeNotificationsService.h"
#include "support/PrivateDBus.h"
#include "support/Screenshots.h"
#include "support/StubPersistence.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace settings_account_and_data_cards_test {

// Answers at once with the same version string, "0.1.0", that the environments below report as the
// client's own, so the latest and the client version always match in these tests.
QCoro::Task<LatestVersionDTO> settingsCardsLatestVersion() {
    co_return LatestVersionDTO{QStringLiteral("linux"), QStringLiteral("0.1.0"), QString(), {}};
}

// Counts login requests and always reports signed out, so the account test can check that
// requestLogin reached the gate exactly once; opening the workspace does nothing.
class RecordingGate final : public AppGating {
public:
    void requestOpenWorkspace() override {}
    void requestLogin() override { ++logins; }
    bool isSignedIn() const override { return false; }
    int logins = 0;
};

class SettingsAccountAndDataCardsTest : public AppModelActionsFixture {
protected:
    // Fonts are set before the model is made, so every window that openWindow builds later lays
    // out its text with the view fonts.
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
        makeActionModel();
    }
    // Order matters here: the window goes first and queued events are drained so no widget
    // outlives what it reads, the service is detached from the model before it is dropped, then
    // the fake desktop service goes, and only then does the fixture tear down the model.
    void TearDown() override {
        view.reset();
        drainEvents();
        if (model) model->setSystemNotificationService(nullptr);
        service.reset();
        fake.reset();
        AppModelActionsFixture::TearDown();
    }

    // Destroys any earlier window before building a new one, so a test can reopen it to see which
    // state lives in the model rather than the view. The hooks read and write the fixture's
    // fields: trusted answers the Accessibility check at call time, alerts are counted and opened
    // URLs recorded. The manual clock means countdowns and toasts move only with clock.advance.
    SettingsView& openWindow() {
        view.reset();
        drainEvents();
        SettingsViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [this] { return trusted; };
        env.presentAccessibilityAlert = [this](QWidget*) { ++accessibilityAlerts; };
        env.latestVersion = [] { return settingsCardsLatestVersion(); };
        env.clientAppVersion = [] { return QStringLiteral("0.1.0"); };
        env.openURL = [this](const QUrl& url) { opened << url; };
        view = std::make_unique<SettingsView>(*model, env);
        view->resize(480, 1400);
        view->show();
        // Draining lets the first layout and queued updates finish before the caller inspects
        // widgets.
        drainEvents();
        return *view;
    }

    // Returns the first child of type T in the current window, or null if there is none;
    // openWindow must have run, since view is dereferenced.
    template <typename T>
    T* find() const {
        return view->findChild<T*>();
    }

    // The notification service over the test's bus, with or without the
    // desktop's notification service answering.
    void makeNotificationService(bool desktopAnswers) {
        // The fake desktop service is created at most once per test, on its own connection; with
        // desktopAnswers false nothing takes its place, so permission requests get no answer.
        if (desktopAnswers && !fake) {
            fake = std::make_unique<FakeNotificationsService>(dbus.connect("desktop"));
            ASSERT_TRUE(fake->isRegistered());
        }
        SystemNotificationService::Environment env;
        // Each service gets a fresh connection name from the counter, e.g. "program1" on the first
        // call and "program2" on the second, so a replacement never reuses its predecessor's name.
        env.bus = dbus.connect("program" + QString::number(++busConnections));
        env.continuousClock = continuousClock;
        env.clientAppVersion = [] { return QStringLiteral("0.1.0"); };
        env.latestVersion = [] { return settingsCardsLatestVersion(); };
        // Shared ownership because the model keeps the service too; it is attached to the model
        // before start is called.
        service = std::make_shared<SystemNotificationService>(*model, env);
        model->setSystemNotificationService(service);
        service->start();
    }

    // The window's hooks read these fields when called, not when the window is built, so a test
    // can flip trusted between two clicks and the next check sees the new value.
    bool trusted = false;
    int accessibilityAlerts = 0;
    QList<QUrl> opened;
    // Declared before fake and service, so members destroyed in reverse order take both down
    // before the bus they use.
    PrivateDBus dbus;
    int busConnections = 0;
    std::unique_ptr<FakeNotificationsService> fake;
    std::shared_ptr<SystemNotificationService> service;
    std::unique_ptr<SettingsView> view;
};

// Enabling from the banner turns notifications on, stores "1" and hides the banner; dismissing
// stores its own flag, which survives a reopened store and rebuilt model, so no later toggle
// brings the banner back.
TEST_F(SettingsAccountAndDataCardsTest, TheSuggestionBannerTurnsNotificationsOnOrGoesForGood) {
    openWindow();
    EXPECT_TRUE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    saveScreenshot(*view->entry(SettingsEntry::notificationSuggestBanner),
                   "settings-notification-suggestion-banner");
    auto* banner = find<NotificationSuggestBanner>();
    ASSERT_NE(banner, nullptr);
    QTest::mouseClick(banner->enableButton(), Qt::LeftButton);
    EXPECT_TRUE(model->systemNotificationsEnabled());
    EXPECT_EQ(row("system_notifications_enabled"), QString("1"));
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    EXPECT_TRUE(find<NotificationsCard>()->notificationSwitch()->isOn());

    // Switched off again and dismissed: gone, also after a restart.
    model->setSystemNotificationsEnabled(false);
    EXPECT_TRUE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    QTest::mouseClick(find<NotificationSuggestBanner>()->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(row("system_notif_banner_dismissed"), QString("1"));
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    // The window is dropped before the store is reopened and the model rebuilt, so no view is left
    // holding the old model.
    view.reset();
    reopenStore();
    makeActionModel();
    openWindow();
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    // Before the dismissal, this off state showed the banner; now it stays hidden.
    model->setSystemNotificationsEnabled(true);
    model->setSystemNotificationsEnabled(false);
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
}

TEST_F(SettingsAccountAndDataCardsTest, ARefusedPermissionWarnsWhileSwitchedOn) {
    ASSERT_TRUE(dbus.isRunning());
    // No desktop service is created, so the permission request the switch sends over the bus goes
    // unanswered.
    makeNotificationService(false);
    openWindow();
    auto* card = find<NotificationsCard>();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->warningRow()->isVisible());
    // The switch asks the desktop; nobody answers there: refused.
    QTest::mouseClick(card->notificationSwitch()->toggle(), Qt::LeftButton);
    // The refusal arrives asynchronously over the bus, so the check polls for up to 10 seconds
    // instead of expecting it right after the click.
    ASSERT_TRUE(waitFor([&] { return model->systemNotifPermissionDenied(); }, 10'000));
    EXPECT_TRUE(card->warningRow()->isVisible());
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::notificationSuggestBanner));
    saveScreenshot(*view->entry(SettingsEntry::notificationsCard), "settings-notifications-denied");
    // Off: the warning hides at once.
    QTest::mouseClick(card->notificationSwitch()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(model->systemNotificationsEnabled());
    EXPECT_FALSE(card->warningRow()->isVisible());
    // Switching back on with the desktop still silent makes the warning return; it is awaited
    // because it may come only after another round over the bus.
    model->setSystemNotificationsEnabled(true);
    ASSERT_TRUE(waitFor([&] { return card->warningRow()->isVisible(); }, 10'000));

    // The desktop answers now: the warning goes when the window shows again.
    model->setSystemNotificationService(nullptr);
    makeNotificationService(true);
    openWindow();
    ASSERT_TRUE(waitFor([&] { return !model->systemNotifPermissionDenied(); }, 10'000));
    EXPECT_FALSE(find<NotificationsCard>()->warningRow()->isVisible());
}

// The chip text tracks the model's shortcut while the window stays open, with no reopen in
// between.
TEST_F(SettingsAccountAndDataCardsTest, TheHintBannerFollowsTheHotKey) {
    openWindow();
    auto* hint = find<ShortcutHintBanner>();
    ASSERT_NE(hint, nullptr);
    const QString before = hint->chip()->text();
    EXPECT_EQ(before, model->globalShortcut().displayString());
    saveScreenshot(*view->entry(SettingsEntry::shortcutHintBanner), "settings-shortcut-hint");
    // Any shortcut whose display string differs from the default serves; the checks compare only
    // display strings.
    model->applyGlobalShortcut(GlobalHotKeyManager::Shortcut{0, 0x300});
    EXPECT_EQ(hint->chip()->text(), model->globalShortcut().displayString());
    EXPECT_NE(hint->chip()->text(), before);
}

// While the process is untrusted, the card sits between the hint and the suggestion banner, and
// refreshing confirms only once the hook reports trust.
TEST_F(SettingsAccountAndDataCardsTest, TheAccessibilityCardShowsUntilAGrantIsConfirmed) {
    trusted = false;
    openWindow();
    ASSERT_TRUE(view->isEntryShown(SettingsEntry::accessibilityCard));
    QWidget* card = view->entry(SettingsEntry::accessibilityCard);
    QWidget* hint = view->entry(SettingsEntry::shortcutHintBanner);
    QWidget* suggestion = view->entry(SettingsEntry::notificationSuggestBanner);
    // Top edge of a widget in the window's coordinates, used to compare vertical order.
    const auto top = [&](QWidget* w) { return w->mapTo(view.get(), QPoint()).y(); };
    EXPECT_LT(top(hint), top(card));
    EXPECT_LT(top(card), top(suggestion));
    // The red tint: red dominates the card's fill.
    const QImage picture = grabImage(*card);
    // Sampled 6 pixels inside the right edge at half height; red must exceed blue by more than 8,
    // so a neutral grey with equal channels fails.
    const QColor fill = pixelAt(picture, QPoint(card->width() - 6, card->height() / 2));
    EXPECT_GT(fill.red(), fill.blue() + 8) << fill.name().toStdString();
    saveScreenshot(*card, "settings-accessibility-card");

    auto* content = find<AccessibilityCard>();
    // A refresh while untrusted shows no confirmation and leaves the card in place.
    QTest::mouseClick(content->refreshButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(content->confirmation(), nullptr);
    EXPECT_TRUE(view->isEntryShown(SettingsEntry::accessibilityCard));

    trusted = true;
    QTest::mouseClick(content->refreshButton(), Qt::LeftButton);
    // The confirmation exists as soon as the click returns, without draining events first.
    QMessageBox* alert = content->confirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("已获得辅助功能授权"));
    // The informative text embeds the current shortcut's display string, so it follows
    // applyGlobalShortcut.
    EXPECT_EQ(alert->informativeText(), QString("现在可以使用快捷键 ") +
                                            model->globalShortcut().displayString() +
                                            QString(" 启动剪贴板工作区。"));
    // The card hides only after the confirmation is accepted and events drain.
    alert->buttons().first()->click();
    drainEvents();
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::accessibilityCard));

    // Opened trusted: no card, no alert.
    const int alerts = accessibilityAlerts;
    openWindow();
    EXPECT_FALSE(view->isEntryShown(SettingsEntry::accessibilityCard));
    drainEvents();
    EXPECT_EQ(accessibilityAlerts, alerts);
}

TEST_F(SettingsAccountAndDataCardsTest, TheAccountCardAsksTheGateOrSaysWhatIsMissing) {
    openWindow();
    auto* account = find<AccountCard>();
    ASSERT_NE(account, nullptr);
    // The fake account service is not the real one: the card has no body.
    ASSERT_NE(account->noServiceRow(), nullptr);
    EXPECT_TRUE(account->noServiceRow()->isVisible());
    EXPECT_TRUE(account->findChildren<QPushButton*>().isEmpty());
    saveScreenshot(*view->entry(SettingsEntry::accountCard), "settings-account-no-service");

    // Without a gate, the login request falls back to a toast, which the manual clock clears after
    // 2000 ms.
    account->requestLogin();
    EXPECT_EQ(model->toastMessage(), std::optional<QString>("登录服务未初始化"));
    clock.advance(2000);
    EXPECT_EQ(model->toastMessage(), std::nullopt);
    // Once a gate is set, the same request goes to it and no toast appears.
    auto gate = std::make_shared<RecordingGate>();
    model->setAppGate(gate);
    account->requestLogin();
    EXPECT_EQ(gate->logins, 1);
    EXPECT_EQ(model->toastMessage(), std::nullopt);
}

// 退出登录 in the settings window, with the model's real account service,
// while another keyring daemon answers in place of the one holding the
// session: the card first says the keyring lost the session, then signs out
// with the session the program holds (the server ends it) and says the
// keyring may still hold it, and what to do.
TEST_F(SettingsAccountAndDataCardsTest, TheAccountCardSignsOutWithTheKeyringReplacedAndSaysSo) {
    // Server, secret store and keychain all run on the manual clock; the session is saved to the
    // keychain before the service exists, so bootstrap loads it and starts signed in.
    FakeServer server(clock);
    GatedSecretStore secrets;
    KeychainStore keychain(kService, secrets);
    const auto client = server.makeClient(keychain, clock);
    const AuthCredentials session = server.signedInCredentials(
        server.contract().addAccount(QStringLiteral("a@example.com"), kPassword), "DEVICE-1");
    keychain.saveCredentials(session);
    auto account = std::make_shared<AuthService>(
        *client, keychain, std::make_shared<StubPersistence>(), *defaults, clock);
    awaitTask(account->bootstrap());
    ASSERT_TRUE(account->state().isLoggedIn());
    model->setAuthService(account);
    // Runs even if an ASSERT below returns early: it drops the window first, then puts the
    // fixture's own auth service back, so the fixture's teardown sees the model as it was.
    const auto release = qScopeGuard([&] {
        view.reset();
        drainEvents();
        model->setAuthService(auth);
        account.reset();
    });
    openWindow();
    AccountCardBody* body = find<AccountCard>()->body();
    ASSERT_NE(body, nullptr);
    // With the keychain intact, no signed-in notice is shown.
    EXPECT_FALSE(body->signedInNotice()->isVisible());

    // Once the store is marked replaced, the load still yields the session, and the card must show
    // its notice with no further action from the test.
    secrets.setReplaced(true);
    ASSERT_EQ(keychain.loadCredentials(), session);  // a request's read
    ASSERT_TRUE(waitFor([&] { return body->signedInNotice()->isVisible(); }));
    EXPECT_EQ(body->noticeText(),
              QStringLiteral("登录凭证未能保存到系统密钥环\n"
                             "同步照常进行，但退出程序后需要重新登录。请解锁或恢复系统密钥环，"
                             "本程序会自动重新保存。"));
    saveScreenshot(*view->entry(SettingsEntry::accountCard),
                   "settings-account-session-only-in-memory");

    // Logging out asks for confirmation first; the quit button is picked by its label among the
    // confirmation's buttons.
    QTest::mouseClick(body->logoutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return body->showsLogoutConfirm(); }));
    QAbstractButton* quit = nullptr;
    for (QAbstractButton* button : body->logoutConfirmation()->buttons())
        if (button->text() == QStringLiteral("退出")) quit = button;
    ASSERT_NE(quit, nullptr);
    QTest::mouseClick(quit, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !body->isBusy(); }));

    // Exactly one logout request carries the held access token as its bearer, and the server no
    // longer knows that session, so the sign-out reached the server even though the keyring could
    // not be cleared.
    const auto logouts = server.requests("auth/logout");
    ASSERT_EQ(logouts.size(), 1);
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(server.contract().sessionForAccessToken(session.accessToken), std::nullopt);
    // The body switches to its logged-out page and then shows the notice that the keyring entry
    // was not removed.
    EXPECT_EQ(body->currentBody(), body->loggedOutBody());
    ASSERT_TRUE(waitFor([&] { return body->signedOutNotice()->isVisible(); }));
    EXPECT_EQ(
        body->noticeText(),
        QStringLiteral("登录凭证未能从系统密钥环删除\n"
                       "本程序不会再使用这份凭证。请解锁系统密钥环，下次启动时会自动删除它。"));
    saveScreenshot(*view->entry(SettingsEntry::accountCard),
                   "settings-account-session-not-removed");
}

// The instruction countdown lives in the overlay: it restarts at 5 each time the overlay shows,
// even though the import phase is kept by the model.
TEST_F(SettingsAccountAndDataCardsTest, InstructionsCountDownFromFiveEachTimeTheyShow) {
    openWindow();
    auto* card = find<ImportExportCard>();
    ASSERT_NE(card, nullptr);
    saveScreenshot(*view->entry(SettingsEntry::importCard), "settings-import-export-card");
    QTest::mouseClick(card->importButton(), Qt::LeftButton);
    // While the phase is not idle, both transfer buttons are disabled.
    EXPECT_EQ(model->importPhase(), ImportPhase::instruction());
    EXPECT_FALSE(card->importButton()->isEnabled());
    EXPECT_FALSE(card->exportButton()->isEnabled());
    drainEvents();
    auto* overlay = static_cast<TransferInstructionOverlay*>(
        view->overlays().content(SettingsOverlaySlot::importInstruction));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // Traced on the manual clock: 5 at show, 4 after 1000 ms, the plain enabled label after 5000
    // ms in all, and 3000 ms more leave the count at 0 rather than below.
    EXPECT_EQ(overlay->confirmButton()->text(), QString("确认（5s）"));
    EXPECT_FALSE(overlay->confirmButton()->isEnabled());
    saveScreenshot(*view, "settings-import-instructions");
    clock.advance(1000);
    EXPECT_EQ(overlay->confirmButton()->text(), QString("确认（4s）"));
    clock.advance(4000);
    EXPECT_EQ(overlay->confirmButton()->text(), QString("确认"));
    EXPECT_TRUE(overlay->confirmButton()->isEnabled());
    clock.advance(3000);
    EXPECT_EQ(overlay->countdown(), 0);

    // Cancelled and opened again: 5 again.
    QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(model->importPhase(), ImportPhase::idle());
    EXPECT_TRUE(card->importButton()->isEnabled());
    QTest::mouseClick(card->importButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(overlay->confirmButton()->text(), QString("确认（5s）"));
    // Two seconds in, the count stands at 3; the new window still has to show 5.
    clock.advance(2000);
    // The phase outlives the window, whose successor restarts the count.
    openWindow();
    auto* again = static_cast<TransferInstructionOverlay*>(
        view->overlays().content(SettingsOverlaySlot::importInstruction));
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->countdown(), 5);
    // The path is "/tmp/" plus 300 'd' characters, far too long for the label, so it must end
    // elided with an ellipsis within at most two lines.
    model->setImportPhase(ImportPhase::folderReady(QString(300, 'd').prepend("/tmp/")));
    drainEvents();
    auto* ready = static_cast<ImportReadyOverlay*>(
        view->overlays().content(SettingsOverlaySlot::importReady));
    EXPECT_LE(ready->pathLabel()->text().count('\n'), 1);
    EXPECT_TRUE(ready->pathLabel()->text().endsWith(QString::fromUtf8("…")));
    saveScreenshot(*view, "settings-import-ready");
    // The long title keeps the prominent button's side padding, as "取消"
    // and "开始导入" beside it do.
    for (QPushButton* button : {ready->openButton(), ready->cancelButton(), ready->startButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        const int title = QFontMetrics(button->font()).horizontalAdvance(button->text());
        EXPECT_GE(button->width(), title + 2 * prominentSidePadding);
    }
    // Opening the folder hands a local-file URL to the openURL hook and leaves the phase at
    // folderReady.
    QTest::mouseClick(ready->openButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().isLocalFile());
    EXPECT_EQ(model->importPhase().kind, ImportPhase::Kind::folderReady);
    model->setImportPhase(ImportPhase::importing());
    drainEvents();
    saveScreenshot(*view, "settings-import-progress");
    model->setImportPhase(ImportPhase::idle());
}

TEST_F(SettingsAccountAndDataCardsTest, ThePlainTextWarningRemembersOnlyWhenTheExportGoesOn) {
    openWindow();
    auto* card = find<ImportExportCard>();
    // Starting an export turns content-based file names off again, and the instruction overlay's
    // toggle shows them off.
    model->setExportContentBasedFileNames(true);
    QTest::mouseClick(card->exportButton(), Qt::LeftButton);
    EXPECT_FALSE(model->exportContentBasedFileNames());
    EXPECT_EQ(model->exportPhase(), ExportPhase::instruction);
    drainEvents();
    auto* instructions = static_cast<TransferInstructionOverlay*>(
        view->overlays().content(SettingsOverlaySlot::exportInstruction));
    EXPECT_FALSE(instructions->fileNameToggle()->isChecked());
    saveScreenshot(*view, "settings-export-instructions");

    // The phase is set directly to bring up the plain-text warning without going through the
    // folder picker.
    model->setExportPhase(ExportPhase::plaintextConfirm);
    drainEvents();
    auto* warning = static_cast<ExportPlaintextConfirmOverlay*>(
        view->overlays().content(SettingsOverlaySlot::exportPlaintextConfirm));
    warning->dontShowAgain()->setChecked(true);
    saveScreenshot(*view, "settings-export-plaintext-warning");
    // Cancelling with the box checked stores nothing, and the same overlay keeps the box checked
    // when shown again.
    QTest::mouseClick(warning->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(model->exportPhase(), ExportPhase::idle);
    EXPECT_EQ(row("export_confirm_shown"), std::nullopt);
    model->setExportPhase(ExportPhase::plaintextConfirm);
    drainEvents();
    EXPECT_TRUE(warning->dontShowAgain()->isChecked());
    // Only proceeding stores "1", and afterwards the box is unchecked.
    QTest::mouseClick(warning->proceedButton(), Qt::LeftButton);
    EXPECT_EQ(row("export_confirm_shown"), QString("1"));
    EXPECT_FALSE(warning->dontShowAgain()->isChecked());
    model->setExportPhase(ExportPhase::exporting);
    drainEvents();
    saveScreenshot(*view, "settings-export-progress");
    model->setExportPhase(ExportPhase::idle);
}

TEST_F(SettingsAccountAndDataCardsTest, AnExportOfPrivateItemsAsksForThePasswordFirst) {
    // Private items behind a locked password make the export ask for the password before the
    // folder picker.
    setPassword(Password::locked);
    storedItem("a private note", VisibilityType::private_);
    openWindow();
    auto* card = find<ImportExportCard>();
    model->proceedToExportFolderPicker();
    ASSERT_TRUE(model->pendingExportPassword());
    // Held as a QPointer because the dialog may be deleted after a correct password; the later
    // check accepts either null or hidden.
    QPointer<PasswordReentryDialog> dialog = card->exportPasswordDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());

    dialog->field()->setText("wrong");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The password check runs asynchronously and may be slow, hence the 20-second wait; a wrong
    // entry keeps the export waiting and the service locked.
    ASSERT_TRUE(waitFor([&] { return dialog->errorText()->isVisible(); }, 20'000));
    EXPECT_TRUE(model->pendingExportPassword());
    EXPECT_FALSE(model->passwordService().isUnlocked());

    dialog->field()->setText("hunter2");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The test expects "hunter2" to pass the check; it clears the pending state without unlocking
    // the service.
    ASSERT_TRUE(waitFor([&] { return !model->pendingExportPassword(); }, 20'000));
    // The check lets the export go on; the panel's protected cards stay locked.
    EXPECT_FALSE(model->passwordService().isUnlocked());
    drainEvents();
    EXPECT_TRUE(!dialog || !dialog->isVisible());

    // Cancelled: nothing is exported and the model stops waiting.
    model->passwordService().lock();
    model->proceedToExportFolderPicker();
    ASSERT_TRUE(model->pendingExportPassword());
    ASSERT_NE(card->exportPasswordDialog(), nullptr);
    QTest::mouseClick(card->exportPasswordDialog()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(model->pendingExportPassword());
    EXPECT_EQ(model->exportPhase(), ExportPhase::idle);
}

}  // namespace settings_account_and_data_cards_test
}  // namespace corvantile::test

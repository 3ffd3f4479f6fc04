// Screenshots, on a real X server with the desktop's CJK fonts, in the light
// and the dark palette: the version, banner, notification, Accessibility,
// account, password, key and transfer cards of the settings window, the two
// password dialogs, the recovery-code dialog and the six transfer overlays.
#include "AppModel/AppModelActionsFixture.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Settings/EncryptionKeyCard.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/PrivacyPasswordCard.h"
#include "Views/Settings/RecoveryCodeDialog.h"
#include "Views/Settings/SettingsEntry.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Style/FusionAppearance.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

// Reports "9.9.1", unlike the client version "1.4.2" given in open, so the version card has a
// differing latest version to show.
QCoro::Task<LatestVersionDTO> screenshotLatestVersion() {
    co_return LatestVersionDTO{QStringLiteral("linux"), QStringLiteral("9.9.1"), QString(), {}};
}

class SettingsAccountAndDataScreenshotsX11Test : public AppModelActionsFixture {
protected:
    // The application palette is saved before any pass changes it and restored in TearDown, so
    // later tests in the process see the original.
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
        m_palette = QApplication::palette();
        makeActionModel();
    }
    void TearDown() override {
        view.reset();
        QApplication::setPalette(m_palette);
        AppModelActionsFixture::TearDown();
    }

    // Untrusted, with a no-op alert hook; it waits until the X server has exposed the window
    // before draining, so grabs see painted pixels.
    SettingsView& open() {
        view.reset();
        SettingsViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [] { return false; };
        env.presentAccessibilityAlert = [](QWidget*) {};
        env.latestVersion = [] { return screenshotLatestVersion(); };
        env.clientAppVersion = [] { return QStringLiteral("1.4.2"); };
        view = std::make_unique<SettingsView>(*model, env);
        view->resize(480, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        drainEvents();
        return *view;
    }

    // Waits until no overlay slot of the window is fading: a shown one has
    // its fade's effect taken off again, a hidden one is hidden.
    void overlaysSettle() {
        drainEvents();
        const OverlayStack& stack = view->overlays();
        EXPECT_TRUE(waitFor(
            [&] {
                // Slots are numbered from 1 through rowCount inclusive; one that is visible and
                // still carries a graphics effect is taken to be mid-fade.
                for (int i = 1; i <= stack.rowCount(); ++i) {
                    const QWidget* slot = stack.slot(OverlayRowIndex(i));
                    if (slot && !slot->isHidden() && slot->graphicsEffect()) return false;
                }
                return true;
            },
            5000));
    }

    // Names carry the pass's suffix, e.g. "settings-card-version-dark"; an empty path back from
    // saveScreenshot counts as a failure.
    void shoot(QWidget& widget, const QString& name) {
        drainEvents();
        EXPECT_FALSE(saveScreenshot(widget, name + "-" + m_suffix).isEmpty()) << name.toStdString();
    }

    void shootAll() {
        // A locked password makes both the password card's save and the key export go through the
        // re-entry dialog.
        setPassword(Password::locked);
        open();
        const std::pair<SettingsEntry, const char*> entries[] = {
            {SettingsEntry::appUpdateCard, "settings-card-version"},
            {SettingsEntry::shortcutHintBanner, "settings-banner-shortcut-hint"},
            {SettingsEntry::accessibilityCard, "settings-card-accessibility"},
            {SettingsEntry::notificationSuggestBanner, "settings-banner-notification-suggestion"},
            {SettingsEntry::accountCard, "settings-card-account"},
            {SettingsEntry::privacyPasswordCard, "settings-card-privacy-password"},
            {SettingsEntry::encryptionKeyCard, "settings-card-encryption-key"},
            {SettingsEntry::notificationsCard, "settings-card-notifications"},
            {SettingsEntry::importCard, "settings-card-import-export"},
        };
        for (const auto& [entry, name] : entries) {
            QWidget* widget = view->entry(entry);
            ASSERT_NE(widget, nullptr) << name;
            shoot(*widget, name);
        }
        // The denial is set on the model directly, with no notification service; notifications are
        // switched off again so later shots are unaffected.
        model->setSystemNotificationsEnabled(true);
        model->setSystemNotifPermissionDenied(true);
        shoot(*view->entry(SettingsEntry::notificationsCard), "settings-card-notifications-denied");
        model->setSystemNotificationsEnabled(false);

        // The dialogs.
        auto* password = view->findChild<PrivacyPasswordCard*>();
        // Saving new text opens the re-entry dialog, shot plain and then showing the
        // wrong-password state before it is rejected.
        password->field()->setText("new-pass");
        QTest::mouseClick(password->saveButton(), Qt::LeftButton);
        ASSERT_NE(password->reentryDialog(), nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(password->reentryDialog()));
        shoot(*password->reentryDialog(), "settings-dialog-password-reentry");
        password->reentryDialog()->showWrongPassword();
        shoot(*password->reentryDialog(), "settings-dialog-password-reentry-wrong");
        password->reentryDialog()->reject();
        drainEvents();

        auto* key = view->findChild<EncryptionKeyCard*>();
        // With the password locked, the key export goes through re-entry before the recovery-code
        // dialog appears; with no password, the button opens the code dialog straight away.
        QTest::mouseClick(key->exportButton(), Qt::LeftButton);
        ASSERT_NE(key->reentryDialog(), nullptr);
        key->reentryDialog()->field()->setText("hunter2");
        QTest::keyClick(key->reentryDialog()->field(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return key->codeDialog() != nullptr; }, 20'000));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(key->codeDialog()));
        shoot(*key->codeDialog(), "settings-dialog-recovery-code");
        key->codeDialog()->reject();
        drainEvents();
        setPassword(Password::none);
        QTest::mouseClick(key->exportButton(), Qt::LeftButton);
        ASSERT_NE(key->codeDialog(), nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(key->codeDialog()));
        shoot(*key->codeDialog(), "settings-dialog-recovery-code-no-password");
        key->codeDialog()->reject();
        drainEvents();

        // The overlays, over the whole window.
        model->setImportPhase(ImportPhase::instruction());
        overlaysSettle();
        shoot(*view, "settings-overlay-import-instructions");
        model->setImportPhase(ImportPhase::folderReady(
            "/home/someone/Documents/剪贴板导入/一个相当长的文件夹名称用来看两行以后如何被截断/"
            "再往下一层/又一层/最后一层"));
        overlaysSettle();
        shoot(*view, "settings-overlay-import-ready");
        model->setImportPhase(ImportPhase::importing());
        overlaysSettle();
        shoot(*view, "settings-overlay-import-progress");
        model->setImportPhase(ImportPhase::idle());
        model->setExportPhase(ExportPhase::instruction);
        // Advancing 5 seconds runs the export instruction countdown out before the shot.
        clock.advance(5000);
        overlaysSettle();
        shoot(*view, "settings-overlay-export-instructions");
        model->setExportPhase(ExportPhase::plaintextConfirm);
        overlaysSettle();
        shoot(*view, "settings-overlay-export-plaintext-warning");
        model->setExportPhase(ExportPhase::exporting);
        overlaysSettle();
        shoot(*view, "settings-overlay-export-progress");
        // Ending at idle and settled leaves no overlay fading when the next pass reopens the
        // window or TearDown runs.
        model->setExportPhase(ExportPhase::idle);
        overlaysSettle();
    }

    std::unique_ptr<SettingsView> view;
    QString m_suffix;

private:
    QPalette m_palette;
};

// Both passes share one fixture; each palette is applied before shootAll opens a fresh window, and
// a fatal failure in the first pass skips the second.
TEST_F(SettingsAccountAndDataScreenshotsX11Test, LightAndDark) {
    for (const bool dark : {false, true}) {
        m_suffix = dark ? "dark" : "light";
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        shootAll();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace corvantile::test

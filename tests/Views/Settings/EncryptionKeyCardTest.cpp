// The encryption-key card on the real app model and store: the export
// without a password, the re-entry (empty, wrong, right), the code against
// the key store's data key, a failing secret store, every way the code
// dialog ends, and the copy with its suppression, hint and timed clear on
// the in-memory clipboard the model's own monitor watches.
#include "AppModel/AppModelActionsFixture.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/PasswordService.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/EncryptionKeyCard.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/RecoveryCodeBox.h"
#include "Views/Settings/RecoveryCodeDialog.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace encryption_key_card_test {

// Each test runs on the actions fixture's model with the view fonts, a 520 by 400 window that
// parents the card, and its own key store over an in-memory secret store.
class EncryptionKeyCardTest : public AppModelActionsFixture {
protected:
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
        makeActionModel();
        window = std::make_unique<QWidget>();
        window->resize(520, 400);
    }
    // The window is reset first so the card and its dialogs are deleted, with their deferred
    // deletions run, before the base fixture takes the model down.
    void TearDown() override {
        window.reset();
        drainDeletes();
        AppModelActionsFixture::TearDown();
    }

    // Waits until the timed clear has read the clipboard and acted on what it
    // read: the read's end reaches this thread once its worker is free.
    bool waitForClearToDecide(qsizetype readsBefore) {
        // The clear's clipboard read appears as a new read-log entry. After that, a global pool
        // with no active thread means the read's worker has finished, and the drain then runs what
        // it posted back to this thread.
        const bool read = waitFor([&] { return pasteboard->readLog().size() > readsBefore; });
        const bool ended =
            waitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        drainEvents();
        return read && ended;
    }

    // Posted events run first. DeferredDelete events are then sent explicitly, so deleteLater
    // deletions actually happen. The last drain runs whatever those deletions posted.
    static void drainDeletes() {
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
    }

    EncryptionKeyCard& makeCard() {
        // The clipboard parts come from the model (pasteboard, monitor, key store) plus the
        // fixture's manual clock, which drives the timed clear. The card itself is given the
        // fixture's own key store.
        RecoveryCodeClipboard::Parts parts{model->pasteboard(), model->clipboardMonitor(),
                                           &model->keys(), &clock};
        // The card is a child of the window, so resetting the window deletes it and nulls this
        // QPointer.
        card = new EncryptionKeyCard(model->passwordService(), *keys, parts, window.get());
        card->resize(480, card->sizeHint().height());
        window->show();
        drainEvents();
        return *card;
    }

    // The stored data key as the recovery code spells it.
    QString storedKeyHex() {
        const std::optional<QByteArray> bytes = secrets->read(EncryptionKeyStore::defaultService(),
                                                              EncryptionKeyStore::defaultAccount());
        // Gives the lowercase hex of the raw bytes, which is the form the 64-digit pattern below
        // expects; empty when nothing is stored.
        return bytes ? QString::fromLatin1(bytes->toHex()) : QString();
    }

    // Opens the export and answers the re-entry with `password`.
    void exportWith(const QString& password) {
        QTest::mouseClick(card->exportButton(), Qt::LeftButton);
        QPointer<PasswordReentryDialog> dialog = card->reentryDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->field()->setText(password);
        // The spy exists before Return is pressed so an emission during the key click is not
        // missed.
        QSignalSpy opened(card.data(), &EncryptionKeyCard::codeDialogOpened);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        ASSERT_TRUE(
            waitFor([&] { return !opened.isEmpty() || (dialog && !dialog->isBusy()); }, 20'000));
        // A visible error means the password was refused; the helper then returns with no code
        // dialog and leaves the checks to the caller.
        if (dialog && dialog->isVisible() && dialog->errorText()->isVisible()) return;
        ASSERT_TRUE(opened.count() > 0 || opened.wait(20'000));
    }

    // No widget anywhere still holds `code`.
    static bool codeIsGone(const QString& code) {
        // Only RecoveryCodeBox contents and QLineEdit texts are checked, across every live widget
        // in the application.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* box = qobject_cast<RecoveryCodeBox*>(widget); box && box->code() == code)
                return false;
            if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->text() == code)
                return false;
        }
        return true;
    }

    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Shares `secrets` with the test, so storedKeyHex and writeCount see what this key store reads
    // and writes.
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(
        secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
        "/nonexistent/corvantile-settings-test/.key");
    std::unique_ptr<QWidget> window;
    QPointer<EncryptionKeyCard> card;
};

TEST_F(EncryptionKeyCardTest, WithoutAPasswordTheDialogSaysSoAndShowsNoCode) {
    makeCard();
    saveScreenshot(*card, "settings-encryption-key-card");
    QTest::mouseClick(card->exportButton(), Qt::LeftButton);
    // With no password set, the click opens the code dialog directly, carrying only an error, and
    // never opens the re-entry.
    RecoveryCodeDialog* dialog = card->codeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(card->reentryDialog(), nullptr);
    ASSERT_NE(dialog->errorText(), nullptr);
    EXPECT_EQ(dialog->errorText()->text(), QString("无法读取密钥:请先设置隐私密码，再导出恢复码"));
    EXPECT_EQ(dialog->codeBox(), nullptr);
    EXPECT_EQ(dialog->copyButton(), nullptr);
    saveScreenshot(*dialog, "settings-recovery-code-no-password");
    // There was no write to the secret store, so showing the error created no key.
    EXPECT_EQ(secrets->writeCount(), 0);
}

TEST_F(EncryptionKeyCardTest, TheRightPasswordShowsTheDataKeyAndUnlocksNothing) {
    setPassword(Password::locked);
    makeCard();
    // Return on an empty field checks all the same.
    QTest::mouseClick(card->exportButton(), Qt::LeftButton);
    PasswordReentryDialog* reentry = card->reentryDialog();
    ASSERT_NE(reentry, nullptr);
    EXPECT_EQ(reentry->width(), 360);
    // Continue is disabled on an empty field, yet Return still runs the check and shows the
    // wrong-password error.
    EXPECT_FALSE(reentry->continueButton()->isEnabled());
    QTest::keyClick(reentry->field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return reentry->errorText()->isVisible(); }, 20'000));
    EXPECT_EQ(reentry->errorText()->text(), QString("密码不正确"));
    saveScreenshot(*reentry, "settings-recovery-reentry-wrong");
    // A wrong one keeps the text.
    reentry->field()->setText("nope");
    QTest::keyClick(reentry->field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !reentry->isBusy(); }, 20'000));
    EXPECT_EQ(reentry->field()->text(), QString("nope"));
    QTest::keyClick(reentry->field(), Qt::Key_Escape);
    // Escape closes the re-entry; once its deletion runs, the card no longer points to it.
    drainDeletes();
    EXPECT_EQ(card->reentryDialog(), nullptr);

    exportWith("hunter2");
    RecoveryCodeDialog* dialog = card->codeDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->codeBox(), nullptr);
    const QString code = dialog->codeBox()->code();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(code).hasMatch()) << code.toStdString();
    // The code is the stored data key itself, and reading it left the password service locked.
    EXPECT_EQ(code, storedKeyHex());
    EXPECT_FALSE(model->passwordService().isUnlocked());
    // The typed password does not survive in any line edit or code box once the code is shown.
    EXPECT_TRUE(codeIsGone("hunter2"));
    saveScreenshot(*dialog, "settings-recovery-code");
}

TEST_F(EncryptionKeyCardTest, AFailingSecretStoreShowsItsDescriptionAndWritesNoKey) {
    setPassword(Password::unlocked);
    // Every read of the secret store fails, so the export cannot fetch the key once the password
    // is accepted.
    secrets->setFailReads(true);
    makeCard();
    exportWith("hunter2");
    RecoveryCodeDialog* dialog = card->codeDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->errorText(), nullptr);
    EXPECT_TRUE(dialog->errorText()->text().startsWith("无法读取密钥:"));
    // The error must carry a description after the prefix, not the prefix alone.
    EXPECT_GT(dialog->errorText()->text().size(), QString("无法读取密钥:").size());
    EXPECT_EQ(dialog->codeBox(), nullptr);
    EXPECT_EQ(secrets->writeCount(), 0);
    // The failed export leaves the unlocked state as it was.
    EXPECT_TRUE(model->passwordService().isUnlocked());
    saveScreenshot(*dialog, "settings-recovery-code-key-error");
}

TEST_F(EncryptionKeyCardTest, EveryWayTheCodeDialogEndsForgetsTheCode) {
    setPassword(Password::locked);
    // The code is taken before any dialog opens, so each ending is checked against the same code.
    const QString code = keys->exportAsHex();
    const std::vector<std::pair<const char*, std::function<void(RecoveryCodeDialog&)>>> endings{
        {"close button",
         [](RecoveryCodeDialog& d) { QTest::mouseClick(d.closeButton(), Qt::LeftButton); }},
        {"escape", [](RecoveryCodeDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"title bar", [](RecoveryCodeDialog& d) { d.close(); }},
        {"sign-out",
         [](RecoveryCodeDialog&) {
             NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
         }},
        {"settings window closes", [this](RecoveryCodeDialog&) { window.reset(); }},
    };
    // The re-entry's text goes with it too, also at a sign-out.
    makeCard();
    QTest::mouseClick(card->exportButton(), Qt::LeftButton);
    ASSERT_NE(card->reentryDialog(), nullptr);
    card->reentryDialog()->field()->setText("typed-secret");
    NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
    drainDeletes();
    EXPECT_EQ(card->reentryDialog(), nullptr);
    EXPECT_TRUE(codeIsGone("typed-secret"));

    for (const auto& [name, end] : endings) {
        // Only the window-closing ending leaves these null; every other ending reuses the same
        // window and card.
        if (!window) {
            window = std::make_unique<QWidget>();
            window->resize(520, 400);
        }
        if (!card) makeCard();
        exportWith("hunter2");
        QPointer<RecoveryCodeDialog> dialog = card->codeDialog();
        ASSERT_NE(dialog, nullptr) << name;
        // The code must be on screen before the ending, so the check after it cannot pass by
        // default.
        ASSERT_FALSE(codeIsGone(code)) << name;
        end(*dialog);
        drainDeletes();
        // A null QPointer shows the dialog was deleted, not just hidden.
        EXPECT_TRUE(dialog.isNull()) << name;
        EXPECT_TRUE(codeIsGone(code)) << name;
    }
}

TEST_F(EncryptionKeyCardTest, ACopyOffersTheHintMakesNoCardAndIsClearedAfterAMinute) {
    setPassword(Password::locked);
    makeCard();
    exportWith("hunter2");
    RecoveryCodeDialog* dialog = card->codeDialog();
    ASSERT_NE(dialog, nullptr);
    const QString code = dialog->codeBox()->code();

    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    EXPECT_EQ(pasteboard->contentOf(Pasteboard::plainTextType()), code.toUtf8());
    // Alongside the text, the copy writes a password-manager hint whose value is "secret".
    EXPECT_EQ(pasteboard->contentOf(Pasteboard::passwordManagerHintType()), QByteArray("secret"));
    // The model's own clipboard monitor sees the copy but turns none of it into a history item.
    EXPECT_FALSE(nextCaptureDelivered()) << "the copy became a history item";
    ASSERT_NE(card->codeDialog(), nullptr) << "the dialog stays open";

    // Cleared 60 s after the copy (the capture check above let one poll
    // interval pass), while it still holds the code.
    clock.advance(RecoveryCodeClipboard::clearDelayMs - ClipboardMonitor::pollIntervalMs - 1);
    drainEvents();
    // One millisecond before the deadline the text is still there; the next millisecond reaches
    // the deadline and the whole pasteboard is emptied.
    EXPECT_TRUE(pasteboard->contentOf(Pasteboard::plainTextType()).has_value());
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return pasteboard->contentTypes().isEmpty(); }));

    // Another string copied meanwhile stays.
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    pasteboard->setText("something else");
    // The log size is taken after the other string is set, so the next read counted is the clear's
    // own.
    const qsizetype readsBeforeClear = pasteboard->readLog().size();
    clock.advance(60'000);
    ASSERT_TRUE(waitForClearToDecide(readsBeforeClear));
    EXPECT_EQ(pasteboard->string(), QString("something else"));

    // So does a copy made while the clear reads the code.
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    const qsizetype readsBefore = pasteboard->readLog().size();
    // The hook writes right after the clear reads the code, so the clipboard changes between that
    // read and the clear's decision; the expectation below requires the new text to stay.
    pasteboard->afterNextRead([pasteboard = pasteboard] { pasteboard->setText("copied during"); });
    clock.advance(60'000);
    ASSERT_TRUE(waitForClearToDecide(readsBefore));
    EXPECT_EQ(pasteboard->string(), QString("copied during"));

    // Two copies 30 s apart: the first one's clear empties it.
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    // The second copy, 30 s in, does not push back the first copy's clear; at 60 s that clear
    // empties the clipboard even though it holds the second copy of the same code.
    clock.advance(30'000);
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    clock.advance(30'000);
    ASSERT_TRUE(waitFor([&] { return pasteboard->contentTypes().isEmpty(); }));

    // The clear does not need the dialog or the card.
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    // Deleting the window takes the card and dialog with it, yet the pending clear still empties
    // the clipboard 60 s later.
    window.reset();
    drainDeletes();
    clock.advance(60'000);
    ASSERT_TRUE(waitFor([&] { return pasteboard->contentTypes().isEmpty(); }));
}

}  // namespace encryption_key_card_test
}  // namespace corvantile::test

// The privacy password card on the real app model and store: the length
// rule in user-perceived characters, the stored form, the removal, the
// current password asked before a change or removal, and the messages'
// timing on a manual clock.
#include "AppModel/AppModelActionsFixture.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/PasswordService.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/PrivacyPasswordCard.h"
#include "support/Screenshots.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace privacy_password_card_test {

class PrivacyPasswordCardTest : public AppModelActionsFixture {
protected:
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
        makeActionModel();
    }
    void TearDown() override {
        card.reset();
        AppModelActionsFixture::TearDown();
    }

    PrivacyPasswordCard& makeCard() {
        card = std::make_unique<PrivacyPasswordCard>(model->passwordService(), model->persistence(),
                                                     clock);
        card->resize(440, card->sizeHint().height());
        card->show();
        drainEvents();
        return *card;
    }

    std::optional<QString> stored() {
        return real().getSetting(PasswordService::settingKey, model->passwordService().userId());
    }
    // Clicks the save button and waits for the action (and any check).
    void save(const QString& text) {
        card->field()->setText(text);
        QSignalSpy finished(card.get(), &PrivacyPasswordCard::actionFinished);
        QTest::mouseClick(card->saveButton(), Qt::LeftButton);
        if (!card->reentryDialog()) {
            ASSERT_TRUE(finished.wait(20'000));
        }
    }
    // Answers the re-entry dialog and waits for its check.
    void answerDialog(const QString& password) {
        PasswordReentryDialog* dialog = card->reentryDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->field()->setText(password);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return !card->reentryDialog() || !dialog->isBusy(); }, 20'000));
    }

    std::unique_ptr<PrivacyPasswordCard> card;
};

TEST_F(PrivacyPasswordCardTest, TheButtonAcceptsFourToSixteenCharacters) {
    makeCard();
    struct Case {
        QString text;
        bool enabled;
    };
    const Case cases[] = {
        {"abc", false},
        {"abcd", true},
        {QString(16, 'x'), true},
        {QString(17, 'x'), false},
        {QString::fromUtf8("密码很好"), true},                   // 12 bytes, 4 characters
        {"    ", true},                                          // nothing is trimmed
        {QString::fromUtf8("👍🏽👍🏽👍🏽"), false},  // 3 characters, 12 code units
        {QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽"), true},
    };
    for (const Case& c : cases) {
        card->field()->setText(c.text);
        EXPECT_EQ(card->saveButton()->isEnabled(), c.enabled) << c.text.toStdString();
        EXPECT_EQ(PrivacyPasswordCard::hasValidLength(c.text), c.enabled);
    }
    // Return in the field neither saves nor shows a message.
    card->field()->setText("abcd");
    QTest::keyClick(card->field(), Qt::Key_Return);
    drainEvents();
    EXPECT_FALSE(card->messageText()->isVisible());
    EXPECT_FALSE(stored().has_value());
}

TEST_F(PrivacyPasswordCardTest, AFirstPasswordIsStoredAsAFivePieceHashWithAFreshSalt) {
    makeCard();
    EXPECT_FALSE(card->showsPasswordSet());
    EXPECT_EQ(card->statusText()->text(), QString("未设置密码 — 无法使用半公开/不公开功能"));
    EXPECT_FALSE(card->removeButton()->isVisible());
    saveScreenshot(*card, "settings-privacy-password-unset");

    save(QString::fromUtf8("密码很好"));
    ASSERT_EQ(card->reentryDialog(), nullptr) << "a first password needs no check";
    const std::optional<QString> first = stored();
    ASSERT_TRUE(first.has_value());
    const QStringList pieces = first->split('$');
    ASSERT_EQ(pieces.size(), 5);
    EXPECT_TRUE(first->startsWith("pbkdf2-sha256$v1$600000$"));
    EXPECT_EQ(QByteArray::fromBase64(pieces[3].toLatin1()).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(pieces[4].toLatin1()).size(), 32);
    EXPECT_TRUE(card->field()->text().isEmpty());
    EXPECT_EQ(card->messageText()->text(), QString("密码已保存"));
    EXPECT_EQ(card->messageText()->tone(), CardTone::green);
    EXPECT_TRUE(card->showsPasswordSet());
    EXPECT_EQ(card->saveButton()->text(), QString("修改密码"));
    EXPECT_TRUE(card->removeButton()->isVisible());
    EXPECT_FALSE(model->passwordService().isUnlocked());
    saveScreenshot(*card, "settings-privacy-password-set");

    // Changing it asks for the current one first; the same text again gives
    // a new salt.
    save(QString::fromUtf8("密码很好"));
    answerDialog(QString::fromUtf8("密码很好"));
    ASSERT_TRUE(waitFor([&] { return stored() != first && !card->isBusy(); }, 20'000));
    EXPECT_NE(stored()->split('$')[3], pieces[3]);
    EXPECT_TRUE(model->passwordService().verify(QString::fromUtf8("密码很好"), false));
    EXPECT_FALSE(model->passwordService().isUnlocked());
}

TEST_F(PrivacyPasswordCardTest, AChangeOrRemovalWithAWrongCurrentPasswordChangesNothing) {
    setPassword(Password::locked);
    const std::optional<QString> hash = stored();
    makeCard();
    ASSERT_TRUE(card->showsPasswordSet());

    save("new-password");
    ASSERT_NE(card->reentryDialog(), nullptr);
    EXPECT_EQ(card->reentryDialog()->windowModality(), Qt::WindowModal);
    answerDialog("wrong");
    ASSERT_NE(card->reentryDialog(), nullptr);
    EXPECT_EQ(card->reentryDialog()->errorText()->text(), QString("密码不正确"));
    EXPECT_TRUE(card->reentryDialog()->errorText()->isVisible());
    saveScreenshot(*card->reentryDialog(), "settings-password-reentry-wrong");
    EXPECT_EQ(stored(), hash);
    // Cancelling changes nothing either, and the dialog forgets the text.
    QPointer<PasswordReentryDialog> dialog = card->reentryDialog();
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    drainEvents();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_EQ(stored(), hash);
    EXPECT_EQ(card->field()->text(), QString("new-password"));

    QTest::mouseClick(card->removeButton(), Qt::LeftButton);
    answerDialog("also wrong");
    EXPECT_EQ(stored(), hash);
    QTest::mouseClick(card->reentryDialog()->cancelButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(model->passwordService().verify("hunter2", false));
}

TEST_F(PrivacyPasswordCardTest, RemovalLeavesANullRowAndLocks) {
    setPassword(Password::unlocked);
    makeCard();
    QSignalSpy finished(card.get(), &PrivacyPasswordCard::actionFinished);
    QTest::mouseClick(card->removeButton(), Qt::LeftButton);
    answerDialog("hunter2");
    // The removal can end while the dialog's check is still being awaited.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20'000));
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(model->passwordService().isPasswordSet());
    EXPECT_FALSE(model->passwordService().isUnlocked());
    EXPECT_EQ(card->messageText()->text(), QString("密码已移除"));
    EXPECT_FALSE(card->showsPasswordSet());
    EXPECT_FALSE(card->removeButton()->isVisible());
    EXPECT_EQ(card->saveButton()->text(), QString("设置密码"));
}

TEST_F(PrivacyPasswordCardTest, EachMessageClearsThreeSecondsAfterTheEarliestPendingOne) {
    makeCard();
    save("first-pass");
    EXPECT_EQ(card->messageText()->text(), QString("密码已保存"));
    clock.advance(1000);
    // A failed write shows its own message one second later.
    persistence->fail("setSetting");
    save("second-pass");
    answerDialog("first-pass");
    ASSERT_TRUE(waitFor([&] { return card->messageText()->text() == "密码保存失败"; }, 20'000));
    EXPECT_EQ(card->messageText()->tone(), CardTone::red);
    EXPECT_EQ(card->field()->text(), QString("second-pass"));
    persistence->heal("setSetting");
    // The first message's clear empties the line 2 s after the second appeared.
    clock.advance(1999);
    EXPECT_TRUE(card->messageText()->isVisible());
    clock.advance(1);
    EXPECT_FALSE(card->messageText()->isVisible());
}

TEST_F(PrivacyPasswordCardTest, ASaveUnderWayCompletesWhenTheCardIsGone) {
    makeCard();
    card->field()->setText("lasting-pass");
    QTest::mouseClick(card->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(card->isBusy());
    EXPECT_FALSE(card->saveButton()->isEnabled());
    card.reset();
    ASSERT_TRUE(waitFor([&] { return stored().has_value(); }, 20'000));
    EXPECT_TRUE(model->passwordService().verify("lasting-pass", false));
}

}  // namespace privacy_password_card_test
}  // namespace corvantile::test

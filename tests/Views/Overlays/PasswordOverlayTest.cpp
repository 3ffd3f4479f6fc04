// The privacy-password prompts: the six configurations, a confirmation's
// rules (empty, wrong, right), the shake and the error's timing on a manual
// clock, and the prompts inside the panel on the real app model.
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Card/CardMenuTestSupport.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Overlays/PasswordPromptTable.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

namespace corvantile::test {
namespace {

// Builds the prompts on CardMenuFixture's model, manual clock and helpers. Each helper that can
// start a check waits for it to end, so the assertions after it see the outcome.
class PasswordOverlayTest : public CardMenuFixture {
protected:
    // Looks up the row's spec, builds the overlay from it on the fixture's model and clock, and
    // hands it to keep so it lives as long as the fixture. EXPECT_NE reports a row that has no
    // spec.
    PasswordOverlay& prompt(PanelOverlayRow row) {
        const PasswordPromptSpec* spec = PasswordPromptSpec::forRow(row);
        EXPECT_NE(spec, nullptr);
        auto& overlay =
            keep(std::unique_ptr<PasswordOverlay>(PasswordOverlay::fromSpec(*spec, *model, clock)));
        overlay.resize(600, 400);
        overlay.show();
        // Lets pending show and layout events run before callers read geometry or pixels.
        drainEvents();
        return overlay;
    }

    static void type(PasswordOverlay& overlay, const QString& text) {
        // setText sends no key events, so typing alone never submits or starts a check.
        overlay.passwordField().setText(text);
    }
    // Return in the field; then waits for the check on its worker to end.
    static void submit(PasswordOverlay& overlay) {
        QTest::keyClick(&overlay.passwordField(), Qt::Key_Return);
        // With an empty field no check starts, so isChecking is already false and the wait ends at
        // once.
        checked(overlay);
    }
    // A click at the centre of `widget`, through the overlay's window; then
    // waits for a check it started.
    static void click(PasswordOverlay& overlay, QWidget& widget) {
        clickAt(overlay, widget.mapTo(&overlay, widget.rect().center()));
        checked(overlay);
    }
    static void checked(PasswordOverlay& overlay) {
        // Allows up to ten seconds for the worker's check. A timeout is a non-fatal failure, so
        // the test goes on.
        EXPECT_TRUE(waitFor([&] { return !overlay.isChecking(); }, 10'000));
    }
    // The QWindow route: the widget under the point gets the click.
    static void clickAt(PasswordOverlay& overlay, QPoint point) {
        // The click goes to the overlay's QWindow, which hands it to whatever widget lies under
        // the point, the backdrop included.
        QTest::mouseClick(overlay.windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        drainEvents();
    }
    // The shake moves the field sideways, so its x minus its resting x is the current shake
    // offset.
    static int fieldX(PasswordOverlay& overlay) { return overlay.passwordField().x(); }
};

// The spec table must hold exactly six prompts, in this order. Each overlay built from a spec is
// checked for its texts, its field, its buttons' colour and width, and its dimming.
TEST_F(PasswordOverlayTest, SixPromptsComeFromOneTable) {
    makeActionModel();
    struct Expected {
        PanelOverlayRow row;
        const char* icon;
        bool red;
        const char* title;
        const char* subtitle;
    };
    const Expected table[] = {
        {PanelOverlayRow::clearTemporaryPassword, "trash.fill", true, "清空验证",
         "输入隐私密码以清空临时数据"},
        {PanelOverlayRow::tempRevealPassword, "eye", false, "临时查看",
         "输入隐私密码以临时查看内容"},
        {PanelOverlayRow::pastePassword, "doc.on.clipboard", false, "粘贴验证",
         "输入隐私密码以粘贴内容"},
        {PanelOverlayRow::deletePassword, "trash.fill", true, "删除验证", "输入隐私密码以删除内容"},
        {PanelOverlayRow::editPassword, "pencil.circle.fill", false, "编辑验证",
         "输入隐私密码以编辑内容"},
        {PanelOverlayRow::visibilityPassword, "lock.fill", false, "修改可见性",
         "输入隐私密码以修改可见性"},
    };
    // The table is compared index by index, so both its size and its order must match.
    ASSERT_EQ(PasswordPromptSpec::all().size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Expected& e = table[i];
        const PasswordPromptSpec& spec = PasswordPromptSpec::all()[i];
        SCOPED_TRACE(e.title);
        EXPECT_EQ(spec.row, e.row);
        EXPECT_EQ(spec.icon, e.icon);
        EXPECT_EQ(spec.title, e.title);
        EXPECT_EQ(spec.subtitle, e.subtitle);
        // The clear and delete prompts use red; the others use the accent.
        EXPECT_EQ(spec.iconColor(), e.red ? Color::systemRed() : Color::shelfAccent());
        EXPECT_TRUE(SymbolIcon::exists(spec.icon));

        PasswordOverlay& overlay = prompt(e.row);
        EXPECT_EQ(overlay.content()->width(), PasswordOverlay::cardWidth);
        EXPECT_EQ(overlay.passwordField().echoMode(), QLineEdit::Password);
        EXPECT_EQ(overlay.passwordField().placeholderText(), "隐私密码");
        QStringList texts;
        // Labels with no text are skipped.
        for (QLabel* label : overlay.findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        EXPECT_TRUE(texts.contains(e.title));
        EXPECT_TRUE(texts.contains(e.subtitle));
        EXPECT_TRUE(texts.contains("回车确认 · Esc 取消"));
        EXPECT_EQ(overlay.cancelButton().text(), "取消");
        EXPECT_EQ(overlay.confirmButton().text(), "确认");
        // The confirm button samples red or the accent; the cancel button is
        // the same width.
        const QImage image = grabImage(overlay);
        FilledButton& confirm = overlay.confirmButton();
        // Sampled 6 px in from the button's left edge at half its height, so the pixel is fill
        // rather than label text.
        const QColor fill =
            pixelAt(image, confirm.mapTo(&overlay, QPoint(6, confirm.height() / 2)));
        const QColor expected = e.red ? Color::systemRed() : Color::shelfAccent();
        EXPECT_NEAR(fill.red(), expected.red(), 6);
        EXPECT_NEAR(fill.green(), expected.green(), 6);
        EXPECT_NEAR(fill.blue(), expected.blue(), 6);
        EXPECT_EQ(overlay.cancelButton().width(), confirm.width());
        // The dimming layer: black at 0.45 over the window's background.
        const QColor dim = pixelAt(image, {5, 5});
        // Black at 0.45 alpha leaves 0.55 of the window's grey underneath. For example, a window
        // grey of 236 should read about 130 in the corner, within 3.
        EXPECT_NEAR(qGray(dim.rgb()), qGray(overlay.palette().color(QPalette::Window).rgb()) * 0.55,
                    3);
    }
}

TEST_F(PasswordOverlayTest, AnEmptyFieldDoesNothingAndAWrongPasswordShakesAndShowsTheError) {
    CorvantileAppModel& m = makeActionModel();
    // A private item and a locked service. The fixture's right password is hunter2, as the end of
    // this test shows.
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    setPassword(Password::locked);
    m.setPendingTempRevealItem(hidden);
    PasswordOverlay& overlay = prompt(PanelOverlayRow::tempRevealPassword);

    // An empty field, sent by Return and then by a click, gives no error, no shake and no change
    // to the pending request.
    submit(overlay);
    click(overlay, overlay.confirmButton());
    EXPECT_FALSE(overlay.showError());
    EXPECT_EQ(overlay.shakeOffset(), 0);
    EXPECT_EQ(m.pendingTempRevealItem(), hidden);

    // The field's resting x, taken before any shake.
    const int rest = fieldX(overlay);
    type(overlay, "wrong");
    submit(overlay);
    EXPECT_EQ(overlay.passwordField().text(), QString()) << "the field empties";
    EXPECT_TRUE(overlay.showError());
    EXPECT_TRUE(overlay.errorLabel().isVisible());
    EXPECT_EQ(overlay.errorLabel().text(), "密码错误");
    EXPECT_EQ(m.pendingTempRevealItem(), hidden) << "the request stays";
    EXPECT_FALSE(m.passwordService().isUnlocked());
    // 10, −8, 6, 0 at 0, 80, 160 and 240 ms.
    const std::pair<qint64, int> steps[] = {{0, 10}, {79, 10}, {1, -8}, {80, 6}, {80, 0}};
    for (const auto& [advance, offset] : steps) {
        clock.advance(advance);
        EXPECT_EQ(fieldX(overlay) - rest, offset);
    }

    // A second wrong attempt 1 s after the first: the message goes 2 s after
    // the first, 1 s after the second.
    clock.advance(1000 - 240);
    type(overlay, "again");
    click(overlay, overlay.confirmButton());
    // The second wrong attempt starts the shake again at its first offset, 10.
    EXPECT_EQ(fieldX(overlay) - rest, 10);
    // At 999 ms after the second attempt the error still shows, which is 1999 ms after the first.
    // One more ms ends it, so each error restarts the error's timer.
    clock.advance(999);
    EXPECT_TRUE(overlay.showError());
    clock.advance(1);
    EXPECT_FALSE(overlay.showError());
    EXPECT_FALSE(overlay.errorLabel().isVisible());
    EXPECT_EQ(fieldX(overlay), rest);

    // The backdrop does nothing.
    clickAt(overlay, QPoint(5, 5));
    EXPECT_EQ(m.pendingTempRevealItem(), hidden);

    // The right password clears the pending item and adds the item to the revealed set.
    type(overlay, "hunter2");
    submit(overlay);
    EXPECT_EQ(m.pendingTempRevealItem(), std::nullopt);
    EXPECT_TRUE(m.tempRevealItemIds().contains(hidden.id));
    EXPECT_EQ(overlay.passwordField().text(), QString()) << "the password is not kept";
}

// The key derivation runs on a worker: the panel stays responsive, the
// prompt is busy meanwhile, and an answer for a prompt that went away
// changes nothing.
TEST_F(PasswordOverlayTest, ThePasswordIsCheckedOnAWorkerWhileThePromptIsBusy) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    setPassword(Password::locked);
    m.setPendingTempRevealItem(hidden);
    PasswordOverlay& overlay = prompt(PanelOverlayRow::tempRevealPassword);

    type(overlay, "hunter2");
    // A real Return key rather than submit, so the test does not wait and can look at the prompt
    // while the check runs.
    QTest::keyClick(&overlay.passwordField(), Qt::Key_Return);
    // Returned before the answer: nothing decided yet, the prompt busy.
    EXPECT_FALSE(m.passwordService().isUnlocked());
    EXPECT_EQ(m.pendingTempRevealItem(), hidden);
    EXPECT_FALSE(overlay.confirmButton().isEnabled());
    EXPECT_TRUE(overlay.passwordField().isReadOnly());
    EXPECT_TRUE(overlay.cancelButton().isEnabled());
    // A second Return while busy starts nothing more.
    type(overlay, "again");
    // While a check runs, a second confirm starts nothing and leaves the field's text, "again",
    // untouched.
    overlay.attemptConfirm();
    EXPECT_EQ(overlay.passwordField().text(), "again");
    // The first check, made with hunter2, completes and unlocks on its own.
    ASSERT_TRUE(waitFor([&] { return m.passwordService().isUnlocked(); }, 10'000));
    EXPECT_EQ(m.pendingTempRevealItem(), std::nullopt);
    EXPECT_TRUE(m.tempRevealItemIds().contains(hidden.id));
    EXPECT_TRUE(overlay.confirmButton().isEnabled());
    EXPECT_FALSE(overlay.showError());

    // Cancelled while the check runs: its answer, right or wrong, is dropped.
    for (const QString& typed : {QStringLiteral("hunter2"), QStringLiteral("wrong")}) {
        SCOPED_TRACE(typed.toStdString());
        // Each round starts locked, with nothing revealed and the reveal pending again on a new
        // prompt.
        m.passwordService().lock();
        m.setTempRevealItemIds({});
        m.setPendingTempRevealItem(hidden);
        PasswordOverlay& late = prompt(PanelOverlayRow::tempRevealPassword);
        const int rest = fieldX(late);
        type(late, typed);
        QTest::keyClick(&late.passwordField(), Qt::Key_Return);
        // Cancel is clicked while the check is still running. The pending item is cleared at once.
        clickAt(late, late.cancelButton().mapTo(&late, late.cancelButton().rect().center()));
        EXPECT_EQ(m.pendingTempRevealItem(), std::nullopt);
        // Waits for every task in the global thread pool to end, then runs the queued events, so
        // any late answer has arrived before the assertions.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
        drainEvents();
        EXPECT_FALSE(m.passwordService().isUnlocked());
        EXPECT_TRUE(m.tempRevealItemIds().isEmpty());
        EXPECT_FALSE(late.showError());
        // A second on the clock would cover any shake, and the field sits at its resting x, so no
        // shake happened.
        clock.advance(1000);
        EXPECT_EQ(fieldX(late), rest) << "no shake";
    }
}

TEST_F(PasswordOverlayTest, ConfirmGetsTheTypedTextAndTheTypedCharactersAreOverwrittenAfter) {
    CorvantileAppModel& m = makeActionModel();
    setPassword(Password::locked);
    for (const char* text : {"hunter2", "wrong"}) {
        SCOPED_TRACE(text);
        m.passwordService().lock();
        QStringList confirmed;
        // A hand-built overlay whose confirm callback records each password it receives. Only the
        // right password reaches the callback.
        auto& overlay = keep(std::make_unique<PasswordOverlay>(
            "eye", QColor(Qt::black), "临时查看", "", m,
            [&confirmed](const QString& password) {
                // Copies the characters out, so overwriting the passed buffer later cannot change
                // what was recorded.
                confirmed << QString(password.constData(), password.size());
            },
            [] {}, clock));
        overlay.resize(600, 400);
        overlay.show();
        drainEvents();
        // The field shares this buffer, as it shares what the keyboard typed.
        const QString kept = QString::fromLatin1(text);
        type(overlay, kept);
        submit(overlay);
        const bool right = QByteArray(text) == "hunter2";
        EXPECT_EQ(confirmed, right ? QStringList{"hunter2"} : QStringList{});
        // After both the right and the wrong password, every character of the test's copy is null.
        // That copy shares its storage with the field's text.
        EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](QChar c) { return c.isNull(); }))
            << kept.toStdString();
    }
}

// Cancelling the visibility prompt clears both pending visibility values and empties the field.
TEST_F(PasswordOverlayTest, CancellingClearsTheStateAndTheClearPromptIsInertWhileClearing) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("card", VisibilityType::private_);
    setPassword(Password::locked);

    m.setPendingPasswordVisibilityItem(card);
    m.setPendingPasswordVisibilityChange(VisibilityType::public_);
    PasswordOverlay& visibility = prompt(PanelOverlayRow::visibilityPassword);
    type(visibility, "typed");
    click(visibility, visibility.cancelButton());
    EXPECT_EQ(m.pendingPasswordVisibilityItem(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordVisibilityChange(), std::nullopt);
    EXPECT_EQ(visibility.passwordField().text(), QString());

    m.setPendingClearTemporaryNeedsPassword(true);
    // While a clear is already running, the clear prompt empties its field on cancel. Neither
    // cancel nor the right password changes the pending flag or stops the clear.
    m.setIsClearingTemporary(true);
    PasswordOverlay& clear = prompt(PanelOverlayRow::clearTemporaryPassword);
    type(clear, "typed");
    click(clear, clear.cancelButton());
    EXPECT_EQ(clear.passwordField().text(), QString()) << "cancel still empties the field";
    EXPECT_TRUE(m.pendingClearTemporaryNeedsPassword());
    type(clear, "hunter2");
    click(clear, clear.confirmButton());
    EXPECT_TRUE(m.pendingClearTemporaryNeedsPassword());
    EXPECT_TRUE(m.isClearingTemporary());
}

// --- Inside the panel ------------------------------------------------------------------

TEST_F(PasswordOverlayTest, APromptCountsAsOneActiveInputAndTakesTheFocusAfterATenthOfASecond) {
    // The panel builds a prompt for each password row and none for other rows. Showing one counts
    // as one active input, and its field takes the focus 100 ms later on the manual clock.
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem card = storedItem("card", VisibilityType::private_);
    reload();
    HistoryMenuView& panel = showPanel();
    PasswordOverlay* overlay = panel.passwordOverlay(PanelOverlayRow::editPassword);
    ASSERT_NE(overlay, nullptr);
    for (PanelOverlayRow row : {PanelOverlayRow::deleteConfirm, PanelOverlayRow::toast})
        EXPECT_EQ(panel.passwordOverlay(row), nullptr);

    m.setPendingPasswordEditItem(card);
    EXPECT_EQ(m.activeInputCount(), 1);
    // At 99 ms the field is not yet focused; the 100th ms gives it the focus.
    clock.advance(99);
    EXPECT_NE(panel.focusWidget(), &overlay->passwordField());
    clock.advance(1);
    // Read through the overlay's top-level window, where Qt records the focused widget.
    EXPECT_EQ(overlay->window()->focusWidget(), &overlay->passwordField());

    m.setPendingPasswordEditItem(std::nullopt);
    EXPECT_EQ(m.activeInputCount(), 0);
    // Leaving never takes the count below 0.
    m.setPendingPasswordEditItem(card);
    // The count is forced to 0 while the prompt is still open. Closing the prompt then leaves the
    // count at 0 rather than −1.
    m.setActiveInputCount(0);
    m.setPendingPasswordEditItem(std::nullopt);
    EXPECT_EQ(m.activeInputCount(), 0);
}

TEST_F(PasswordOverlayTest,
       TheRightPasswordOnTheClearPromptUnlocksAndClearsThenNoPromptUntilClosed) {
    CorvantileAppModel& m = makeActionModel();
    // One private and one public item with a locked service, so confirming the clear asks for the
    // password.
    storedItem("one", VisibilityType::private_);
    storedItem("two", VisibilityType::public_);
    reload();
    setPassword(Password::locked);
    HistoryMenuView& panel = showPanel();

    // The request and then the confirm. Confirming while locked leads to the password row instead
    // of clearing.
    m.requestClearTemporary();
    ASSERT_TRUE(m.pendingClearTemporary());
    m.confirmClearTemporary();
    ASSERT_TRUE(m.pendingClearTemporaryNeedsPassword());
    PasswordOverlay& prompt = *panel.passwordOverlay(PanelOverlayRow::clearTemporaryPassword);
    EXPECT_TRUE(panel.overlays().isShown(PanelOverlayRow::clearTemporaryPassword));
    type(prompt, "hunter2");
    submit(prompt);
    EXPECT_FALSE(m.pendingClearTemporaryNeedsPassword());
    EXPECT_TRUE(m.passwordService().isUnlocked());
    EXPECT_TRUE(m.isClearingTemporary());
    EXPECT_TRUE(panel.overlays().isShown(PanelOverlayRow::clearTemporaryProgress));
    // 50 ms on the clock lets the clear go ahead, and the test then polls until the store has no
    // visible items.
    clock.advance(50);
    EXPECT_TRUE(waitFor([&] { return m.store().visibleItems().empty(); }));
    EXPECT_FALSE(m.isClearingTemporary());

    // The service stays unlocked, so a second clear with a new private item skips the prompt.
    storedItem("three", VisibilityType::private_);
    reload();
    m.requestClearTemporary();
    m.confirmClearTemporary();
    EXPECT_FALSE(m.pendingClearTemporaryNeedsPassword()) << "unlocked until the panel closes";
    EXPECT_TRUE(m.isClearingTemporary());
    clock.advance(50);
    EXPECT_TRUE(waitFor([&] { return m.store().visibleItems().empty(); }));
}

TEST_F(PasswordOverlayTest, ThePastePromptOfTheMenusCopyOnlyWritesTheCard) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem hidden = storedItem("secret", VisibilityType::private_);
    reload();
    setPassword(Password::locked);
    HistoryMenuView& panel = showPanel();

    // Choosing the copy entry of a private item's menu leads to the paste prompt while the service
    // is locked.
    choose(CardMenuSpec::build(hidden, m, false, {}), "复制");
    ASSERT_TRUE(panel.overlays().isShown(PanelOverlayRow::pastePassword));
    PasswordOverlay& prompt = *panel.passwordOverlay(PanelOverlayRow::pastePassword);
    type(prompt, "nope");
    submit(prompt);
    // The log holds no entry, so the wrong password wrote nothing.
    EXPECT_TRUE(log->isEmpty());
    EXPECT_TRUE(prompt.showError());
    type(prompt, "hunter2");
    submit(prompt);
    ASSERT_TRUE(copyFinished());
    EXPECT_FALSE(panel.overlays().isShown(PanelOverlayRow::pastePassword));
    // Only the chosen card is written.
    EXPECT_EQ(*log, QStringList{"write " + hidden.id});
    EXPECT_EQ(pasteboard->string(), "secret");
    EXPECT_EQ(m.toastMessage(), "已复制到剪贴板");
    // A second on the clock gives any delayed paste time to post, and none is posted.
    clock.advance(1000);
    EXPECT_EQ(poster->postedCount(), 0) << "nothing pasted";
}

}  // namespace
}  // namespace corvantile::test

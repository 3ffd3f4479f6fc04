// The delete and clear-temporary confirmations and the clearing progress,
// inside the panel on the real app model: their texts and buttons, the
// password that follows a confirmed delete (also for a card no longer in
// the list), the inert row while clearing and the clicks the progress
// swallows.
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Card/CardMenuTestSupport.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Controls/ProgressSpinner.h"
#include "Views/Overlays/ClearTemporaryConfirmOverlay.h"
#include "Views/Overlays/ClearTemporaryProgressOverlay.h"
#include "Views/Overlays/DeleteConfirmOverlay.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/Color.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace corvantile::test {
namespace {

// Builds on CardMenuFixture for the action model, stored items, password state and the shown
// panel.
class ConfirmationOverlaysTest : public CardMenuFixture {
protected:
    template <typename Overlay>
    Overlay& overlay(HistoryMenuView& panel, PanelOverlayRow row) {
        // Looks up the widget the overlay stack holds for `row` as an Overlay; a wrong row or type
        // is reported as a test failure here.
        auto* found = qobject_cast<Overlay*>(panel.overlays().content(row));
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // A click at the centre of `widget`, through the panel's window, as the
    // pointer would (hit testing included).
    static void click(QWidget& window, QWidget& widget) {
        clickAt(window, widget.mapTo(&window, widget.rect().center()));
    }
    // The QWindow route: the widget under the point gets the click.
    static void clickAt(QWidget& window, QPoint point) {
        // Sent to the QWindow, so Qt picks the receiver by position: an overlay covering the point
        // gets the click instead of whatever lies beneath it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, point);
        // Drains the queue so the click's effects have reached the model before the test reads it.
        drainEvents();
    }
    // Gathers every non-empty label text below `widget` in findChildren order, so comparisons fix
    // both the texts and their order.
    static QStringList texts(QWidget& widget) {
        QStringList list;
        for (QLabel* label : widget.findChildren<QLabel*>())
            if (!label->text().isEmpty()) list << label->text();
        return list;
    }
};

TEST_F(ConfirmationOverlaysTest, TheDeleteButtonsCancelOrDeleteAndAProtectedCardAsksFirst) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardItem open = storedItem("open", VisibilityType::public_);
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::semiPrivate);
    reload();
    // With the password locked, deleting a protected card needs the password before it goes.
    setPassword(Password::locked);
    HistoryMenuView& panel = showPanel();
    auto& confirm = overlay<DeleteConfirmOverlay>(panel, PanelOverlayRow::deleteConfirm);
    EXPECT_EQ(texts(confirm), (QStringList{"确定删除这条记录？", "回车确认 · Esc 取消"}));
    EXPECT_EQ(confirm.cancelButton().text(), "取消");
    EXPECT_EQ(confirm.confirmButton().text(), "删除");
    EXPECT_GE(confirm.confirmButton().width(), 64);

    m.remove(open);
    ASSERT_TRUE(panel.overlays().isShown(PanelOverlayRow::deleteConfirm));
    // The backdrop does nothing.
    clickAt(panel, QPoint(5, 5));
    EXPECT_EQ(m.pendingDeleteId(), open.id);
    click(panel, confirm.cancelButton());
    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
    EXPECT_FALSE(isDeleted(open.id));

    m.remove(open);
    click(panel, confirm.confirmButton());
    // The wait is needed because the delete completes after the click returns.
    EXPECT_TRUE(waitFor([&] { return isDeleted(open.id); })) << "a public card goes at once";

    m.remove(hidden);
    // The semi-private card is not deleted on confirm; the password prompt takes over instead.
    click(panel, confirm.confirmButton());
    EXPECT_FALSE(isDeleted(hidden.id));
    ASSERT_TRUE(panel.overlays().isShown(PanelOverlayRow::deletePassword));
    PasswordOverlay& prompt = *panel.passwordOverlay(PanelOverlayRow::deletePassword);
    prompt.passwordField().setText("hunter2");
    // Return submits the prompt; once the delete lands, the prompt row hides.
    QTest::keyClick(&prompt.passwordField(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return isDeleted(hidden.id); }));
    EXPECT_FALSE(panel.overlays().isShown(PanelOverlayRow::deletePassword));
}

TEST_F(ConfirmationOverlaysTest,
       AConfirmedDeleteOfACardThatLeftTheListStillAsksAndAGoneOneIsLeftAlone) {
    CorvantileAppModel& m = makeActionModel();
    const ClipboardGroup work = seedGroup("收藏", 1);
    const ClipboardItem hidden = storedItem("hidden", VisibilityType::private_);
    const ClipboardItem other = storedItem("other", VisibilityType::private_);
    m.store().loadGroups();
    reload();
    setPassword(Password::locked);
    HistoryMenuView& panel = showPanel();
    auto& confirm = overlay<DeleteConfirmOverlay>(panel, PanelOverlayRow::deleteConfirm);

    // The confirmation outlives a reload that drops the card from the list.
    m.remove(hidden);
    m.store().switchGroup(work.id);
    // Switching to 收藏 empties the visible list, so the card is no longer loaded when confirm is
    // clicked.
    ASSERT_TRUE(waitFor([&] { return m.store().visibleItems().empty(); }));
    click(panel, confirm.confirmButton());
    EXPECT_FALSE(isDeleted(hidden.id)) << "the password is still asked";
    ASSERT_TRUE(m.pendingPasswordDeleteItem().has_value());
    EXPECT_EQ(m.pendingPasswordDeleteItem()->id, hidden.id);
    EXPECT_TRUE(panel.overlays().isShown(PanelOverlayRow::deletePassword));
    // Cleared by hand so the next case starts without a pending prompt.
    m.setPendingPasswordDeleteItem(std::nullopt);

    // A card deleted meanwhile: nothing happens.
    m.remove(other);
    // Soft-deleted in the store under the model, so on confirm the card is found gone: both
    // pending values clear and no prompt shows.
    persistence->real().softDeleteItem(other.id, userA);
    click(panel, confirm.confirmButton());
    EXPECT_EQ(m.pendingDeleteId(), std::nullopt);
    EXPECT_EQ(m.pendingPasswordDeleteItem(), std::nullopt);
    EXPECT_FALSE(panel.overlays().isShown(PanelOverlayRow::deletePassword));
}

TEST_F(ConfirmationOverlaysTest, TheClearConfirmationCancelsOrClearsAndItsRowIsInertWhileClearing) {
    CorvantileAppModel& m = makeActionModel();
    storedItem("one", VisibilityType::public_);
    storedItem("two", VisibilityType::public_);
    reload();
    // Selection starts at 1, so the reset to 0 after clearing can be seen.
    m.setSelectedIndex(1);
    HistoryMenuView& panel = showPanel();
    auto& confirm =
        overlay<ClearTemporaryConfirmOverlay>(panel, PanelOverlayRow::clearTemporaryConfirm);
    EXPECT_EQ(texts(confirm),
              (QStringList{"确定清空所有临时数据？", "此操作不可恢复", "回车确认 · Esc 取消"}));
    EXPECT_EQ(confirm.confirmButton().text(), "清空");

    m.requestClearTemporary();
    ASSERT_TRUE(panel.overlays().isShown(PanelOverlayRow::clearTemporaryConfirm));
    click(panel, confirm.cancelButton());
    EXPECT_FALSE(m.pendingClearTemporary());

    // While a clearing runs the row is dimmed and neither button acts.
    m.setPendingClearTemporary(true);
    m.setIsClearingTemporary(true);
    // The row's opacity follows isClearingTemporary both ways: 0.5 while clearing, 1.0 otherwise.
    EXPECT_DOUBLE_EQ(confirm.buttonRowOpacity(), 0.5);
    m.setIsClearingTemporary(false);
    EXPECT_DOUBLE_EQ(confirm.buttonRowOpacity(), 1.0);
    m.setIsClearingTemporary(true);
    // The progress overlay is hidden so the clicks reach the confirm buttons; they still act on
    // nothing while clearing, leaving the request pending.
    panel.overlays().slot(PanelOverlayRow::clearTemporaryProgress)->hide();
    for (FilledButton* button : {&confirm.cancelButton(), &confirm.confirmButton()}) {
        click(panel, *button);
        EXPECT_TRUE(m.pendingClearTemporary());
    }
    m.setIsClearingTemporary(false);

    click(panel, confirm.confirmButton());
    EXPECT_FALSE(m.pendingClearTemporary());
    // Confirming drops the pending flag and starts clearing, which brings up the progress row.
    ASSERT_TRUE(m.isClearingTemporary());
    EXPECT_TRUE(panel.overlays().isShown(PanelOverlayRow::clearTemporaryProgress));
    // The test clock moves on by 50 before the wait for the list to empty.
    clock.advance(50);
    EXPECT_TRUE(waitFor([&] { return m.store().visibleItems().empty(); }));
    EXPECT_FALSE(m.isClearingTemporary());
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.toastMessage(), "临时数据已清空");
    EXPECT_FALSE(panel.overlays().isShown(PanelOverlayRow::clearTemporaryProgress));
}

TEST_F(ConfirmationOverlaysTest, TheProgressSwallowsEveryClick) {
    CorvantileAppModel& m = makeActionModel();
    for (int i = 0; i < 4; ++i) storedItem(QString("card %1").arg(i), VisibilityType::public_);
    reload();
    HistoryMenuView& panel = showPanel();
    auto& progress =
        overlay<ClearTemporaryProgressOverlay>(panel, PanelOverlayRow::clearTemporaryProgress);
    EXPECT_EQ(texts(progress), (QStringList{"正在清空临时数据…", "数据较多时请稍候"}));
    // Compared with a tolerance, since the opacity is a floating-point value.
    EXPECT_NEAR(progress.style().backdropOpacity, 0.55, 1e-9);

    // Without the overlay a click on the second card selects it (the card
    // frames are in the panel's coordinates).
    const QString secondId = m.store().visibleItems()[1].id;
    ASSERT_TRUE(m.cardMenuFrames().contains(secondId));
    // The second card's centre in panel coordinates, usable directly by clickAt on the panel.
    const QPoint second = m.cardMenuFrames().value(secondId).center().toPoint();
    m.setIsClearingTemporary(true);
    EXPECT_TRUE(progress.spinner().isSpinning());
    // The card, a backdrop corner and the progress card's own centre: each click is absorbed and
    // the selection stays 0.
    for (const QPoint& point : {second, QPoint(5, 5), progress.cardRect().center()}) {
        clickAt(panel, point);
        EXPECT_EQ(m.selectedIndex(), 0);
    }
    m.setIsClearingTemporary(false);
    EXPECT_FALSE(progress.spinner().isSpinning());
    clickAt(panel, second);
    EXPECT_EQ(m.selectedIndex(), 1) << "the click reaches the card once the overlay is gone";
}

}  // namespace
}  // namespace corvantile::test

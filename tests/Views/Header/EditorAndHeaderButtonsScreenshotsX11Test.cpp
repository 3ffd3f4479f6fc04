// Screenshots on a real X server with the desktop's CJK fonts: the text
// editor in its three modes (and its empty-content warning), every state of
// the header's sync button, the open more-actions menu and a dimmed dragged
// card in the strip.
#include "Models/ContentType.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Header/MenuButton.h"
#include "Views/Header/TabPopover.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"
#include "support/FakeSyncScheduler.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class EditorAndHeaderButtonsScreenshotsX11Test : public HeaderFixture {
protected:
    // Pending events are drained so the last changes are painted before the grab, and an empty
    // saved path fails the test under the shot's name.
    void shoot(QWidget& widget, const QString& name) {
        drainEvents();
        const QString path = saveScreenshot(widget, name);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    }

    template <typename View>
    View& showExposed(std::unique_ptr<View> view, QSize size) {
        View& shown = show(std::move(view), size);
        // Waiting for the window to be exposed keeps the grab from catching a window that has not
        // been painted yet.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
        drainEvents();
        return shown;
    }
};

TEST_F(EditorAndHeaderButtonsScreenshotsX11Test, TheEditorsThreeModes) {
    modelWithGroups({QStringLiteral("工作笔记")});
    // Switching to the named group makes the editor's group chip show that name rather than the
    // fallback.
    model->store().switchGroup(group(QStringLiteral("工作笔记")).id);
    drainEvents();

    model->startNewText();
    auto& fresh = showExposed(std::make_unique<TextEditorPanelView>(*model, clock), {420, 400});
    fresh.titleField().setText(QStringLiteral("会议纪要"));
    fresh.contentField().setPlainText(QStringLiteral(
        "周一上午十点，讨论剪贴板同步的新方案。\n第二行：👨‍👩‍👧 "
        "一起出发。"));
    // The editor moves focus to its title after a tenth of a second on this clock, so the shot
    // shows the title focused.
    clock.advance(100);
    shoot(fresh, QStringLiteral("editor-new-text"));
    fresh.contentField().clear();
    // An empty confirm turns on the content-required warning. The clock does not move before the
    // next shot, so its two-second reset has not come yet.
    fresh.confirmAction();
    shoot(fresh, QStringLiteral("editor-empty-content-warning"));
    fresh.cancelAction();
    views.clear();

    ClipboardItem text = textItem(QStringLiteral("原来的文字内容，可以在这里修改。"));
    text.sourceFileName = QStringLiteral("我的标题");
    model->openEditOverlay(text);
    auto& edit = showExposed(std::make_unique<TextEditorPanelView>(*model, clock), {420, 400});
    clock.advance(100);
    shoot(edit, QStringLiteral("editor-edit-text"));
    edit.cancelAction();
    views.clear();

    // A text item turned into an image with no text opens the editor in title-only mode, hence the
    // 200-pixel height.
    ClipboardItem image = textItem(QString());
    image.contentType = ContentType::image;
    image.textContent.reset();
    image.sourceFileName = QStringLiteral("屏幕截图");
    model->openEditOverlay(image);
    auto& title = showExposed(std::make_unique<TextEditorPanelView>(*model, clock), {420, 200});
    clock.advance(100);
    shoot(title, QStringLiteral("editor-image-title"));
    title.cancelAction();
}

TEST_F(EditorAndHeaderButtonsScreenshotsX11Test, SyncButtonStatesAndTheOpenMenu) {
    modelWithGroups({QStringLiteral("工作"), QStringLiteral("学习")});
    auto scheduler = std::make_shared<FakeSyncScheduler>(clock);
    model->setSyncScheduler(scheduler);
    auto& header =
        showExposed(std::make_unique<HistoryPopoverHeaderView>(*model, clock), {1000, 32});
    auto& button = *qobject_cast<HeaderSyncButton*>(header.syncButton());
    shoot(header, QStringLiteral("header-with-sync-and-menu-buttons"));

    // Each state, enlarged four times, side by side.
    using Outcome = SyncScheduling::SyncOutcome;
    // The states are applied in order, each on top of the one before. Both turning states keep the
    // syncing flag; only the clock moves between them.
    const std::vector<std::pair<QString, std::function<void()>>> states = {
        {"idle", [] {}},
        {"hovered",
         [&] {
             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
             QApplication::sendEvent(&button, &enter);
         }},
        {"turning 0°", [&] { scheduler->setSyncing(true); }},
        {"turning 45°", [&] { clock.advance(125); }},
        {"success",
         [&] {
             scheduler->setSyncing(false);
             scheduler->publish(Outcome::success());
         }},
        {"syncing elsewhere", [&] { scheduler->publish(Outcome::syncing()); }},
        {"cooldown", [&] { scheduler->publish(Outcome::cooldown()); }},
        {"failure",
         [&] { scheduler->publish(Outcome::failure(QStringLiteral("未登录，无法同步"))); }},
    };
    constexpr int kScale = 4;
    // For example, with kScale 4 each cell is 112 + 40 = 152 pixels wide. The sheet for eight
    // states is 1216 by 182: a 20-pixel margin around each enlarged button, and a caption row 24
    // high at y = 152.
    const int cell = 28 * kScale + 40;
    QImage sheet(QSize(cell * int(states.size()), cell + 30), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Color::windowBackground());
    QPainter painter(&sheet);
    painter.setFont(ViewFont::system(12));
    painter.setPen(Color::label());
    for (size_t i = 0; i < states.size(); ++i) {
        states[i].second();
        drainEvents();
        const QImage grab = grabImage(button);
        const int x = int(i) * cell + 20;
        painter.drawImage(QRect(x, 20, 28 * kScale, 28 * kScale), grab);
        painter.drawText(QRect(int(i) * cell, cell, cell, 24), Qt::AlignCenter,
                         states[i].first + " · " + button.toolTip());
        // The hover is ended right after its grab, so it does not carry over into the later
        // states.
        if (i == 1) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
        }
    }
    painter.end();
    EXPECT_FALSE(saveScreenshot(sheet, QStringLiteral("sync-button-states")).isEmpty());
    // Publishing the failure outcome also set the model's toast, with the failure text after the
    // "同步失败: " prefix.
    EXPECT_EQ(model->toastMessage(), QStringLiteral("同步失败: 未登录，无法同步"));

    auto& menu = *qobject_cast<HeaderMenuButton*>(header.menuButton());
    menu.click();
    ASSERT_NE(menu.popover(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.popover()));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF());
    // An enter event on the row at index 1 makes that row draw as hovered in the menu shot.
    QApplication::sendEvent(menu.rows().value(1), &enter);
    shoot(*menu.popover(), QStringLiteral("header-menu-open"));
    menu.popover()->hide();
}

TEST_F(EditorAndHeaderButtonsScreenshotsX11Test, ADimmedDraggedCard) {
    modelWithItems(8);
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    ClipboardHistoryCardView::Environment cards{clock, nullptr, nullptr, nullptr};
    auto* strip = new ClipboardHistoryListView(
        *model, model->store(),
        {clock, ClipboardHistoryCardView::factory(*model, cards), [] { return true; }});
    layout->addWidget(strip);
    QWidget& shown = showExposed(std::move(host), {1200, 272});
    // Dragging the second visible card leaves it drawn dimmed between its neighbours for the shot.
    strip->contentView().startCardDrag(model->store().visibleItems()[1].id);
    shoot(shown, QStringLiteral("strip-dragged-card-dimmed"));
}

}  // namespace

// The panel header (its width limit for the tab bar, its place in the panel),
// the application icon's two drawings, the new-group sheet over a real store,
// and Chinese input through an input method in the header's fields.
#include "Views/Controls/AppIconMark.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Header/AddGroupButton.h"
#include "Views/Header/AddGroupSheet.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Overlays/AddGroupSheetContainer.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Style/CorvantileAppIcon.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The fixture adds nothing to HeaderFixture; these tests rely on its modelWithGroups, showBar and
// tabNamed helpers and on the fixture's test clock.
class HeaderViewsTest : public HeaderFixture {};

// Traced limit: shown at 1200 wide, the header reports 1200 and caps the bar at 600; resized to
// 900, the cap follows to 450, so the half is recomputed on each relayout rather than fixed at
// first show.
TEST_F(HeaderViewsTest, TheTabBarMayTakeHalfTheMeasuredHeader) {
    modelWithGroups({QStringLiteral("工作")});
    auto header = std::make_unique<HistoryPopoverHeaderView>(*model, clock);
    // Before the first layout there is no limit.
    EXPECT_EQ(header->headerWidth(), 0);
    EXPECT_EQ(header->tabBar().maxBarWidth(), 0);
    // The header is moved into the fixture's show(), which returns a reference; `header` is empty
    // after this line, so every later check goes through `shown`.
    HistoryPopoverHeaderView& shown = show(std::move(header), QSize(1200, 32));
    EXPECT_EQ(shown.headerWidth(), 1200);
    EXPECT_EQ(shown.tabBar().maxBarWidth(), 600);
    shown.resize(900, 32);
    // Lets the resize's events run before the new limit is read.
    drainEvents();
    EXPECT_EQ(shown.tabBar().maxBarWidth(), 450);
    EXPECT_EQ(shown.iconMark().size(), QSize(24, 24));
    EXPECT_EQ(shown.titleLabel().text(), QStringLiteral("Corvantile"));
    // Without a scheduler the sync button is hidden; the menu button shows.
    ASSERT_NE(qobject_cast<HeaderSyncButton*>(shown.syncButton()), nullptr);
    EXPECT_FALSE(shown.syncButton()->isVisible());
    ASSERT_NE(qobject_cast<HeaderMenuButton*>(shown.menuButton()), nullptr);
    EXPECT_TRUE(shown.menuButton()->isVisible());

    // The add action opens the new-group sheet.
    QTest::mouseClick(&shown.tabBar().addGroupButton(), Qt::LeftButton);
    // The click is sent straight to the add button widget, so no hit testing through the window is
    // involved.
    EXPECT_TRUE(model->showAddGroupSheet());
}

TEST_F(HeaderViewsTest, ThePanelInstallsTheHeaderAndTheSheetAndTheTabFramesReachTheModel) {
    modelWithGroups({QStringLiteral("工作")});
    auto panel =
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment());
    PanelContentView& shown = show(std::move(panel), QSize(1200, 360));
    HistoryMenuView& menu = shown.historyMenuView();
    auto* header = qobject_cast<HistoryPopoverHeaderView*>(menu.headerView());
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_NE(qobject_cast<AddGroupSheet*>(menu.addGroupSheetContainer().sheet()), nullptr);
    // Events are drained before the frames are read, so the tab positions from the layout have
    // reached the model.
    drainEvents();
    const auto frames = model->groupTabFrames();
    // Two frames: one for the temporary group's tab and one for 工作, matching the groups
    // modelWithGroups seeds.
    ASSERT_EQ(frames.size(), 2);
    GroupTab* tab = header->tabBar().tab(group(QStringLiteral("工作")).id);
    ASSERT_NE(tab, nullptr);
    // The frame's origin equals the tab's top-left mapped into the panel, so the model holds tab
    // frames in the panel's coordinates, not the tab bar's.
    EXPECT_EQ(frames.value(tab->group().id).topLeft(), QPointF(tab->mapTo(&shown, QPoint(0, 0))));
}

TEST_F(HeaderViewsTest, TheApplicationIconIsTheArtworkAt80PercentWithRoundedCorners) {
    const QPixmap icon = CorvantileAppIcon::nsImage(512);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(512, 512));
    const QImage image = icon.toImage();
    // 409.6 pixels wide, from 51.2 to 460.8, on the middle row and column.
    EXPECT_EQ(qAlpha(image.pixel(50, 256)), 0);
    EXPECT_EQ(qAlpha(image.pixel(52, 256)), 255);
    EXPECT_EQ(qAlpha(image.pixel(459, 256)), 255);
    EXPECT_EQ(qAlpha(image.pixel(461, 256)), 0);
    EXPECT_EQ(qAlpha(image.pixel(256, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(256, 52)), 255);
    // Corners rounded by about 91.6: the frame's corner stays clear.
    EXPECT_EQ(qAlpha(image.pixel(60, 60)), 0);
    // With a radius near 91.6, the corner arc's centre is near 51.2 + 91.6 = 142.8, so (144, 144)
    // lies past it and is opaque; (60, 60) is about 117 from that centre, outside the arc.
    EXPECT_EQ(qAlpha(image.pixel(52 + 92, 52 + 92)), 255);

    // An artwork path that cannot be read gives a null pixmap rather than a substitute drawing.
    EXPECT_TRUE(CorvantileAppIcon::nsImage(512, QStringLiteral("/no/such/icon.svg")).isNull());
}

TEST_F(HeaderViewsTest, TheTrayIconShowsOnLightAndDarkTrays) {
    const QIcon icon = CorvantileAppIcon::trayIcon();
    ASSERT_FALSE(icon.isNull());
    // Not a mask: the tray icon is drawn in its own colours, unlike menuBarTemplate below.
    EXPECT_FALSE(icon.isMask());
    for (int size : {16, 22, 32}) {
        SCOPED_TRACE(size);
        // A device pixel ratio of 1 makes the image exactly size × size pixels, so `distinct` is
        // compared with the whole square.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        // Composed over a white and over a near-black tray, the icon must
        // differ clearly from the tray in a good part of its square.
        for (const QColor tray : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
            // Premultiplied ARGB filled with the opaque tray colour; the icon is then painted over
            // it, giving the pixels a tray of that colour would show.
            QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(tray);
            // The QPainter is a temporary, so painting ends at the end of this statement, before
            // any pixel is read.
            QPainter(&shown).drawImage(0, 0, image);
            int distinct = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    // Contrast is measured in grey levels: a gap of 60 or more counts, so over
                    // white (255) a pixel must be 195 or darker.
                    const int gap = std::abs(qGray(shown.pixel(x, y)) - qGray(tray.rgb()));
                    if (gap >= 60) ++distinct;
                }
            }
            // At least a third of the square, with integer division: 16 needs 85 pixels, 22 needs
            // 161, 32 needs 341.
            EXPECT_GE(distinct, shown.width() * shown.height() / 3) << tray.name().toStdString();
        }
    }
}

TEST_F(HeaderViewsTest, TheTrayTemplateIsAMaskWithTheLettersCutOut) {
    const QIcon icon = CorvantileAppIcon::menuBarTemplate(16);
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.isMask());
    // Drawn at the screen's pixel ratio: `s` pixels per point.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QImage image = icon.pixmap(QSize(16, 16), ratio).toImage();
    // `s` is the integer scale: at ratio 2 the 32-pixel image gives s = 2. At 1.5 the image is 24
    // wide, so s = 1, and the next assertion fails, because the test needs an integer ratio.
    const int s = image.width() / 16;
    ASSERT_GE(s, 1);
    ASSERT_EQ(image.width(), 16 * s);
    const auto alphaAt = [&](qreal x, qreal y) {
        // Coordinates are in points, scaled by s and truncated; at s = 2, (8, 0.5) reads pixel
        // (16, 1).
        return qAlpha(image.pixel(int(x * s), int(y * s)));
    };
    // The square: opaque black along its edges, clear beyond its corners.
    EXPECT_EQ(alphaAt(8, 0.5), 255);
    EXPECT_EQ(alphaAt(0.5, 8), 255);
    EXPECT_EQ(qRed(image.pixel(8 * s, s / 2)), 0);
    EXPECT_EQ(alphaAt(0, 0), 0);
    // The letters: clear pixels inside the square's middle.
    int clear = 0;
    // Scans a box 10 points wide and 6 high (60 square points) and counts the pixels with alpha
    // below 64.
    for (int y = 5 * s; y < 11 * s; ++y)
        for (int x = 3 * s; x < 13 * s; ++x)
            if (qAlpha(image.pixel(x, y)) < 64) ++clear;
    // More than 8 square points must be clear: at s = 1, more than 8 of the box's 60 pixels.
    EXPECT_GT(clear, 8 * s * s);
}

// --- New group sheet ---

class AddGroupSheetTest : public HeaderFixture {
protected:
    // The sheet stands alone in its own 280 × 200 window, built over the fixture's model and
    // clock, with no panel around it.
    AddGroupSheet& showSheet() {
        auto sheet = std::make_unique<AddGroupSheet>(*model, clock);
        return show(std::move(sheet), QSize(280, 200));
    }
};

TEST_F(AddGroupSheetTest, ATrimmedNameBecomesTheCurrentGroupAndTheSheetCloses) {
    modelWithGroups({});
    AddGroupSheet& sheet = showSheet();
    model->setShowAddGroupSheet(true);
    // Showing the sheet counts as one active input on the model; the count falls back to 0 once
    // the sheet closes, as checked at the end.
    EXPECT_EQ(model->activeInputCount(), 1);
    // Focus is checked only after the test clock advances by 100, so any timed focus move has run.
    clock.advance(100);
    EXPECT_EQ(sheet.window()->focusWidget(), &sheet.nameField());

    QTest::keyClicks(&sheet.nameField(), QStringLiteral("  Work  "));
    // The model keeps the raw text with its spaces; trimming happens only on create, which names
    // the new tab "Work".
    EXPECT_EQ(model->newGroupName(), QStringLiteral("  Work  "));
    EXPECT_TRUE(sheet.createButton().isEnabled());
    QTest::keyClick(&sheet.nameField(), Qt::Key_Return);
    EXPECT_FALSE(model->showAddGroupSheet());
    EXPECT_TRUE(model->newGroupName().isEmpty());
    EXPECT_TRUE(sheet.nameField().text().isEmpty());
    EXPECT_EQ(model->activeInputCount(), 0);
    // The temporary group 临时 stays first and the new group follows it; the next line checks that
    // it also became the current group.
    ASSERT_EQ(tabOrder(), (QStringList{QStringLiteral("临时"), QStringLiteral("Work")}));
    EXPECT_EQ(model->store().currentGroupId(), model->store().groups()[1].id);
}

TEST_F(AddGroupSheetTest, AnEmptyNameCannotBeCreated) {
    modelWithGroups({});
    AddGroupSheet& sheet = showSheet();
    model->setShowAddGroupSheet(true);
    EXPECT_FALSE(sheet.createButton().isEnabled());
    // Three spaces trim to nothing, so the button stays disabled and Return does nothing: the
    // sheet stays up, only the temporary group exists and no toast appears.
    QTest::keyClicks(&sheet.nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet.createButton().isEnabled());
    QTest::keyClick(&sheet.nameField(), Qt::Key_Return);
    EXPECT_TRUE(model->showAddGroupSheet());
    EXPECT_EQ(model->store().groups().size(), 1u);
    EXPECT_FALSE(model->toastMessage().has_value());
}

TEST_F(AddGroupSheetTest, AtTheLimitTheToastShowsAndTheNameStays) {
    QStringList names;
    // Twenty custom groups are seeded alongside the temporary one, so a twenty-first custom group
    // is refused.
    for (int i = 1; i <= 20; ++i) names << QStringLiteral("分组 %1").arg(i);
    modelWithGroups(names);
    AddGroupSheet& sheet = showSheet();
    model->setShowAddGroupSheet(true);
    // insert() sets the text directly, without key events, much like a paste.
    sheet.nameField().insert(QStringLiteral("第二十一"));
    QTest::mouseClick(&sheet.createButton(), Qt::LeftButton);
    // The refusal is reported as a toast, while the sheet stays open with the name kept in both
    // the model and the field.
    EXPECT_EQ(model->toastMessage(), QStringLiteral("分组数量已达上限（20 个）"));
    EXPECT_TRUE(model->showAddGroupSheet());
    EXPECT_EQ(model->newGroupName(), QStringLiteral("第二十一"));
    EXPECT_EQ(sheet.nameField().text(), QStringLiteral("第二十一"));
}

TEST_F(AddGroupSheetTest, CancelClearsTheNameAndTheCountComesBackWhateverClosedIt) {
    modelWithGroups({});
    AddGroupSheet& sheet = showSheet();
    // Two inputs are counted before the sheet opens; showing it adds one to make 3, and each close
    // takes exactly that one back.
    model->setActiveInputCount(2);
    model->setShowAddGroupSheet(true);
    EXPECT_EQ(model->activeInputCount(), 3);
    sheet.nameField().insert(QStringLiteral("草稿"));
    // Escape in the key monitor hides the sheet without clearing.
    model->setShowAddGroupSheet(false);
    EXPECT_EQ(model->activeInputCount(), 2);
    model->setShowAddGroupSheet(true);
    // Reopening shows the draft again, because the earlier close only cleared the model's flag.
    EXPECT_EQ(sheet.nameField().text(), QStringLiteral("草稿"));
    QTest::mouseClick(&sheet.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(model->showAddGroupSheet());
    EXPECT_TRUE(model->newGroupName().isEmpty());
    // Cancel empties the name as well as closing the sheet, and the count returns to 2, not 1.
    EXPECT_EQ(model->activeInputCount(), 2);

    // Never below zero, also when the count was reset meanwhile.
    model->setShowAddGroupSheet(true);
    model->setActiveInputCount(0);
    model->setShowAddGroupSheet(false);
    EXPECT_EQ(model->activeInputCount(), 0);
}

// --- Input methods ---

void sendPreedit(QWidget& field, const QString& text) {
    // A preedit event with its cursor attribute at the end of the text: the input method is still
    // composing and nothing is committed.
    QInputMethodEvent event(
        text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(text.size()), 1, {})});
    QApplication::sendEvent(&field, &event);
}

void sendCommit(QWidget& field, const QString& text) {
    // An event carrying only a commit string, as an input method sends once a candidate is chosen.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&field, &event);
}

TEST_F(HeaderViewsTest, APreeditIsDrawnButNotSearchedAndACommitLandsOnce) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    QLineEdit& field = bar.searchField();
    // Input methods are enabled and the cursor rectangle lies inside the field, so a candidate
    // window can be placed next to it.
    EXPECT_TRUE(field.inputMethodQuery(Qt::ImEnabled).toBool());
    const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_TRUE(field.rect().contains(cursor.center()));

    const QImage before = grabImage(field);
    int searchChanges = 0;
    QObject::connect(model.get(), &CorvantileAppModel::searchTextChanged, &field,
                     [&] { ++searchChanges; });
    // A non-zero selection, so that the commit's reset to 0 can be seen.
    model->setSelectedIndex(5);
    sendPreedit(field, QStringLiteral("jian"));
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(searchChanges, 0);
    // The composing text is drawn, so the image changes and the hint hides, while the model's
    // search text and its signal stay untouched.
    EXPECT_NE(grabImage(field), before);
    EXPECT_FALSE(bar.searchHint().isVisible());

    sendCommit(field, QStringLiteral("剪贴"));
    EXPECT_EQ(model->searchText(), QStringLiteral("剪贴"));
    // Exactly one change, from the commit; the preedit contributed none.
    EXPECT_EQ(searchChanges, 1);
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_EQ(field.text(), QStringLiteral("剪贴"));
}

TEST_F(HeaderViewsTest, TheRenameAndNameFieldsTakeChineseInputToo) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("工作"));
    tab.startRename();
    QLineEdit& rename = *tab.renameField();
    // Emptied first, so the committed text becomes the whole new name.
    rename.clear();
    EXPECT_TRUE(rename.inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_TRUE(
        rename.rect().contains(rename.inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));
    sendPreedit(rename, QStringLiteral("xue"));
    EXPECT_TRUE(rename.text().isEmpty());
    sendCommit(rename, QStringLiteral("学习"));
    // The rename commits the field's text; the preedit "xue" never entered it, so the name is just
    // 学习.
    tab.commitRename();
    EXPECT_EQ(tab.group().name, QStringLiteral("学习"));

    auto sheet = std::make_unique<AddGroupSheet>(*model, clock);
    AddGroupSheet& shown = show(std::move(sheet), QSize(280, 200));
    model->setShowAddGroupSheet(true);
    sendPreedit(shown.nameField(), QStringLiteral("shou"));
    EXPECT_TRUE(model->newGroupName().isEmpty());
    sendCommit(shown.nameField(), QStringLiteral("收藏"));
    EXPECT_EQ(model->newGroupName(), QStringLiteral("收藏"));
}

TEST_F(HeaderViewsTest, NoPanelViewSwallowsInputMethodEvents) {
    modelWithGroups({});
    auto panel =
        std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr, viewEnvironment());
    PanelContentView& shown = show(std::move(panel), QSize(1200, 360));
    auto* header = qobject_cast<HistoryPopoverHeaderView*>(shown.historyMenuView().headerView());
    ASSERT_NE(header, nullptr);
    // The sheet is opened through the model, and events are drained so the container holds it
    // before the commit is sent.
    model->setShowAddGroupSheet(true);
    drainEvents();
    auto* sheet =
        qobject_cast<AddGroupSheet*>(shown.historyMenuView().addGroupSheetContainer().sheet());
    ASSERT_NE(sheet, nullptr);
    sendCommit(sheet->nameField(), QStringLiteral("收藏"));
    EXPECT_EQ(model->newGroupName(), QStringLiteral("收藏"));
    // The sheet is closed before the search commit, so the search field is exercised without the
    // sheet open.
    model->setShowAddGroupSheet(false);
    sendCommit(header->tabBar().searchField(), QStringLiteral("剪贴"));
    EXPECT_EQ(model->searchText(), QStringLiteral("剪贴"));
}

}  // namespace

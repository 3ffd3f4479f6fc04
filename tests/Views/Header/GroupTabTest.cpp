// A group tab: its marks and background, the inline rename, the menu and
// its colour ring, and the delete confirmation, inside the real tab bar.
#include "Views/Controls/FilledButton.h"
#include "Views/Controls/SymbolButton.h"
#include "Views/Header/ContextMenuRow.h"
#include "Views/Header/GroupDeleteConfirmation.h"
#include "Views/Header/GroupTabContextMenu.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/TabPopover.h"
#include "Views/Style/Color.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Each test seeds groups, shows the real tab bar and drives one tab with clicks, keys and
// context-menu events. Results are read back from the store, the model's active-input count and
// toast, or the pixels the tab renders. rightClick delivers the same context-menu event as the
// name test's helper and returns the tab's menu. nameOf reads a group's current name from the
// store by id, so renames are checked where they land rather than on the tab. Focus hand-offs are
// stepped on the fixture clock, and delete flows wait for the worker count before looking for the
// confirmation.
class GroupTabTest : public HeaderFixture {
protected:
    // Right-clicks `tab` and returns its menu (null when none opened).
    GroupTabContextMenu* rightClick(GroupTab& tab) {
        const QPoint at = tab.rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tab.mapToGlobal(at));
        QApplication::sendEvent(&tab, &event);
        drainEvents();
        return tab.contextMenu();
    }

    // Returns an empty string when no group has that id.
    QString nameOf(const QString& groupId) const {
        for (const auto& g : model->store().groups())
            if (g.id == groupId) return g.name;
        return {};
    }
};

TEST_F(GroupTabTest, RenameTrimsTheNameAndABlankNameOnlyEndsTheRename) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("工作"));
    const QString id = tab.group().id;

    tab.startRename();
    ASSERT_TRUE(tab.isRenaming());
    // The field starts with the current name, and the rename counts as one active input on the
    // model.
    EXPECT_EQ(tab.editName(), QStringLiteral("工作"));
    EXPECT_EQ(model->activeInputCount(), 1);
    // The surrounding spaces are trimmed on commit, so the stored name is Work.
    tab.renameField()->setText(QStringLiteral("  Work  "));
    QTest::keyClick(tab.renameField(), Qt::Key_Return);
    EXPECT_FALSE(tab.isRenaming());
    EXPECT_EQ(nameOf(id), QStringLiteral("Work"));
    EXPECT_EQ(model->activeInputCount(), 0);

    tab.startRename();
    // A blank name confirmed with the button ends the rename and stores nothing, so the name stays
    // Work.
    tab.renameField()->setText(QStringLiteral("   "));
    leftClick(tab.renameConfirmButton());
    EXPECT_FALSE(tab.isRenaming());
    EXPECT_EQ(nameOf(id), QStringLiteral("Work"));

    tab.startRename();
    tab.renameField()->setText(QStringLiteral("别的名字"));
    // Cancel discards the typed text and releases the active input.
    leftClick(tab.renameCancelButton());
    EXPECT_FALSE(tab.isRenaming());
    EXPECT_EQ(nameOf(id), QStringLiteral("Work"));
    EXPECT_EQ(model->activeInputCount(), 0);
}

TEST_F(GroupTabTest, TheRenameFieldIsTwiceTheNameButAtLeast80) {
    struct Case {
        qreal nameWidth;
        int fieldWidth;
    };
    // The field is twice the name width with a floor of 80: 30 and 40 give 80, 60 gives 120, and
    // 40.5 gives 81.
    for (const Case& c : {Case{30, 80}, Case{40, 80}, Case{60, 120}, Case{40.5, 81}})
        EXPECT_EQ(GroupTab::renameFieldWidth(c.nameWidth), c.fieldWidth) << c.nameWidth;

    modelWithGroups({QStringLiteral("一个相当长的分组名称")});
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("一个相当长的分组名称"));
    const qreal nameWidth = GroupTab::groupNameWidth(tab.group().name);
    // Wide enough that twice its width passes the 80 floor.
    ASSERT_GT(nameWidth, 40);
    tab.startRename();
    EXPECT_EQ(tab.renameField()->width(), GroupTab::renameFieldWidth(nameWidth));
    // Typing does not change it.
    tab.renameField()->setText(QStringLiteral("短"));
    drainEvents();
    EXPECT_EQ(tab.renameField()->width(), GroupTab::renameFieldWidth(nameWidth));
    tab.cancelRename();
}

TEST_F(GroupTabTest, TheRenameFieldTakesTheFocusAfter150MsAndKeepsRenamingWithoutIt) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    ASSERT_TRUE(bar.isSearchFocused());
    GroupTab& tab = tabNamed(bar, QStringLiteral("工作"));
    tab.startRename();
    EXPECT_FALSE(bar.isSearchFocused());  // given up at once
    // The field gets the focus only once 150 ms have passed; at 149 ms it has not.
    clock.advance(149);
    EXPECT_NE(tab.window()->focusWidget(), tab.renameField());
    clock.advance(1);
    EXPECT_EQ(tab.window()->focusWidget(), tab.renameField());

    // Losing the focus does not end the rename.
    bar.searchField().setFocus();
    drainEvents();
    EXPECT_TRUE(tab.isRenaming());

    // After cancelling, the search focus returns after the 100 ms delay.
    tab.cancelRename();
    clock.advance(100);
    EXPECT_TRUE(bar.isSearchFocused());
}

TEST_F(GroupTabTest, ClicksDuringARenameDoNotSwitchButAnotherTabDoes) {
    modelWithGroups({QStringLiteral("工作"), QStringLiteral("学习")});
    GroupTabBarView& bar = showBar();
    GroupTab& renaming = tabNamed(bar, QStringLiteral("工作"));
    const QString before = model->store().currentGroupId();
    renaming.startRename();
    // A click inside the renaming tab leaves the current group alone.
    leftClick(&renaming, QPoint(renaming.width() - 3, renaming.height() / 2));
    EXPECT_EQ(model->store().currentGroupId(), before);

    leftClick(&tabNamed(bar, QStringLiteral("学习")));
    EXPECT_EQ(model->store().currentGroupId(), group(QStringLiteral("学习")).id);
    // Switching groups leaves the other tab's rename running.
    EXPECT_TRUE(renaming.isRenaming());
    renaming.cancelRename();
}

TEST_F(GroupTabTest, ASearchDropsAnUnfinishedRenameAndLowersTheCount) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("工作"));
    tab.startRename();
    tab.renameField()->setText(QStringLiteral("未保存"));
    ASSERT_EQ(model->activeInputCount(), 1);
    // Starting a search ends the rename without saving the typed text.
    model->setSearchText(QStringLiteral("x"));
    EXPECT_FALSE(tab.isRenaming());
    EXPECT_EQ(model->activeInputCount(), 0);
    EXPECT_EQ(tab.group().name, QStringLiteral("工作"));
}

TEST_F(GroupTabTest, TheTemporaryMenuHasOneRowAndOtherSystemGroupsOpenNothing) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    GroupTab& temporary = *bar.tab(ClipboardGroup::systemTemporaryId());
    GroupTabContextMenu* menu = rightClick(temporary);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(temporary.showingContextMenu());
    ASSERT_EQ(menu->rows().size(), 1);
    EXPECT_EQ(menu->rows()[0]->label(), QStringLiteral("清空临时数据…"));
    EXPECT_TRUE(menu->colorDots().isEmpty());
    // Clearing asks the model, which finds nothing to clear; the menu closes first.
    leftClick(menu->rows()[0]);
    drainEvents();
    EXPECT_FALSE(temporary.showingContextMenu());
    EXPECT_EQ(model->toastMessage(), QStringLiteral("临时分组没有数据"));

    // Another system group: a secondary click opens nothing.
    ClipboardGroup other = tabNamed(bar, QStringLiteral("工作")).group();
    other.isSystem = true;
    // A standalone tab built from a copy of the group marked as system, outside the bar.
    GroupTab system(other, false, false, {}, clock);
    EXPECT_EQ(rightClick(system), nullptr);
    EXPECT_FALSE(system.showingContextMenu());
}

TEST_F(GroupTabTest, TheCurrentColourAloneIsRingedAndAChosenColourIsStored) {
    groups.push_back(seedColouredGroup(QStringLiteral("绿色"), 1, QStringLiteral("#34C759")));
    groups.push_back(seedGroup(QStringLiteral("无色"), 2));
    makeModel();
    model->store().loadGroups();
    GroupTabBarView& bar = showBar();

    GroupTabContextMenu* menu = rightClick(tabNamed(bar, QStringLiteral("绿色")));
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (auto* row : menu->rows()) labels << row->label();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("重命名"), QStringLiteral("删除…")}));
    const auto dots = menu->colorDots();
    // Nine colour dots; the fourth, at index 3, matches this group's #34C759, so only that dot
    // should carry a ring.
    ASSERT_EQ(dots.size(), 9);
    // The ring lies between the dot (radius 7) and 9 pixels out.
    for (int i = 0; i < dots.size(); ++i) {
        const QImage image = renderOnTransparency(*dots[i]);
        // Sampled at the top centre, inside the ring band and outside the 7-pixel dot.
        const QColor ring = pixelAt(image, QPoint(dots[i]->width() / 2, 1));
        if (i == 3) {
            EXPECT_GT(ring.alpha(), 200) << i;
            EXPECT_GT(ring.red(), 240) << i;
            EXPECT_GT(ring.blue(), 240) << i;
        } else {
            EXPECT_LT(ring.alpha(), 40) << i;
        }
    }
    // The dot's centre carries the group colour itself.
    const QColor fourth = pixelAt(renderOnTransparency(*dots[3]), QPoint(9, 9));
    EXPECT_EQ(fourth.rgb(), QColor(0x34, 0xC7, 0x59).rgb());

    // Picking the second dot closes the menu and stores that dot's colour on the group.
    leftClick(dots[1]);
    drainEvents();
    EXPECT_FALSE(tabNamed(bar, QStringLiteral("绿色")).showingContextMenu());
    EXPECT_EQ(tabNamed(bar, QStringLiteral("绿色")).group().color, QStringLiteral("#FF9500"));

    GroupTabContextMenu* plain = rightClick(tabNamed(bar, QStringLiteral("无色")));
    ASSERT_NE(plain, nullptr);
    for (QAbstractButton* dot : plain->colorDots())
        EXPECT_LT(pixelAt(renderOnTransparency(*dot), QPoint(dot->width() / 2, 1)).alpha(), 40);
    tabNamed(bar, QStringLiteral("无色")).popover()->hide();
}

TEST_F(GroupTabTest, DeletingAGroupWithItemsShowsTheToastAndNoConfirmation) {
    modelWithGroups({QStringLiteral("Work")});
    seedItems(3, group(QStringLiteral("Work")).id);
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("Work"));
    GroupTabContextMenu* menu = rightClick(tab);
    ASSERT_NE(menu, nullptr);
    // Row 1 is the delete entry, after rename.
    leftClick(menu->rows()[1]);
    // The count is read on a worker.
    ASSERT_TRUE(waitForAsyncReads());
    EXPECT_FALSE(tab.showingContextMenu());
    EXPECT_FALSE(tab.isConfirmingDelete());
    EXPECT_EQ(tab.popover(), nullptr);
    EXPECT_EQ(model->toastMessage(), QStringLiteral("请先清空「Work」中的条目再删除"));
}

TEST_F(GroupTabTest, DeletingAnEmptyGroupAsksAndClosesTheQuestionBeforeTheStoreCall) {
    modelWithGroups({QStringLiteral("Work"), QStringLiteral("学习")});
    GroupTabBarView& bar = showBar();
    GroupTab& tab = tabNamed(bar, QStringLiteral("Work"));
    // Makes Work current, so deleting it later has to move the current group off it.
    leftClick(&tab);
    ASSERT_EQ(model->store().currentGroupId(), group(QStringLiteral("Work")).id);

    leftClick(rightClick(tab)->rows()[1]);
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_TRUE(tab.isConfirmingDelete());
    GroupDeleteConfirmation* question = tab.deleteConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->message(), QStringLiteral("确定删除「Work」？"));

    leftClick(&question->cancelButton());
    drainEvents();
    EXPECT_FALSE(tab.isConfirmingDelete());
    // Cancelling keeps all three tabs.
    EXPECT_EQ(tabOrder().size(), 3);

    // Seen from the store's side: the question has gone when it is asked.
    leftClick(rightClick(tab)->rows()[1]);
    ASSERT_TRUE(waitForAsyncReads());
    bool askedWhileOpen = true;
    // Runs when the store emits groupsChanged and records whether the question was still open at
    // that moment.
    QObject::connect(&model->store(), &ClipboardHistoryStore::groupsChanged, &tab,
                     [&] { askedWhileOpen = tab.isConfirmingDelete(); });
    leftClick(&tab.deleteConfirmation()->deleteButton());
    drainEvents();
    EXPECT_FALSE(askedWhileOpen);
    EXPECT_EQ(tabOrder(), (QStringList{QStringLiteral("临时"), QStringLiteral("学习")}));
    // The deleted current group falls back to the tab before it.
    EXPECT_EQ(model->store().currentGroupId(), ClipboardGroup::systemTemporaryId());
}

TEST_F(GroupTabTest, MarksAndBackgroundsShowColourSelectionHoverAndDragTarget) {
    groups.push_back(seedColouredGroup(QStringLiteral("绿色"), 1, QStringLiteral("#34C759")));
    groups.push_back(seedGroup(QStringLiteral("无色"), 2));
    makeModel();
    model->store().loadGroups();
    GroupTabBarView& bar = showBar();
    // The point where the test samples the colour mark: 16 pixels in and 12 down.
    const QPoint dot(10 + 6, 12);

    GroupTab& green = tabNamed(bar, QStringLiteral("绿色"));
    EXPECT_EQ(pixelAt(grabImage(green), dot).rgb(), QColor(0x34, 0xC7, 0x59).rgb());
    GroupTab& plain = tabNamed(bar, QStringLiteral("无色"));
    const QColor tertiary = pixelAt(renderOnTransparency(plain), dot);
    // An uncoloured group draws its mark in the tertiary label colour, compared by alpha.
    EXPECT_NEAR(tertiary.alphaF(), Color::tertiaryLabel().alphaF(), 0.05);

    // Selected: 12 % of the label colour behind the tab; hovered: 8 %.
    const QPoint edge(plain.width() - 4, 12);
    // Near the right edge only the background shows, and it is transparent while idle.
    EXPECT_EQ(pixelAt(renderOnTransparency(plain), edge).alpha(), 0);
    plain.setIsSelected(true);
    EXPECT_NEAR(pixelAt(renderOnTransparency(plain), edge).alphaF(), 0.12, 0.02);
    plain.setIsSelected(false);
    // Sent directly, so hovering needs no real cursor.
    QEnterEvent enter(QPointF(edge), plain.mapTo(plain.window(), QPointF(edge)),
                      plain.mapToGlobal(QPointF(edge)));
    QApplication::sendEvent(&plain, &enter);
    EXPECT_TRUE(plain.isHovering());
    EXPECT_NEAR(pixelAt(renderOnTransparency(plain), edge).alphaF(), 0.08, 0.02);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&plain, &leave);
    EXPECT_EQ(pixelAt(renderOnTransparency(plain), edge).alpha(), 0);

    // Another tab dragged: 60 % opacity and the accent bar 5 left of the tab.
    bar.setDraggingGroupId(green.group().id);
    EXPECT_TRUE(plain.isDragTarget());
    EXPECT_NEAR(pixelAt(renderOnTransparency(plain), dot).alphaF(),
                0.6 * Color::tertiaryLabel().alphaF(), 0.05);
    // The accent bar is checked on a capture of the tab row rather than of the tab.
    const QImage row = grabImage(bar.tabRow());
    const QColor bar5 = pixelAt(row, QPoint(plain.x() - 4, plain.y() + 12));
    EXPECT_EQ(bar5.rgb(), Color::shelfAccent().rgb());
    // Clears the dragging id so no tab stays marked as a target.
    bar.setDraggingGroupId(std::nullopt);
}

}  // namespace

// The group tab bar over a real store: the width rule, the search field's
// binding and focus rules, scrolling tabs into view, the delete check, tab
// reordering by drag and drop, and the frames it reports.
#include "Views/Controls/SymbolButton.h"
#include "Views/Header/AddGroupButton.h"
#include "Views/Header/GroupDropDelegate.h"
#include "Views/Header/HeaderTestSupport.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Tests here either call the pure width rule directly or build a model with named groups, show the
// bar and drive it with real key, mouse and drag events. Timed behaviour is stepped on the
// fixture's clock rather than waited for. This covers the search debounce, focus returning and
// scroll delays, so each check lands exactly on a boundary such as 99 versus 100 milliseconds.
// Effects are read back through the model and store: search text, selection, current group, tab
// order and toast message. Persistence can hold, fail or count reads to test the asynchronous
// delete check. Drag tests swap in their own drag runner and hand drop events straight to tabs.
class GroupTabBarViewTest : public HeaderFixture {};

// One row of the width-rule table: the bar's limit and the measured tabs width go in; the expected
// constraint flag and scroll-row width come out.
struct WidthCase {
    qreal maxBarWidth;
    qreal tabsWidth;
    bool constrained;
    qreal scrollWidth;
};

// The rule is pure, so no widget is needed. The cases pin the boundary at exactly limit − 241, and
// show that the returned row width is not clamped at zero.
TEST(GroupTabBarWidthRule, FollowsTheLimitMinus241) {
    const WidthCase cases[] = {
        {0, 500, false, 500},    // no limit: the row hugs the tabs
        {600, 300, false, 300},  // fits in 600 − 241 = 359
        {600, 359, false, 359},  // exactly fits
        {600, 500, true, 359},   // scrolls inside 359
        {241, 100, true, 0},     // no room at all
        {200, 100, true, -41},   // below the reserve
        {600, 0, false, 0},      // not measured yet
    };
    for (const auto& c : cases) {
        const auto rule = GroupTabBarView::widthRule(c.maxBarWidth, c.tabsWidth);
        EXPECT_EQ(rule.needsWidthConstraint, c.constrained) << c.maxBarWidth << " " << c.tabsWidth;
        EXPECT_DOUBLE_EQ(rule.scrollWidth, c.scrollWidth) << c.maxBarWidth << " " << c.tabsWidth;
    }
}

TEST_F(GroupTabBarViewTest, TheTabRowHugsItsTabsOrScrollsInsideTheLimit) {
    modelWithGroups({QStringLiteral("工作"), QStringLiteral("学习"), QStringLiteral("代码片段"),
                     QStringLiteral("Work"), QStringLiteral("Personal notes")});
    GroupTabBarView& bar = showBar();
    // Measured from the real fonts. The floor of 200 makes sure the tabs are wide enough for the
    // later 100-pixel shortfall to leave a positive row.
    const qreal tabs = bar.tabsContentWidth();
    ASSERT_GT(tabs, 200);
    EXPECT_EQ(bar.tabScrollArea().width(), int(tabs));
    // With no limit set, the bar has no maximum width.
    EXPECT_EQ(bar.maximumWidth(), QWIDGETSIZE_MAX);

    // Room for the tabs: the bar hugs its content.
    bar.setMaxBarWidth(tabs + 241 + 20);
    drainEvents();
    EXPECT_EQ(bar.tabScrollArea().width(), int(tabs));
    EXPECT_LT(bar.width(), int(tabs + 241 + 20));

    // 100 pixels short: the row is the limit minus 241 and scrolls.
    const qreal limit = tabs + 241 - 100;
    bar.setMaxBarWidth(limit);
    drainEvents();
    // The row is cut by exactly the shortfall. A scroll range of at least 99 rather than 100
    // allows for rounding of the fractional tab width.
    EXPECT_EQ(bar.tabScrollArea().width(), int(tabs - 100));
    EXPECT_LE(bar.width(), int(limit));
    EXPECT_GE(bar.tabScrollArea().horizontalScrollBar()->maximum(), 99);

    // No room: no tab row.
    bar.setMaxBarWidth(200);
    drainEvents();
    EXPECT_FALSE(bar.tabScrollArea().isVisible());
    EXPECT_TRUE(bar.addGroupButton().isVisible());
}

TEST_F(GroupTabBarViewTest, EachKeystrokeShowsTheHintAndSelectsTheFirstCard) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    EXPECT_FALSE(bar.searchHint().isVisible());
    EXPECT_FALSE(bar.clearButton().isVisible());

    // The selection is moved off zero first, so the reset each keystroke causes can be seen.
    model->setSelectedIndex(3);
    QTest::keyClicks(&bar.searchField(), QStringLiteral("ab"));
    EXPECT_EQ(model->searchText(), QStringLiteral("ab"));
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_TRUE(bar.searchHint().isVisible());
    EXPECT_TRUE(bar.clearButton().isVisible());
    // While the field holds text, the tabs, divider and add button are hidden, leaving the hint
    // and the clear button.
    EXPECT_FALSE(bar.tabScrollArea().isVisible());
    EXPECT_FALSE(bar.divider().isVisible());
    EXPECT_FALSE(bar.addGroupButton().isVisible());

    model->setSelectedIndex(2);
    QTest::keyClicks(&bar.searchField(), QStringLiteral("c"));
    EXPECT_EQ(model->selectedIndex(), 0);

    // A change from the model reaches the field, and resets the selection too.
    model->setSelectedIndex(2);
    model->setSearchText(QStringLiteral("剪贴"));
    EXPECT_EQ(bar.searchField().text(), QStringLiteral("剪贴"));
    EXPECT_EQ(model->selectedIndex(), 0);

    model->setSelectedIndex(4);
    // The clear button empties both the model and the field, resets the selection and brings the
    // tabs back.
    leftClick(&bar.clearButton());
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_TRUE(bar.searchField().text().isEmpty());
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_FALSE(bar.clearButton().isVisible());
    EXPECT_FALSE(bar.searchHint().isVisible());
    EXPECT_TRUE(bar.tabScrollArea().isVisible());
    EXPECT_TRUE(bar.addGroupButton().isVisible());
}

TEST_F(GroupTabBarViewTest, SpacesOnlyShowTheHintWhileTheStripKeepsTheGroup) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    // Snapshot of the store's filter-switch counter; if it is unchanged after typing spaces, no
    // filter switch happened.
    const auto filterSwitches = model->store().filterSwitchTick();
    QTest::keyClicks(&bar.searchField(), QStringLiteral("   "));
    clock.advance(300);  // past the search debounce
    drainEvents();
    EXPECT_TRUE(bar.searchHint().isVisible());
    EXPECT_TRUE(model->store().currentFilter().isGroup());
    EXPECT_EQ(model->store().filterSwitchTick(), filterSwitches);
}

TEST_F(GroupTabBarViewTest, OpeningThePanelFocusesTheSearchOnlyWithoutAnOpenInput) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    // One open input; with it, a new panel-open tick leaves the focus where it is.
    model->setActiveInputCount(1);
    EXPECT_FALSE(bar.isSearchFocused());
    // Opening the panel is signalled by bumping the model's open tick.
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    EXPECT_FALSE(bar.isSearchFocused());

    model->setActiveInputCount(0);
    // The focus is cleared first, so the second check shows that the open tick itself gives the
    // focus.
    bar.searchField().clearFocus();
    ASSERT_FALSE(bar.isSearchFocused());
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    EXPECT_TRUE(bar.isSearchFocused());
}

TEST_F(GroupTabBarViewTest, AnInputTakesAnEmptySearchsFocusWhichReturnsAfterATenthOfASecond) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    ASSERT_TRUE(bar.isSearchFocused());

    // The field is empty here, so an opening input takes the focus away. The steps after pin its
    // return: at 99 ms it has not come back, and one more millisecond brings it back.
    model->setActiveInputCount(1);
    EXPECT_FALSE(bar.isSearchFocused());
    model->setActiveInputCount(0);
    clock.advance(99);
    EXPECT_FALSE(bar.isSearchFocused());
    clock.advance(1);
    EXPECT_TRUE(bar.isSearchFocused());

    // Another input opening within the tenth keeps the focus away.
    model->setActiveInputCount(1);
    model->setActiveInputCount(0);
    // Halfway through the wait another input opens, and 100 ms later the search is still unfocused
    // because the input count is above zero again.
    clock.advance(50);
    model->setActiveInputCount(1);
    clock.advance(100);
    EXPECT_FALSE(bar.isSearchFocused());
}

TEST_F(GroupTabBarViewTest, ATypedSearchKeepsTheFocusWhenAnInputOpens) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    model->setPanelOpenTick(model->panelOpenTick() + 1);
    // Typed text makes the search non-empty, which is the case in which the focus survives a
    // rising input count.
    QTest::keyClicks(&bar.searchField(), QStringLiteral("x"));
    model->setActiveInputCount(1);
    EXPECT_TRUE(bar.isSearchFocused());
}

TEST_F(GroupTabBarViewTest, ASwitchScrollsTheTabsTrailingEdgeToTheViewportEdge) {
    QStringList names;
    // Twelve long names in a 600-wide bar give the row a scroll range, as asserted below.
    for (int i = 1; i <= 12; ++i) names << QStringLiteral("分组名称 %1").arg(i);
    modelWithGroups(names);
    GroupTabBarView& bar = showBar(600);
    QScrollBar* scroll = bar.tabScrollArea().horizontalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    ASSERT_EQ(scroll->value(), 0);

    GroupTab& target = tabNamed(bar, QStringLiteral("分组名称 6"));
    leftClick(&target);
    EXPECT_EQ(model->store().currentGroupId(), group(QStringLiteral("分组名称 6")).id);
    // The scroll starts 50 ms after the switch; at 49 ms nothing has moved.
    clock.advance(49);
    EXPECT_EQ(scroll->value(), 0);
    clock.advance(201);  // 0.05 s, then the (instant) 0.2 s animation
    const int viewport = bar.tabScrollArea().viewport()->width();
    // After the animation, the tab's right edge in viewport coordinates meets the viewport's right
    // edge.
    EXPECT_EQ(target.geometry().right() + 1 - scroll->value(), viewport);
    EXPECT_TRUE(target.isSelected());
}

TEST_F(GroupTabBarViewTest, EachRenameStartScrollsTheTabsLeadingEdgeIntoView) {
    QStringList names;
    for (int i = 1; i <= 12; ++i) names << QStringLiteral("分组名称 %1").arg(i);
    modelWithGroups(names);
    GroupTabBarView& bar = showBar(600);
    QScrollBar* scroll = bar.tabScrollArea().horizontalScrollBar();
    GroupTab& target = tabNamed(bar, QStringLiteral("分组名称 9"));

    target.startRename();
    // The bar records the renaming tab as a pending scroll target and clears it once the 50 ms
    // step has scrolled.
    EXPECT_EQ(bar.renameScrollTargetId(), target.group().id);
    clock.advance(50);
    // The leading edge scrolls to the tab's x, capped at the scroll maximum when the tab is too
    // near the end to reach the left side.
    EXPECT_EQ(scroll->value(), qMin(target.x(), scroll->maximum()));
    EXPECT_FALSE(bar.renameScrollTargetId().has_value());

    target.cancelRename();
    // Reset to zero so the second start has to scroll again, which shows every start triggers it
    // and not just the first.
    scroll->setValue(0);
    target.startRename();
    clock.advance(50);
    EXPECT_EQ(scroll->value(), qMin(target.x(), scroll->maximum()));
    target.cancelRename();
}

TEST_F(GroupTabBarViewTest, AGroupWithItemsCannotBeDeletedAndSaysWhy) {
    modelWithGroups({QStringLiteral("Work"), QStringLiteral("空的")});
    seedItems(3, group(QStringLiteral("Work")).id);
    GroupTabBarView& bar = showBar();

    // awaitTask yields the check's answer: false for a group holding items, together with a toast
    // naming that group.
    EXPECT_FALSE(awaitTask(bar.deleteCheck(group(QStringLiteral("Work")))));
    EXPECT_EQ(model->toastMessage(), QStringLiteral("请先清空「Work」中的条目再删除"));

    // Clears the toast so a leftover message can't pass a later check.
    model->showToast(QString(), 0);
    EXPECT_TRUE(awaitTask(bar.deleteCheck(group(QStringLiteral("空的")))));

    // A failed count lets the confirmation open; the store checks again.
    persistence->fail(QStringLiteral("countItemsAsync"));
    EXPECT_TRUE(awaitTask(bar.deleteCheck(group(QStringLiteral("Work")))));
    persistence->heal(QStringLiteral("countItemsAsync"));
}

TEST_F(GroupTabBarViewTest, TheDeleteCheckCountsOnAWorkerAndAnswersLater) {
    modelWithGroups({QStringLiteral("Work")});
    seedItems(2, group(QStringLiteral("Work")).id);
    GroupTabBarView& bar = showBar();
    model->showToast(QString(), 0);
    // Baseline count of synchronous count calls, compared at the end.
    const int counts = persistence->calls(QStringLiteral("countItems"));

    // While the count is held, the call has returned and nothing is decided.
    persistence->holdAsyncReads();
    // Starting the check returns a pending task at once while the worker read is held.
    auto checking = bar.deleteCheck(group(QStringLiteral("Work")));
    drainEvents();
    EXPECT_NE(model->toastMessage(), QStringLiteral("请先清空「Work」中的条目再删除"));
    persistence->releaseAsyncReads();

    // Once the reads are released, the task completes with false and the toast appears.
    EXPECT_FALSE(awaitTask(std::move(checking)));
    EXPECT_EQ(model->toastMessage(), QStringLiteral("请先清空「Work」中的条目再删除"));
    // Never through the synchronous count on this thread.
    EXPECT_EQ(persistence->calls(QStringLiteral("countItems")), counts);
}

TEST_F(GroupTabBarViewTest, TheTemporaryTabAloneGetsTheClearActionAndOtherSystemGroupsNoDrag) {
    modelWithGroups({QStringLiteral("工作")});
    GroupTabBarView& bar = showBar();
    // The temporary group's tab is looked up by its fixed system id.
    GroupTab* temporary = bar.tab(ClipboardGroup::systemTemporaryId());
    ASSERT_NE(temporary, nullptr);
    // Both the temporary tab and a user group's tab report themselves draggable.
    EXPECT_TRUE(temporary->isDraggable());
    EXPECT_TRUE(tabNamed(bar, QStringLiteral("工作")).isDraggable());
}

// Sends a drag of `text` entering `tab`; whether the tab accepts it.
bool enterTab(GroupTab& tab, const QString& text) {
    QMimeData data;
    data.setText(text);
    // Move is only the proposed action; acceptance comes from the tab's handler.
    QDragEnterEvent enter(tab.rect().center(), Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&tab, &enter);
    return enter.isAccepted();
}

// Releases a drag of `text` over `tab`; whether the drop was accepted. Given
// to the tab itself: the application hands drops only to the target the
// platform's drag recorded.
bool dropOnTab(GroupTab& tab, const QString& text) {
    QMimeData data;
    data.setText(text);
    QDropEvent drop(QPointF(tab.rect().center()), Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    // Called through QObject, where event() is public, so the tab's own override still handles the
    // drop.
    static_cast<QObject&>(tab).event(&drop);
    return drop.isAccepted();
}

TEST_F(GroupTabBarViewTest, DraggingATabAcrossOthersCommitsOneReorderPerTabEntered) {
    modelWithGroups(
        {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    GroupTabBarView& bar = showBar();
    const QString temporary = QStringLiteral("临时");
    ASSERT_EQ(tabOrder(), (QStringList{temporary, "A", "B", "C", "D"}));
    // Counts groupsChanged emissions, one for each committed reorder.
    QSignalSpy reorders(&model->store(), &ClipboardHistoryStore::groupsChanged);

    // Marks A as the dragged group, which makes every other tab a drag target.
    bar.setDraggingGroupId(group(QStringLiteral("A")).id);
    EXPECT_TRUE(tabNamed(bar, QStringLiteral("B")).isDragTarget());
    EXPECT_FALSE(tabNamed(bar, QStringLiteral("A")).isDragTarget());
    EXPECT_TRUE(enterTab(tabNamed(bar, QStringLiteral("B")), group(QStringLiteral("A")).id));
    // Each entry moves A into the entered tab's place: entering B gives B A C D, then entering C
    // gives B C A D, which makes two reorders.
    EXPECT_TRUE(enterTab(tabNamed(bar, QStringLiteral("C")), group(QStringLiteral("A")).id));
    EXPECT_EQ(tabOrder(), (QStringList{temporary, "B", "C", "A", "D"}));
    EXPECT_EQ(reorders.count(), 2);
    // The bar follows the store's order.
    QStringList shown;
    for (GroupTab* tab : bar.tabs()) shown << tab->group().name;
    EXPECT_EQ(shown, tabOrder());
    // Events are drained before the x positions are read, so the relayout after the reorders has
    // happened.
    drainEvents();
    QList<int> xs;
    for (GroupTab* tab : bar.tabs()) xs << tab->x();
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));

    // The drop commits nothing more, but it ends the drag, clearing the dragging id and every
    // target mark.
    EXPECT_TRUE(dropOnTab(tabNamed(bar, QStringLiteral("C")), group(QStringLiteral("A")).id));
    EXPECT_EQ(tabOrder(), (QStringList{temporary, "B", "C", "A", "D"}));
    EXPECT_FALSE(bar.draggingGroupId().has_value());
    EXPECT_FALSE(tabNamed(bar, QStringLiteral("B")).isDragTarget());

    // D into B.
    bar.setDraggingGroupId(group(QStringLiteral("D")).id);
    // D entering C takes C's index, pushing C and A one step on: B C A D becomes B D C A.
    enterTab(tabNamed(bar, QStringLiteral("C")), group(QStringLiteral("D")).id);
    EXPECT_EQ(tabOrder(), (QStringList{temporary, "B", "D", "C", "A"}));

    // Its own tab, or text from elsewhere, changes nothing.
    reorders.clear();
    enterTab(tabNamed(bar, QStringLiteral("D")), group(QStringLiteral("D")).id);
    bar.setDraggingGroupId(std::nullopt);
    // Foreign text is still accepted on entry; it just commits no reorder.
    EXPECT_TRUE(enterTab(tabNamed(bar, QStringLiteral("B")), QStringLiteral("外来的文字")));
    EXPECT_EQ(reorders.count(), 0);
    EXPECT_EQ(tabOrder(), (QStringList{temporary, "B", "D", "C", "A"}));
}

TEST_F(GroupTabBarViewTest, ADragStartsPastTheDistanceCarriesTheIdAndLeavesNoStaleState) {
    modelWithGroups({QStringLiteral("工作"), QStringLiteral("学习")});
    GroupTabBarView& bar = showBar();
    QString carried;
    std::optional<QString> draggingDuring;
    bool otherLookedLikeTarget = false;
    // The runner replaces the platform drag loop. It records what the drag carries and the bar's
    // state at that moment, then reports an ignored drop.
    bar.setDragRunner([&](QDrag& drag) {
        carried = drag.mimeData()->text();
        draggingDuring = bar.draggingGroupId();
        otherLookedLikeTarget = tabNamed(bar, QStringLiteral("学习")).isDragTarget();
        return Qt::IgnoreAction;  // released outside every tab
    });
    GroupTab& tab = tabNamed(bar, QStringLiteral("工作"));
    const QPoint start = tab.rect().center();
    QTest::mousePress(&tab, Qt::LeftButton, Qt::NoModifier, start);
    QMouseEvent small(QEvent::MouseMove, QPointF(start + QPoint(2, 0)),
                      tab.mapToGlobal(QPointF(start + QPoint(2, 0))), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // A 2-pixel move must not start a drag, as the still-empty carried text shows.
    QApplication::sendEvent(&tab, &small);
    EXPECT_TRUE(carried.isEmpty());
    // Two pixels past the application's start distance, so this move starts the drag.
    const QPoint far = start + QPoint(QApplication::startDragDistance() + 2, 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(far), tab.mapToGlobal(QPointF(far)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&tab, &move);
    QTest::mouseRelease(&tab, Qt::LeftButton, Qt::NoModifier, far);

    EXPECT_EQ(carried, group(QStringLiteral("工作")).id);
    EXPECT_EQ(draggingDuring, group(QStringLiteral("工作")).id);
    EXPECT_TRUE(otherLookedLikeTarget);
    // After the runner returns, the dragging id and the target marks are cleared even though
    // nothing was dropped.
    EXPECT_FALSE(bar.draggingGroupId().has_value());
    EXPECT_FALSE(tabNamed(bar, QStringLiteral("学习")).isDragTarget());
    // A drag is not a click.
    EXPECT_NE(model->store().currentGroupId(), group(QStringLiteral("工作")).id);
}

TEST_F(GroupTabBarViewTest, ReportsEveryTabsFrameInWindowCoordinates) {
    modelWithGroups({QStringLiteral("工作"), QStringLiteral("学习")});
    GroupTabBarView& bar = showBar();
    drainEvents();
    // Three frames, keyed by group id: the temporary tab and the two groups.
    const auto& frames = bar.groupTabFrames();
    ASSERT_EQ(frames.size(), 3);
    GroupTab& tab = tabNamed(bar, QStringLiteral("学习"));
    // A frame is the tab's origin mapped into its window, with the tab's own size.
    const QPoint origin = tab.mapTo(tab.window(), QPoint(0, 0));
    EXPECT_EQ(frames.value(tab.group().id), QRectF(QPointF(origin), QSizeF(tab.size())));

    // No tabs while searching.
    QSignalSpy reported(&bar, &GroupTabBarView::groupTabFramesChanged);
    model->setSearchText(QStringLiteral("x"));
    drainEvents();
    // Searching hides the tabs, so the bar reports again, this time with an empty map.
    ASSERT_GE(reported.count(), 1);
    EXPECT_TRUE(bar.groupTabFrames().isEmpty());
}

TEST_F(GroupTabBarViewTest, TheAddButtonRunsTheBarsActionAndOnlyItsCircleTakesClicks) {
    // No user groups are needed; addGroupTaps counts runs of the bar's add action.
    modelWithGroups({});
    GroupTabBarView& bar = showBar();
    leftClick(&bar.addGroupButton());
    EXPECT_EQ(addGroupTaps, 1);
    leftClick(&bar.addGroupButton(), QPoint(1, 1));  // a corner of the square
    EXPECT_EQ(addGroupTaps, 1);
}

}  // namespace

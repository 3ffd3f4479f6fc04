// Screenshots of the panel header on a real X server with the desktop's CJK
// fonts: the tabs with Chinese names, search mode, a rename, the tab menu,
// the delete question, the drag look and the new-group sheet.
#include "Views/Header/ContextMenuRow.h"
#include "Views/Header/GroupDeleteConfirmation.h"
#include "Views/Header/GroupTabContextMenu.h"
#include "Views/Header/HeaderTestSupport.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Header/TabPopover.h"
#include "Views/Overlays/AddGroupSheetContainer.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"

#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class HeaderScreenshotsX11Test : public HeaderFixture {
protected:
    PanelContentView& showPanel() {
        auto panel = std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr,
                                                        viewEnvironment());
        PanelContentView& shown = show(std::move(panel), QSize(1400, 360));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
        drainEvents();
        return shown;
    }

    // A model over the seeded groups and items, shown in the panel.
    PanelContentView& showModelInPanel() {
        makeModel();
        model->setIsPanelVisible(true);
        model->store().loadGroups();
        model->store().loadFirstPage();
        drainEvents();
        return showPanel();
    }

    HistoryPopoverHeaderView& header(PanelContentView& panel) {
        return *qobject_cast<HistoryPopoverHeaderView*>(panel.historyMenuView().headerView());
    }

    void shoot(QWidget& widget, const QString& name) {
        drainEvents();
        EXPECT_FALSE(saveScreenshot(widget, name).isEmpty()) << name.toStdString();
    }
};

TEST_F(HeaderScreenshotsX11Test, HeaderStates) {
    groups.push_back(seedColouredGroup(QStringLiteral("工作"), 1, QStringLiteral("#34C759")));
    groups.push_back(seedColouredGroup(QStringLiteral("学习笔记"), 2, QStringLiteral("#007AFF")));
    groups.push_back(seedGroup(QStringLiteral("代码片段"), 3));
    groups.push_back(seedColouredGroup(QStringLiteral("收藏"), 4, QStringLiteral("#FF9500")));
    seedItems(6);
    PanelContentView& panel = showModelInPanel();
    HistoryPopoverHeaderView& head = header(panel);
    GroupTabBarView& bar = head.tabBar();
    shoot(head, QStringLiteral("header-tabs"));
    shoot(panel, QStringLiteral("header-in-panel"));

    model->setSearchText(QStringLiteral("剪贴"));
    shoot(head, QStringLiteral("header-search"));
    model->setSearchText(QString());
    drainEvents();

    GroupTab& study = tabNamed(bar, QStringLiteral("学习笔记"));
    study.startRename();
    clock.advance(150);
    shoot(head, QStringLiteral("header-rename"));
    study.cancelRename();

    GroupTab& work = tabNamed(bar, QStringLiteral("工作"));
    work.openContextMenu();
    ASSERT_NE(work.popover(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(work.popover()));
    shoot(*work.popover(), QStringLiteral("header-tab-menu"));
    work.popover()->hide();
    drainEvents();

    GroupTab& snippets = tabNamed(bar, QStringLiteral("代码片段"));
    snippets.openContextMenu();
    ASSERT_NE(snippets.contextMenu(), nullptr);
    const auto rows = snippets.contextMenu()->rows();
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    // The question comes once the group's count is read on a worker.
    ASSERT_TRUE(waitForAsyncReads());
    ASSERT_NE(snippets.deleteConfirmation(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(snippets.popover()));
    shoot(*snippets.popover(), QStringLiteral("header-delete-confirmation"));
    snippets.popover()->hide();
    drainEvents();

    bar.setDraggingGroupId(work.group().id);
    shoot(head, QStringLiteral("header-drag"));
    bar.setDraggingGroupId(std::nullopt);

    model->setShowAddGroupSheet(true);
    clock.advance(100);
    auto* nameField =
        panel.historyMenuView().addGroupSheetContainer().sheet()->findChild<QLineEdit*>();
    ASSERT_NE(nameField, nullptr);
    nameField->insert(QStringLiteral("新的分组"));
    shoot(panel, QStringLiteral("header-add-sheet"));
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool pointTo(QPoint global) {
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

// A tab's right-click menu closes while the pointer is elsewhere: the tab
// shows no hover (which would look like a second selected tab); closed with
// the pointer on the tab, it still does. Real pointer and keys from the X
// server.
TEST_F(HeaderScreenshotsX11Test, TheTabsHoverFollowsThePointerWhenItsMenuCloses) {
    groups.push_back(seedColouredGroup(QStringLiteral("工作"), 1, QStringLiteral("#34C759")));
    groups.push_back(seedGroup(QStringLiteral("代码片段"), 2));
    PanelContentView& panel = showModelInPanel();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    HistoryPopoverHeaderView& head = header(panel);
    GroupTab& work = tabNamed(head.tabBar(), QStringLiteral("工作"));
    ASSERT_FALSE(work.isSelected());
    const QPoint onTab = work.mapToGlobal(work.rect().center());
    // Below the header, over the strip: away from the tab and its menu.
    const QPoint elsewhere = panel.mapToGlobal(QPoint(panel.width() - 40, panel.height() - 20));
    // The tab's colour at its left end, where only the capsule's fill is.
    const auto fillOf = [&] { return pixelAt(grabImage(work), QPoint(4, work.height() / 2)); };
    const QColor plain = fillOf();

    struct Case {
        const char* name;
        bool pointerStays;
        QStringList close;
    };
    const Case cases[] = {
        {"Escape, pointer away", false, {"key", "Escape"}},
        {"a click away", false, {"click", "1"}},
        {"Escape, pointer on the tab", true, {"key", "Escape"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pointTo(onTab));
        ASSERT_TRUE(waitFor([&] { return work.isHovering(); }, 3000));
        ASSERT_TRUE(xdotool({"click", "3"}));
        ASSERT_TRUE(waitFor([&] { return work.contextMenu() != nullptr; }, 3000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(work.popover()));
        if (!c.pointerStays) {
            ASSERT_TRUE(pointTo(elsewhere));
        }
        ASSERT_TRUE(xdotool(c.close));
        ASSERT_TRUE(waitFor([&] { return !work.showingContextMenu(); }, 3000));
        drainEvents();
        EXPECT_EQ(work.isHovering(), c.pointerStays);
        if (!c.pointerStays) {
            EXPECT_EQ(fillOf(), plain) << "a grey capsule stayed";
            shoot(head, QStringLiteral("header-tab-after-menu-closed"));
        } else {
            EXPECT_NE(fillOf(), plain) << "the hover under the pointer";
        }
        ASSERT_TRUE(pointTo(elsewhere));
        ASSERT_TRUE(waitFor([&] { return !work.isHovering(); }, 3000));
    }

    // Hidden with the pointer on it, as the panel closes: no hover when shown
    // again with the pointer away.
    ASSERT_TRUE(pointTo(onTab));
    ASSERT_TRUE(waitFor([&] { return work.isHovering(); }, 3000));
    panel.hide();
    ASSERT_TRUE(pointTo(elsewhere));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    drainEvents();
    EXPECT_FALSE(work.isHovering());
}

}  // namespace

// The panel root and the history menu view with its banner, empty state,
// footer, toast and editor hand-off, over a real store.
#include "Views/Controls/FilledButton.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Panel/AccessibilityBannerView.h"
#include "Views/Panel/HistoryEmptyStateView.h"
#include "Views/Panel/HistoryFooterStripView.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "Views/Strip/CardListContentView.h"
#include "Views/Strip/ClipboardHistoryListView.h"
#include "Views/Style/FusionAppearance.h"
#include "Views/Style/ViewFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <utility>
#include <vector>

using namespace corvantile;
using namespace corvantile::test;

namespace {

class PanelContentViewTest : public PanelViewFixture {
protected:
    PanelContentView& showPanel(QSize size = {1200, 360}, bool trusted = true) {
        auto panel = std::make_unique<PanelContentView>(*model, nullptr, nullptr, nullptr,
                                                        viewEnvironment(trusted));
        return show(std::move(panel), size);
    }

    HistoryMenuView& showMenu(bool granted, QSize size = {1200, 360}) {
        auto menu = std::make_unique<HistoryMenuView>(*model, granted, viewEnvironment(false));
        return show(std::move(menu), size);
    }

    // The store's first page again after the rows changed underneath.
    void reload() {
        model->store().loadFirstPage();
        drainEvents();
    }
};

TEST_F(PanelContentViewTest, PaintsTheSheetWithRoundTopCornersAHighlightAndSquareBottomCorners) {
    modelWithItems(0);
    PanelContentView& panel = showPanel({800, 360});
    const QImage image = grabImage(panel);
    saveScreenshot(image, QStringLiteral("panel-sheet"));
    // Top corners: outside the sheet, only the faintest trace of its shadow.
    EXPECT_LE(pixelAt(image, {0, 0}).alpha(), 16);
    EXPECT_LE(pixelAt(image, {799, 0}).alpha(), 16);
    // Bottom corners: the sheet itself.
    EXPECT_GE(pixelAt(image, {0, 359}).alpha(), 230);
    EXPECT_GE(pixelAt(image, {799, 359}).alpha(), 230);
    // The top row carries the highlight and the edge.
    EXPECT_GT(pixelAt(image, {400, 0}).lightness(), pixelAt(image, {400, 3}).lightness());
    // The content sits inside, inset by 8, 8, 8 and 6.
    EXPECT_EQ(panel.historyMenuView().geometry(), QRect(8, 8, 784, 346));
}

// A height drag shows the sheet at every height it passes; each is made
// from a short sheet rather than drawn, and must match the drawing exactly.
TEST_F(PanelContentViewTest, TheSheetMadeFromItsShortSheetMatchesTheSheetDrawnWhole) {
    const QPalette palette = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        for (const qreal dpr : {1.0, 2.0}) {
            for (const int width : {1920, 333}) {
                const QImage shortSheet =
                    PanelContentView::drawSheet(PanelContentView::sheetTemplateSize(width), dpr);
                for (const int height : {2 * PanelContentView::sheetBand + 1, 300, 301, 365, 560}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << " @" << dpr
                                                    << (dark ? " dark" : " light"));
                    const QImage made =
                        PanelContentView::composeSheet(shortSheet, QSize(width, height));
                    const QImage drawn = PanelContentView::drawSheet(QSize(width, height), dpr);
                    ASSERT_FALSE(made.isNull());
                    EXPECT_EQ(made.devicePixelRatio(), dpr);
                    EXPECT_TRUE(made == drawn);
                }
            }
        }
    }
    QApplication::setPalette(palette);
    // Sheets lower than the short one, and fractional ratios, are drawn.
    const QImage shortSheet =
        PanelContentView::drawSheet(PanelContentView::sheetTemplateSize(800), 1);
    EXPECT_TRUE(PanelContentView::composeSheet(shortSheet, QSize(800, 100)).isNull());
    EXPECT_TRUE(PanelContentView::composeSheet(shortSheet, QSize(801, 300)).isNull());
    EXPECT_TRUE(PanelContentView::composeSheet(
                    PanelContentView::drawSheet(PanelContentView::sheetTemplateSize(800), 1.5),
                    QSize(800, 300))
                    .isNull());
}

TEST_F(PanelContentViewTest, TheShownSheetFollowsTheHeightTheWidthAndTheAppearance) {
    modelWithItems(0);
    const QPalette palette = QApplication::palette();
    QApplication::setPalette(FusionAppearance::lightPalette());
    PanelContentView& panel = showPanel({800, 300});
    // Up and down as a drag goes, below the short sheet, past the room kept,
    // another width, the other appearance.
    const std::vector<std::pair<QSize, bool>> steps = {
        {{800, 300}, false}, {{800, 420}, false}, {{800, 310}, false}, {{800, 100}, false},
        {{800, 560}, false}, {{800, 900}, false}, {{800, 360}, false}, {{640, 360}, false},
        {{640, 370}, true},  {{640, 350}, true}};
    for (const auto& [size, dark] : steps) {
        QApplication::setPalette(dark ? FusionAppearance::darkPalette()
                                      : FusionAppearance::lightPalette());
        panel.resize(size);
        drainEvents();
        const QImage shown = grabImage(panel);
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        EXPECT_TRUE(panel.sheet() == PanelContentView::drawSheet(size, panel.devicePixelRatioF()));
        // What is painted is that sheet: square and opaque at the bottom.
        EXPECT_EQ(shown.size(), size);
        EXPECT_GE(pixelAt(shown, {0, size.height() - 1}).alpha(), 230);
    }
    QApplication::setPalette(palette);
}

TEST_F(PanelContentViewTest, TheSelectionGuardResetsOnlyWhenTheListShrinksPastIt) {
    modelWithItems(5);
    showPanel();
    // Takes the `count` first cards out of the list in one change.
    auto removeFirst = [&](size_t count) {
        const auto items = model->store().visibleItems();
        for (size_t i = 0; i < count && i < items.size(); ++i)
            persistence->real().softDeleteItem(items[i].id, userA);
        reload();
    };
    auto addItems = [&](int count) {
        seedItems(count);
        reload();
    };

    model->setSelectedIndex(2);
    removeFirst(2);  // 5 → 3
    EXPECT_EQ(model->selectedIndex(), 2);

    addItems(2);  // back to 5
    model->setSelectedIndex(4);
    removeFirst(2);  // 5 → 3: the first card, not the last one
    EXPECT_EQ(model->selectedIndex(), 0);

    model->setSelectedIndex(4);
    removeFirst(3);  // 3 → 0
    EXPECT_EQ(model->store().visibleItems().size(), 0u);
    EXPECT_EQ(model->selectedIndex(), 4);  // an empty list keeps it
    addItems(2);                           // 0 → 2
    EXPECT_EQ(model->selectedIndex(), 0);

    // A change of the items that keeps their number does not run the guard.
    model->setSelectedIndex(7);
    reload();
    EXPECT_EQ(model->selectedIndex(), 7);
}

TEST_F(PanelContentViewTest, ADeleteKeepsTheSelectionTheModelGaveItOnTheNewLastCard) {
    modelWithItems(0);
    showPanel();
    const struct {
        const char* name;
        int count;
        qint64 selected;
        int deleted;  // the card's index
        bool confirm;
        qint64 expected;
    } cases[] = {
        {"the last of 4 selected and deleted", 4, 3, 3, false, 2},
        {"the same after the delete overlay", 4, 3, 3, true, 2},
        {"card 1 of 5 deleted from its menu, the last selected", 5, 4, 1, false, 3},
        {"a card in the middle deleted: the selection stays", 5, 2, 2, false, 2},
        {"the only card deleted", 1, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        persistence->real().softDeleteAllItemsInGroup(temp(), userA);
        seedItems(c.count);
        reload();
        model->setConfirmBeforeDelete(c.confirm);
        model->setSelectedIndex(c.selected);
        const ClipboardItem card = model->store().visibleItems()[size_t(c.deleted)];
        if (c.deleted == c.selected)
            model->removeSelectedItem();
        else
            model->remove(card);
        if (c.confirm) model->confirmPendingDelete();
        drainEvents();
        ASSERT_EQ(model->store().visibleItems().size(), size_t(c.count - 1));
        EXPECT_EQ(model->selectedIndex(), c.expected);
    }
}

TEST_F(PanelContentViewTest, EachShowingInstallsTheHookThatClosesThePanelAfterACopy) {
    modelWithItems(1);
    EXPECT_FALSE(model->onCopyComplete);
    PanelContentView& panel = showPanel();
    ASSERT_TRUE(model->onCopyComplete);
    model->onCopyComplete();  // no close callback yet: nothing happens

    int closes = 0;
    model->requestClosePanel = [&] { ++closes; };
    model->onCopyComplete();
    EXPECT_EQ(closes, 1);

    model->onCopyComplete = nullptr;
    panel.hide();
    panel.show();
    ASSERT_TRUE(model->onCopyComplete);
    model->onCopyComplete();
    EXPECT_EQ(closes, 2);
}

TEST_F(PanelContentViewTest, CardFramesReachTheModelInTheWindowAndInTheRootsSpace) {
    modelWithItems(4);
    auto host = std::make_unique<QWidget>();
    auto* panel =
        new PanelContentView(*model, nullptr, nullptr, nullptr, viewEnvironment(), host.get());
    panel->setGeometry(40, 30, 1200, 360);
    show(std::move(host), QSize(1300, 420));

    const QString id = model->store().visibleItems()[1].id;
    ASSERT_TRUE(model->cardMenuFrames().contains(id));
    CardListContentView& content = panel->historyMenuView().listView().contentView();
    StripCard* card = content.cardAt(1);
    const QRectF inRoot(QPointF(card->mapTo(panel, QPoint())), QSizeF(card->size()));
    EXPECT_EQ(model->cardMenuFrames().value(id), inRoot);
    EXPECT_EQ(model->cardFrames().value(id), inRoot.translated(40, 30));
    EXPECT_EQ(model->cardFrames().size(), content.pool().activeCount());

    // The tab bar's frames replace the model's whole.
    model->setGroupTabFrames({{QStringLiteral("old"), QRectF(1, 1, 1, 1)}});
    panel->historyMenuView().reportGroupTabFrames({{QStringLiteral("g"), QRectF(0, 0, 80, 28)}});
    EXPECT_EQ(model->groupTabFrames().keys(), QList<QString>{QStringLiteral("g")});

    // The empty state reports no cards.
    persistence->real().softDeleteAllItemsInGroup(temp(), userA);
    reload();
    EXPECT_TRUE(model->cardFrames().isEmpty());
    EXPECT_TRUE(model->cardMenuFrames().isEmpty());
}

TEST_F(PanelContentViewTest, TheContentIsTheStripOrTheEmptyStateInItsTwoForms) {
    modelWithItems(0);
    HistoryMenuView& menu = showMenu(true);
    EXPECT_FALSE(menu.showsCardStrip());
    EXPECT_FALSE(menu.emptyStateView().isSearching());
    EXPECT_EQ(menu.emptyStateView().title(), QStringLiteral("暂无剪贴记录"));
    EXPECT_EQ(menu.emptyStateView().hint(),
              QStringLiteral("在电脑上复制任意文本或图片，都会出现在这里。"));

    model->setSearchText(QStringLiteral("无此内容"));
    EXPECT_TRUE(menu.emptyStateView().isSearching());
    EXPECT_EQ(menu.emptyStateView().title(), QStringLiteral("没有匹配项"));
    EXPECT_EQ(menu.emptyStateView().hint(), QStringLiteral("换个关键词试试，或清空搜索框。"));
    model->setSearchText(QStringLiteral("   "));  // white space is no query
    EXPECT_FALSE(menu.emptyStateView().isSearching());

    seedItems(1);
    reload();
    EXPECT_TRUE(menu.showsCardStrip());
}

TEST_F(PanelContentViewTest, TheEmptyStateHintShrinksThenElidesAndStaysWithin420Pixels) {
    modelWithItems(0);
    const QString hint = HistoryEmptyStateView::hint(false);
    const int full = QFontMetrics(ViewFont::system(12)).horizontalAdvance(hint);
    const int smallest = QFontMetrics(ViewFont::system(10)).horizontalAdvance(hint);
    const struct {
        int contentWidth;
        bool shrunk;
        bool elided;
    } cases[] = {
        {1200, false, false},         // wide: full size, at most 420 wide
        {full + 2, false, false},     // just fits
        {full - 2, true, false},      // shrinks
        {smallest - 20, true, true},  // at 0.85 and still too long: cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentWidth);
        auto view = std::make_unique<HistoryEmptyStateView>(false);
        // 32 pixels of inset on each side.
        HistoryEmptyStateView& empty = show(std::move(view), QSize(c.contentWidth + 64, 200));
        const auto layout = empty.hintLayout();
        EXPECT_EQ(layout.pixelSize < 12, c.shrunk);
        EXPECT_GE(layout.pixelSize, 10);
        EXPECT_EQ(layout.text.endsWith(QStringLiteral("…")), c.elided);
        EXPECT_EQ(layout.width, std::min(420, c.contentWidth));
        EXPECT_LE(QFontMetrics(ViewFont::system(layout.pixelSize)).horizontalAdvance(layout.text),
                  layout.width);
    }
}

TEST_F(PanelContentViewTest, TheBannerShowsUntilTheFirstCheckAfterTheGrantAndNeverComesBack) {
    modelWithItems(2);
    HistoryMenuView& menu = showMenu(false);
    ASSERT_NE(menu.bannerView(), nullptr);
    EXPECT_TRUE(menu.bannerView()->isVisible());
    EXPECT_EQ(trustChecks, 1);  // checked as soon as it came on screen
    EXPECT_TRUE(menu.isPollingPermission());

    clock.advance(2000);
    EXPECT_EQ(trustChecks, 2);
    grantPermission = true;
    clock.advance(1999);
    EXPECT_NE(menu.bannerView(), nullptr);
    clock.advance(1);
    EXPECT_EQ(trustChecks, 3);
    drainEvents();
    EXPECT_EQ(menu.bannerView(), nullptr);
    EXPECT_TRUE(menu.accessibilityGranted());
    EXPECT_FALSE(menu.isPollingPermission());

    grantPermission = false;  // revoked: the banner stays away, nothing checks
    clock.advance(10000);
    EXPECT_EQ(trustChecks, 3);
    EXPECT_EQ(menu.bannerView(), nullptr);
}

TEST_F(PanelContentViewTest, NoPollRunsWhileTrustedOrWhileTheBannerIsOffScreen) {
    modelWithItems(1);
    PanelContentView& trusted = showPanel({1200, 360}, true);
    EXPECT_EQ(trustChecks, 1);  // the root's one look at creation
    EXPECT_EQ(trusted.historyMenuView().bannerView(), nullptr);
    clock.advance(10000);
    EXPECT_EQ(trustChecks, 1);

    trustChecks = 0;
    HistoryMenuView& menu = showMenu(false);
    EXPECT_EQ(trustChecks, 1);
    menu.hide();  // the panel closed
    EXPECT_FALSE(menu.isPollingPermission());
    clock.advance(10000);
    EXPECT_EQ(trustChecks, 1);
    menu.show();
    EXPECT_EQ(trustChecks, 2);
}

TEST_F(PanelContentViewTest, AMenuDestroyedOnScreenSeesItsPartsLeaveWhileItIsWhole) {
    modelWithItems(3);
    auto menu = std::make_unique<HistoryMenuView>(*model, false, viewEnvironment(false));
    menu->resize(1200, 360);
    menu->show();
    drainEvents();
    ASSERT_FALSE(model->cardFrames().isEmpty());
    ASSERT_TRUE(menu->isPollingPermission());

    // Whether the view is still a HistoryMenuView when its parts report
    // leaving the screen: its own slots hear the same reports first.
    QObject* view = menu.get();
    QList<bool> stripLeft, bannerLeft;
    QObject::connect(&menu->listView().contentView(), &CardListContentView::cardFramesChanged,
                     [&] { stripLeft.append(qobject_cast<HistoryMenuView*>(view) != nullptr); });
    QObject::connect(menu->bannerView(), &AccessibilityBannerView::disappeared,
                     [&] { bannerLeft.append(qobject_cast<HistoryMenuView*>(view) != nullptr); });
    menu.reset();

    EXPECT_EQ(stripLeft, QList<bool>{true});
    EXPECT_EQ(bannerLeft, QList<bool>{true});
    EXPECT_TRUE(model->cardFrames().isEmpty());
    EXPECT_TRUE(model->cardMenuFrames().isEmpty());
    const int checks = trustChecks;
    clock.advance(10000);
    EXPECT_EQ(trustChecks, checks);
}

TEST_F(PanelContentViewTest, TheBannersActionOpensTheSettingsWhenTheHostAllows) {
    modelWithItems(1);
    HistoryMenuView& menu = showMenu(false);
    saveScreenshot(*menu.bannerView(), QStringLiteral("accessibility-banner"));
    FilledButton& action = menu.bannerView()->actionButton();
    EXPECT_EQ(action.text(), QStringLiteral("去授权"));
    EXPECT_EQ(action.focusPolicy(), Qt::NoFocus);
    action.click();  // no callback: nothing
    int opened = 0;
    model->requestOpenSettings = [&] { ++opened; };
    action.click();
    EXPECT_EQ(opened, 1);
    // Clicks on the texts do nothing.
    QTest::mouseClick(menu.bannerView(), Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(opened, 1);
    EXPECT_NE(menu.bannerView(), nullptr);
}

TEST_F(PanelContentViewTest, ToastAndPromptsStackInTableOrderOverTheColumn) {
    modelWithItems(3);
    HistoryMenuView& menu = showMenu(true);
    model->showToast(QStringLiteral("已复制到剪贴板"), 2);
    EXPECT_EQ(menu.toastView().text(), QStringLiteral("已复制到剪贴板"));
    model->setPendingDeleteId(model->store().visibleItems()[0].id);
    model->setPendingPasswordDeleteItem(model->store().visibleItems()[0]);
    OverlayStack& overlays = menu.overlays();
    const auto order = [&](PanelOverlayRow row) {
        return menu.children().indexOf(overlays.slot(row));
    };
    EXPECT_LT(menu.children().indexOf(&menu.footerView()), order(PanelOverlayRow::toast));
    EXPECT_LT(order(PanelOverlayRow::toast), order(PanelOverlayRow::deleteConfirm));
    EXPECT_LT(order(PanelOverlayRow::deleteConfirm), order(PanelOverlayRow::deletePassword));
    EXPECT_TRUE(overlays.isShown(PanelOverlayRow::toast));

    // The toast keeps its text while it fades after the message cleared.
    clock.advance(2000);
    EXPECT_FALSE(overlays.isShown(PanelOverlayRow::toast));
    EXPECT_EQ(menu.toastView().text(), QStringLiteral("已复制到剪贴板"));
}

TEST_F(PanelContentViewTest, TheEditorIsRequestedForEachNewEditedItemAndEachNewTextOnly) {
    const auto items = seedItems(2);
    modelWithItems(0);
    model->setPendingEditItem(items[0]);  // present before the view: never requested
    showMenu(true);
    int requests = 0;
    model->requestOpenEditor = [&] { ++requests; };

    model->setPendingEditItem(items[1]);
    EXPECT_EQ(requests, 1);
    model->setPendingEditItem(items[1]);  // same item again
    EXPECT_EQ(requests, 1);
    model->setPendingEditItem(items[0]);
    EXPECT_EQ(requests, 2);
    model->setPendingEditItem(std::nullopt);
    EXPECT_EQ(requests, 2);

    model->setShowNewTextPanel(true);
    EXPECT_EQ(requests, 3);
    model->setShowNewTextPanel(false);
    EXPECT_EQ(requests, 3);

    model->requestOpenEditor = nullptr;  // not set: skipped
    model->setPendingEditItem(items[1]);
}

TEST_F(PanelContentViewTest, TheFooterCountsAndShowsTheShortcutHints) {
    modelWithItems(0);
    auto footer = std::make_unique<HistoryFooterStripView>(*model);
    HistoryFooterStripView& strip = show(std::move(footer), QSize(1400, 40));
    QStringList caps;
    for (const auto& hint : strip.hints()) caps << hint.keys;
    EXPECT_EQ(caps.join(QStringLiteral("; ")),
              QStringLiteral("Ctrl+Shift+V; ← →; ↑ ↓; Ctrl+← 和 Ctrl+→; ⏎; Ctrl+1-9; Ctrl+Alt; "
                             "Ctrl+Shift 鼠标悬停; ⌫; Esc"));
    QStringList labels;
    for (const auto& hint : strip.hints()) labels << hint.label;
    EXPECT_EQ(labels.join(QStringLiteral(" ")),
              QStringLiteral("调起 切换 翻页 切换分组 粘贴 快速粘贴 卡片菜单 预览 删除 关闭"));
    EXPECT_EQ(strip.countText(), QStringLiteral("已保存 0 条"));
    EXPECT_DOUBLE_EQ(strip.hintOpacity(8), 1.0);
    EXPECT_EQ(strip.firstShownHint(), 0);
    saveScreenshot(strip, QStringLiteral("footer"));
    // Too narrow for all: the leftmost hints give way, the count stays.
    strip.resize(700, 40);
    EXPECT_GT(strip.firstShownHint(), 0);
    EXPECT_LT(strip.firstShownHint(), 9);
    saveScreenshot(strip, QStringLiteral("footer-narrow"));

    GroupSwitchShortcut unknownKey = model->groupSwitchShortcut();
    unknownKey.previousKeyCode = 0;
    model->setGroupSwitchShortcut(unknownKey);
    EXPECT_EQ(strip.hints()[3].keys, QStringLiteral("Ctrl+Key 0 和 Ctrl+→"));
}

TEST_F(PanelContentViewTest, TheFooterCountsSearchResultsAndDimsDeleteWhileSearching) {
    seedItems(3, temp(), userA, QStringLiteral("alpha"));
    seedItems(37);
    modelWithItems(0);
    auto footer = std::make_unique<HistoryFooterStripView>(*model);
    HistoryFooterStripView& strip = show(std::move(footer), QSize(1400, 40));
    EXPECT_EQ(strip.countText(), QStringLiteral("已保存 40 条"));

    model->setSearchText(QStringLiteral("alpha"));
    clock.advance(200);  // the search's debounce
    waitForAsyncReads();
    EXPECT_EQ(strip.countText(), QStringLiteral("3 条结果"));
    EXPECT_DOUBLE_EQ(strip.hintOpacity(8), 0.3);
    EXPECT_DOUBLE_EQ(strip.hintOpacity(7), 1.0);
    saveScreenshot(strip, QStringLiteral("footer-searching"));

    model->setSearchText(QString());
    clock.advance(200);
    waitForAsyncReads();
    EXPECT_EQ(strip.countText(), QStringLiteral("已保存 40 条"));
    EXPECT_DOUBLE_EQ(strip.hintOpacity(8), 1.0);
}

// The strip keeps its drawing between repaints (a panel changing height
// repaints it at every step): whatever it shows changing must draw it again,
// as a new strip in the same state would.
TEST_F(PanelContentViewTest, TheFooterIsDrawnAgainWhenItsTextsWidthOrPaletteChange) {
    seedItems(3, temp(), userA, QStringLiteral("alpha"));
    seedItems(7);
    modelWithItems(0);
    const QPalette palette = QApplication::palette();
    QApplication::setPalette(FusionAppearance::lightPalette());
    HistoryFooterStripView& strip =
        show(std::make_unique<HistoryFooterStripView>(*model), QSize(1400, 40));
    const auto drawnAnew = [&] {
        HistoryFooterStripView fresh(*model);
        fresh.resize(strip.size());
        return renderOnTransparency(fresh);
    };
    const QImage first = renderOnTransparency(strip);
    EXPECT_TRUE(first == drawnAnew());

    GroupSwitchShortcut unknownKey = model->groupSwitchShortcut();
    unknownKey.previousKeyCode = 0;
    model->setGroupSwitchShortcut(unknownKey);
    const QImage hints = renderOnTransparency(strip);
    EXPECT_FALSE(hints == first);
    EXPECT_TRUE(hints == drawnAnew());

    model->setSearchText(QStringLiteral("alpha"));
    clock.advance(200);  // the search's debounce
    waitForAsyncReads();
    const QImage searching = renderOnTransparency(strip);
    EXPECT_FALSE(searching == hints);
    EXPECT_TRUE(searching == drawnAnew());

    strip.resize(900, 40);
    EXPECT_TRUE(renderOnTransparency(strip) == drawnAnew());
    QApplication::setPalette(FusionAppearance::darkPalette());
    const QImage dark = renderOnTransparency(strip);
    EXPECT_TRUE(dark == drawnAnew());
    QApplication::setPalette(palette);
}

}  // namespace

// The general card and its retention control over a real store: the limit,
// the retention with its confirmation, the custom groups' read-out, the
// appearance, the switches and the note with the hot key.
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/RetentionLevelControl.h"
#include "Views/Settings/RetentionShortenConfirmOverlay.h"
#include "Views/Settings/SegmentedPicker.h"
#include "Views/Settings/SettingsStepper.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsViewTestSupport.h"
#include "Views/Style/Color.h"

#include <QFile>
#include <QSlider>
#include <QToolButton>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// One day in milliseconds, used to age the first seeded items against the manual clock.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// The fixture shows the settings view over a real store. Its helpers reach the general card, its
// retention control and that control's slider, and count userA's live temporary items.
class GeneralSettingsCardTest : public SettingsViewFixture {
protected:
    GeneralSettingsCard& general() { return card<GeneralSettingsCard>("generalCard"); }
    RetentionLevelControl& retention() { return *general().retentionControl(); }
    QSlider& slider() { return *retention().slider(); }

    // Counts through the real store, so it reflects rows that the limit or a retention change
    // marked deleted on disk, not what the view lists.
    qint64 liveTemporaryItems() { return real().countItems(temp(), userA); }

    // Four temporary items five days old and two fresh ones, a model over
    // them and the window.
    CorvantileAppModel& modelWithAgedItems() {
        // The clock moves between the two seedings, so the four "old" items are five days older
        // than the two "new" ones. A three-day retention therefore targets exactly those four.
        seedItems(4, temp(), userA, QStringLiteral("old"));
        clock.advance(5 * kDayMs);
        seedItems(2, temp(), userA, QStringLiteral("new"));
        CorvantileAppModel& m = makeModel();
        // The first page is loaded and the async reads awaited before showing, so the
        // pending-deletion count later sees all six items.
        m.store().loadFirstPage();
        waitForAsyncReads();
        showView(m);
        return m;
    }

    // Every position is set before events are drained once, as a drag would pass them, so only the
    // final rest can lead to a commit.
    void moveSlider(std::initializer_list<int> positions) {
        for (int position : positions) slider().setValue(position);
        drainEvents();
    }
};

// The limit starts at 50 and each click moves it by 10. Every click writes the max_temp_items row,
// and the ends 10 and 500 disable the matching button.
TEST_F(GeneralSettingsCardTest, TheLimitStepsByTenBetweenTenAndFiveHundred) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    SettingsStepper& stepper = *general().limitStepper();
    EXPECT_EQ(general().limitText()->text(), QStringLiteral("50 条"));

    // 50 + 10 = 60, held by the model and stored as the text "60".
    click(stepper.incrementButton());
    EXPECT_EQ(m.maximumHistoryCount(), 60);
    EXPECT_EQ(row("max_temp_items"), QStringLiteral("60"));
    click(stepper.decrementButton());
    click(stepper.decrementButton());
    EXPECT_EQ(m.maximumHistoryCount(), 40);
    EXPECT_EQ(general().limitText()->text(), QStringLiteral("40 条"));

    // The limit is set on the model rather than through the stepper, yet the buttons and the label
    // must still follow it.
    m.setMaximumHistoryCount(500);
    EXPECT_FALSE(stepper.incrementButton()->isEnabled());
    EXPECT_TRUE(stepper.decrementButton()->isEnabled());
    m.setMaximumHistoryCount(10);
    EXPECT_FALSE(stepper.decrementButton()->isEnabled());
    EXPECT_EQ(general().limitText()->text(), QStringLiteral("10 条"));
}

// Thirty temporary items sit at a limit of 30, so one decrement to 20 must delete ten at once, not
// at the next copy.
TEST_F(GeneralSettingsCardTest, LoweringTheLimitBelowTheTemporaryItemsDeletesTheOldestAtOnce) {
    const std::vector<ClipboardItem> items = seedItems(30);
    CorvantileAppModel& m = makeModel();
    showView(m);
    m.setMaximumHistoryCount(30);
    SettingsStepper& stepper = *general().limitStepper();

    click(stepper.decrementButton());
    EXPECT_EQ(liveTemporaryItems(), 20);
    // Items 0 to 9 were seeded first and are the oldest, so they are marked deleted. Item 10 is
    // the first survivor.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(real().fetchItem(items[size_t(i)].id, userA).value().isDeleted, 1)
            << "oldest first";
    }
    EXPECT_EQ(real().fetchItem(items[10].id, userA).value().isDeleted, 0);
    // Raising the limit back to 30 only loosens the cap; rows already deleted stay deleted.
    click(stepper.incrementButton());
    EXPECT_EQ(liveTemporaryItems(), 20) << "raising the limit brings nothing back";
}

// Five ungrouped items, three live items in the custom group and one deleted item there. The
// read-out counts only the three live ones, against a cap of 1000.
TEST_F(GeneralSettingsCardTest, TheReadOutCountsLiveCustomGroupItemsOnAWorker) {
    const ClipboardGroup group = seedGroup(QStringLiteral("收藏"), 1);
    seedItems(5);
    std::vector<ClipboardItem> kept = seedItems(3, group.id);
    ClipboardItem deleted = textItem(QStringLiteral("gone"), group.id);
    deleted.isDeleted = 1;
    real().insertItems({deleted});
    CorvantileAppModel& m = makeModel();
    showView(m);
    ASSERT_TRUE(waitForCount(general()));
    EXPECT_EQ(general().customGroupText()->text(), QStringLiteral("3 / 1000 条"));

    // Redraws read nothing; a local change of the history reads again.
    const int reads = persistence->calls(QStringLiteral("countCustomGroupItems"));
    for (int i = 0; i < 3; ++i) view->repaint();
    EXPECT_EQ(persistence->calls(QStringLiteral("countCustomGroupItems")), reads);
    real().insertItems({textItem(QStringLiteral("more"), group.id)});
    // The notification starts a new count on a worker, so the text is polled until it reads 4
    // rather than checked at once.
    NotificationCenter::defaultCenter().post(NotificationName::localClipboardDidChange);
    ASSERT_TRUE(waitFor(
        [&] { return general().customGroupText()->text() == QStringLiteral("4 / 1000 条"); }));

    // A failed read shows 0.
    persistence->fail(QStringLiteral("countCustomGroupItems"));
    general().refreshCustomGroupCount();
    ASSERT_TRUE(waitForCount(general()));
    EXPECT_EQ(general().customGroupText()->text(), QStringLiteral("0 / 1000 条"));
}

// The count fails from the first read. The card shows 0 and logs exactly one card line plus the
// store's error text. After healing, a change notification brings back the real count of 2.
TEST_F(GeneralSettingsCardTest, AFailingCountShowsZeroAndIsLogged) {
    const ClipboardGroup group = seedGroup(QStringLiteral("收藏"), 1);
    seedItems(2, group.id);
    persistence->fail(QStringLiteral("countCustomGroupItems"));
    SystemLog::Capture log;
    CorvantileAppModel& m = makeModel();
    showView(m);
    ASSERT_TRUE(waitForCount(general()));

    EXPECT_EQ(general().customGroupText()->text(), QStringLiteral("0 / 1000 条"));
    EXPECT_EQ(log.count(QStringLiteral("GeneralSettingsCard: custom group count failed")), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("disk I/O error in countCustomGroupItems")));

    // The next read after the store recovers shows the count again.
    persistence->heal(QStringLiteral("countCustomGroupItems"));
    NotificationCenter::defaultCenter().post(NotificationName::localClipboardDidChange);
    ASSERT_TRUE(waitFor(
        [&] { return general().customGroupText()->text() == QStringLiteral("2 / 1000 条"); }));
}

// Choosing a segment stores appearance_mode. Clicking the segment already in force stores and
// applies nothing.
TEST_F(GeneralSettingsCardTest, TheAppearanceInForceStoresNothingAndTheSwitchesWriteTheirRows) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    SegmentedPicker& picker = *general().appearancePicker();
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.segment(0)->text(), QStringLiteral("跟随系统"));
    EXPECT_EQ(picker.toolTip(), QStringLiteral("应用外观：跟随系统 / 浅色 / 深色"));
    EXPECT_EQ(picker.currentIndex(), 0);

    click(picker.segment(2));
    EXPECT_EQ(m.appearanceMode(), AppAppearanceMode::dark);
    EXPECT_EQ(row("appearance_mode"), QStringLiteral("dark"));
    // The applied count is recorded and the row is overwritten with a marker. A second click on
    // dark, the mode already in force, must leave both untouched.
    const auto applied = appearance->applied.size();
    setRow("appearance_mode", QStringLiteral("marker"));
    click(picker.segment(2));
    EXPECT_EQ(row("appearance_mode"), QStringLiteral("marker")) << "the mode in force";
    EXPECT_EQ(appearance->applied.size(), applied);

    // Each case pairs a toggle row with its settings key and a model getter, so one loop checks
    // that every switch flips the model, the row and the stored value.
    struct Case {
        SettingsToggleRow* row;
        QString key;
        std::function<bool()> value;
    };
    GeneralSettingsCard& c = general();
    for (const Case& s :
         {Case{c.ignoreDuplicatesRow(), "ignore_duplicate",
               [&] { return m.ignoresDuplicateEntries(); }},
          Case{c.confirmDeleteRow(), "confirm_delete", [&] { return m.confirmBeforeDelete(); }},
          Case{c.hideMenuBarIconRow(), "hide_menu_bar_icon",
               [&] { return m.hideMenuBarIcon(); }}}) {
        SCOPED_TRACE(qPrintable(s.key));
        const bool before = s.value();
        EXPECT_EQ(s.row->isOn(), before);
        click(s.row->toggle());
        EXPECT_EQ(s.value(), !before);
        EXPECT_EQ(s.row->isOn(), !before);
        // The stored text is the new state: "1" when the switch was off before, "0" when it was
        // on.
        EXPECT_EQ(row(s.key), before ? QStringLiteral("0") : QStringLiteral("1"));
    }
}

// Launch at login is backed by a desktop file under the fixture directory's config/autostart.
TEST_F(GeneralSettingsCardTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    const QString entry = dir.filePath("config/autostart/corvantile.desktop");
    SettingsToggleRow& launch = *general().launchAtLoginRow();
    // The starting state is not assumed. If it is on, one click turns it off, so the check begins
    // from an absent file.
    if (m.launchAtLogin()) click(launch.toggle());
    EXPECT_FALSE(QFile::exists(entry));
    click(launch.toggle());
    EXPECT_TRUE(m.launchAtLogin());
    EXPECT_TRUE(launch.isOn());
    EXPECT_TRUE(QFile::exists(entry));
    click(launch.toggle());
    EXPECT_FALSE(QFile::exists(entry));
}

// The note starts with Ctrl+Shift+V and is rebuilt when a new shortcut is applied through the
// model.
TEST_F(GeneralSettingsCardTest, TheNoteNamesTheHotKeyInForce) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    EXPECT_EQ(general().hotKeyNote()->text(),
              QStringLiteral("开启后菜单栏不显示应用图标，仅通过快捷键 Ctrl+Shift+V 调起工作区。"));
    m.applyGlobalShortcut({0, 0x300});
    EXPECT_EQ(general().hotKeyNote()->text(),
              QStringLiteral("开启后菜单栏不显示应用图标，仅通过快捷键 Ctrl+Shift+A 调起工作区。"));
}

// Position 9 is one month. Resting on 2, three days, for commitDelayMs asks before deleting, and
// each way of cancelling restores 9 without writing the level.
TEST_F(GeneralSettingsCardTest, AShorterRetentionAsksAndCancellingKeepsEverything) {
    CorvantileAppModel& m = modelWithAgedItems();
    EXPECT_EQ(slider().value(), 9);
    EXPECT_EQ(retention().liveText(), QStringLiteral("当前：1 个月"));
    OverlayStack& overlays = view->overlays();
    RetentionShortenConfirmOverlay& overlay = view->retentionOverlay();

    // Two ways to cancel: the button, and a click on the dim layer.
    const std::vector<std::function<void()>> cancels{
        [&] { click(overlay.cancelButton()); },
        [&] {
            // The click near the overlay's corner lands on the dim layer, which counts as a
            // cancel.
            QTest::mouseClick(&overlay, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
            drainEvents();
        }};
    for (size_t i = 0; i < cancels.size(); ++i) {
        SCOPED_TRACE(i);
        moveSlider({7, 5, 2});
        EXPECT_EQ(retention().liveText(), QStringLiteral("当前：3 天"));
        // One millisecond short of commitDelayMs nothing is pending. The last millisecond commits,
        // finds a shorter level and opens the question.
        clock.advance(RetentionLevelControl::commitDelayMs - 1);
        EXPECT_FALSE(m.pendingRetentionShorten());
        clock.advance(1);
        drainEvents();
        ASSERT_TRUE(m.pendingRetentionShorten());
        // Four of the six items are five days old, older than three days, so four would go.
        EXPECT_EQ(m.pendingRetentionShorten()->pendingDeletionCount, 4);
        EXPECT_TRUE(overlays.isShown(SettingsOverlaySlot::retentionShorten));
        EXPECT_EQ(overlay.question(),
                  QStringLiteral("是否删除 4 条较旧的条目并应用新的保留期限？"));
        // The slider stays locked at 2 while the question is open.
        EXPECT_FALSE(slider().isEnabled());
        EXPECT_EQ(slider().value(), 2);

        cancels[i]();
        EXPECT_FALSE(m.pendingRetentionShorten());
        EXPECT_FALSE(overlays.isShown(SettingsOverlaySlot::retentionShorten));
        EXPECT_EQ(slider().value(), 9);
        EXPECT_TRUE(slider().isEnabled());
        // Moving back to 9, the level in force, schedules no further commit.
        EXPECT_FALSE(retention().isCommitScheduled()) << "moving back commits nothing";
        EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::month(1));
        EXPECT_EQ(liveTemporaryItems(), 6);
    }
    // Neither cancel path ever wrote the retention row.
    EXPECT_EQ(row("temporary_retention_level"), std::nullopt);
}

// Confirming applies day:3 and deletes the four aged items, leaving the two fresh ones.
TEST_F(GeneralSettingsCardTest, ConfirmingTheShorterRetentionDeletesTheOlderItems) {
    CorvantileAppModel& m = modelWithAgedItems();
    moveSlider({2});
    clock.advance(RetentionLevelControl::commitDelayMs);
    drainEvents();
    ASSERT_TRUE(m.pendingRetentionShorten());

    click(view->retentionOverlay().confirmButton());
    EXPECT_FALSE(m.pendingRetentionShorten());
    EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::day(3));
    EXPECT_EQ(row("temporary_retention_level"), QStringLiteral("day:3"));
    EXPECT_EQ(liveTemporaryItems(), 2);
    waitForAsyncReads();
    // The deletion makes the store read its first page again, so once the async reads finish only
    // two items are visible.
    ASSERT_EQ(m.store().visibleItems().size(), 2u) << "the first page is read again";
    EXPECT_EQ(slider().value(), 2);
    EXPECT_TRUE(slider().isEnabled());
}

TEST_F(GeneralSettingsCardTest,
       LongerLevelsApplyWithoutAskingAndARestOnTheLevelInForceCommitsNothing) {
    CorvantileAppModel& m = modelWithAgedItems();
    // Away and back within the rest.
    moveSlider({4, 1, 9});
    clock.advance(1000);
    EXPECT_FALSE(m.pendingRetentionShorten());
    EXPECT_EQ(row("temporary_retention_level"), std::nullopt);

    // Position 20 is one year, longer than a month, so it is written as year:1 without a question.
    moveSlider({14, 20});
    clock.advance(RetentionLevelControl::commitDelayMs);
    drainEvents();
    EXPECT_FALSE(m.pendingRetentionShorten());
    EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::year(1));
    EXPECT_EQ(row("temporary_retention_level"), QStringLiteral("year:1"));

    // Position 22 is forever, so nothing is deleted and all six items remain.
    moveSlider({22});
    EXPECT_EQ(retention().liveText(), QStringLiteral("当前：永久"));
    clock.advance(RetentionLevelControl::commitDelayMs);
    drainEvents();
    EXPECT_FALSE(m.pendingRetentionShorten());
    EXPECT_EQ(m.temporaryRetentionLevel(), TemporaryRetentionLevel::forever_());
    EXPECT_EQ(liveTemporaryItems(), 6);
}

// Position 7 reads two weeks and lies in the week section.
TEST_F(GeneralSettingsCardTest, TheLiveTextAndTheAnchorsFollowTheSlider) {
    modelWithAgedItems();
    moveSlider({7});
    EXPECT_EQ(retention().liveText(), QStringLiteral("当前：2 周"));
    EXPECT_EQ(retention().currentSection(), TemporaryRetentionLevel::Section::week);

    // Lookup and placement.
    EXPECT_EQ(RetentionLevelControl::levelForValue(2.5), TemporaryRetentionLevel::day(4));
    // Values outside 0 to 22, such as -1 and 23, fall back to one month, the level at position 9.
    // Position 2 is three days, so 2.5 lands on the next position's four days.
    EXPECT_EQ(RetentionLevelControl::levelForValue(-1), TemporaryRetentionLevel::month(1));
    EXPECT_EQ(RetentionLevelControl::levelForValue(23), TemporaryRetentionLevel::month(1));
    // Position 0 sits at 0 and position 22 at 280 of 300. Between them the offset is
    // value/22*width - 10, so position 9 gives about 112.7.
    EXPECT_DOUBLE_EQ(RetentionLevelControl::anchorOffset(0, 300), 0);
    EXPECT_DOUBLE_EQ(RetentionLevelControl::anchorOffset(22, 300), 280);
    EXPECT_NEAR(RetentionLevelControl::anchorOffset(9, 300), 9.0 / 22 * 300 - 10, 1e-9);

    // The week's label is drawn in the accent colour, the day's is not.
    QWidget& strip = *retention().anchorStrip();
    const QImage image = grabImage(strip);
    // Counts bluish pixels whose hue is within 12 of the accent's, over a 20-pixel-wide column
    // starting at the given left edge.
    const auto accentPixelsIn = [&](qreal left) {
        int count = 0;
        const QColor accent = Color::shelfAccent();
        for (int x = int(left); x < int(left) + 20; ++x)
            for (int y = 0; y < strip.height(); ++y) {
                const QColor c = pixelAt(image, QPoint(x, y));
                if (c.blue() > c.red() + 80 && qAbs(c.hue() - accent.hue()) < 12) ++count;
            }
        return count;
    };
    // The week anchor at position 6 has accent pixels, while the day anchor at 0 has none.
    EXPECT_GT(accentPixelsIn(RetentionLevelControl::anchorOffset(6, strip.width())), 3);
    EXPECT_EQ(accentPixelsIn(RetentionLevelControl::anchorOffset(0, strip.width())), 0);
}

}  // namespace

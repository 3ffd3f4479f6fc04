// The three shortcut cards over a real app model (the hot key's
// registration recorded instead of grabbed; SettingsWindowX11Test grabs).
#include "AppModel/CardMenuShortcut.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Settings/CardMenuShortcutCard.h"
#include "Views/Settings/GlobalHotKeyCard.h"
#include "Views/Settings/GroupSwitchShortcutCard.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/SettingsControlDriving.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Settings/SettingsViewTestSupport.h"

#include <QMenu>

using namespace corvantile;
using namespace corvantile::test;
using Shortcut = GlobalHotKeyManager::Shortcut;

namespace {

// Stands in for the real grab: every shortcut the model asks to register is appended to
// `registered`, so each test can tell which changes reached registration and which were refused
// before it.
class ShortcutCardsTest : public SettingsViewFixture {
protected:
    // The recording handler is set before showView, so the card is built over a model whose change
    // requests already land in `registered`.
    CorvantileAppModel& modelWithRecordedRegistration() {
        CorvantileAppModel& m = makeModel();
        m.onGlobalShortcutChangeRequested = [this](const Shortcut& s) { registered.append(s); };
        showView(m);
        return m;
    }

    // Rows come in the card's order, which the tests index as 0 Ctrl, 1 Shift, 2 Alt, 3 Super, as
    // the title check in the first test confirms.
    static QStringList titles(const QList<SettingsToggleRow*>& rows) {
        QStringList list;
        for (const SettingsToggleRow* r : rows) list << r->title();
        return list;
    }
    static QList<bool> states(const QList<SettingsToggleRow*>& rows) {
        QList<bool> list;
        for (const SettingsToggleRow* r : rows) list << r->isOn();
        return list;
    }

    static void pick(KeyPopupButton& button, const QString& label) { pickMenuEntry(button, label); }
    // An entry counts as checked when its action carries an icon: the key in force shows one, and
    // a code no entry holds leaves the list empty.
    static QStringList checkedEntries(KeyPopupButton& button) {
        QStringList list;
        for (QAction* action : button.popupMenu()->actions())
            if (!action->icon().isNull()) list << action->text();
        return list;
    }

    // Tests clear it to look only at the changes after that point.
    QList<Shortcut> registered;
};

TEST_F(ShortcutCardsTest, TheHotKeyMenuAppliesTheChosenKeyWithTheModifiersInForce) {
    CorvantileAppModel& m = modelWithRecordedRegistration();
    GlobalHotKeyCard& c = card<GlobalHotKeyCard>("shortcutCard");
    EXPECT_EQ(c.keyButton()->text(), QStringLiteral("v"));
    EXPECT_EQ(checkedEntries(*c.keyButton()), QStringList{"v"});
    EXPECT_EQ(c.keyButton()->popupMenu()->actions().size(), 37);
    EXPECT_EQ(titles(c.modifierRows()), (QStringList{"Ctrl", "Shift", "Alt", "Super"}));
    EXPECT_EQ(states(c.modifierRows()), (QList<bool>{true, true, false, false}));
    EXPECT_EQ(c.resetButton()->text(), QStringLiteral("恢复默认（Ctrl+Shift+V）"));
    EXPECT_FALSE(c.errorRow()->isVisibleTo(&c));

    pick(*c.keyButton(), QStringLiteral("a"));
    // Picking "a" keeps the modifiers in force: key code 0 with 0x300 (Ctrl 0x100 plus Shift
    // 0x200), which the row stores as 768.
    EXPECT_EQ(registered, (QList<Shortcut>{{0, 0x300}}));
    EXPECT_EQ(row("hotkey_global"), QStringLiteral(R"({"keyCode":0,"modifiers":768})"));
    EXPECT_EQ(c.keyButton()->text(), QStringLiteral("a"));
    EXPECT_EQ(checkedEntries(*c.keyButton()), QStringList{"a"});

    // The key in force, and the reset at the default, change nothing.
    pick(*c.keyButton(), QStringLiteral("a"));
    // The reset returns to Ctrl+Shift+V, the second registration; picking "a" again just before
    // added none.
    click(c.resetButton());
    EXPECT_EQ(m.globalShortcut(), Shortcut::defaultShortcut());
    // A marker in the row shows whether anything is written: the reset at the default and picking
    // "v", the key in force, both leave it.
    setRow("hotkey_global", QStringLiteral("marker"));
    click(c.resetButton());
    pick(*c.keyButton(), QStringLiteral("v"));
    // Only the pick of "a" and the first reset reached the handler.
    EXPECT_EQ(registered.size(), 2);
    EXPECT_EQ(row("hotkey_global"), QStringLiteral("marker"));

    // Alt on.
    click(c.modifierRows()[2]->toggle());
    // Alt adds 0x800 to 0x300, giving 0xB00 with key 9, the code of "v" here.
    EXPECT_EQ(m.globalShortcut(), (Shortcut{9, 0xB00}));
    EXPECT_EQ(states(c.modifierRows()), (QList<bool>{true, true, true, false}));
}

TEST_F(ShortcutCardsTest, AHotKeyWithoutCtrlAltOrSuperIsRefusedAlsoWithShift) {
    CorvantileAppModel& m = modelWithRecordedRegistration();
    GlobalHotKeyCard& c = card<GlobalHotKeyCard>("shortcutCard");
    // Ctrl+Shift+V to Ctrl+Shift+Alt+V to Shift+Alt+V.
    click(c.modifierRows()[2]->toggle());
    click(c.modifierRows()[0]->toggle());
    // 0x300 plus Alt 0x800 minus Ctrl 0x100 gives 0xA00.
    EXPECT_EQ(m.globalShortcut(), (Shortcut{9, 0xA00}));
    registered.clear();

    // Alt off would leave Shift alone: a capital V typed anywhere.
    click(c.modifierRows()[2]->toggle());
    EXPECT_TRUE(registered.isEmpty()) << "nothing reaches the grab";
    // The refused change leaves the model, the stored row (2560 is 0xA00) and the switch as they
    // were, and raises a toast instead.
    EXPECT_EQ(m.globalShortcut(), (Shortcut{9, 0xA00}));
    EXPECT_EQ(row("hotkey_global"), QStringLiteral(R"({"keyCode":9,"modifiers":2560})"));
    EXPECT_TRUE(c.modifierRows()[2]->isOn()) << "the switch is back on";
    EXPECT_EQ(m.toastMessage(), QStringLiteral("工作区调起快捷键至少需要一个修饰键"));
    EXPECT_EQ(view->toast().text(), QStringLiteral("工作区调起快捷键至少需要一个修饰键"));
    // The toast lasts 2000 ms on the manual clock: still there at 1999, gone one millisecond
    // later.
    clock.advance(1999);
    EXPECT_TRUE(m.toastMessage());
    clock.advance(1);
    EXPECT_FALSE(m.toastMessage());

    // Shift off leaves Alt: a modifier that counts.
    click(c.modifierRows()[1]->toggle());
    // 0xA00 minus Shift 0x200 leaves 0x800, Alt alone, which is accepted and registered.
    EXPECT_EQ(registered, (QList<Shortcut>{{9, 0x800}}));
    registered.clear();

    // A key without one that came from elsewhere (another device's row) is
    // not carried over to the next key either: Shift alone, or nothing.
    for (const quint32 modifiers : {0x200u, 0u}) {
        // Puts a set the card would refuse in force, so the next key picked would carry Shift
        // alone (0x200) or no modifier (0) and is refused the same way.
        m.setGlobalShortcut({9, modifiers});
        pick(*c.keyButton(), QStringLiteral("a"));
        EXPECT_TRUE(registered.isEmpty());
        EXPECT_EQ(m.toastMessage(), QStringLiteral("工作区调起快捷键至少需要一个修饰键"));
    }
}

TEST_F(ShortcutCardsTest, ARefusedHotKeyShowsItsMessageUntilTheNextSuccess) {
    CorvantileAppModel& m = makeModel();
    bool refuse = true;
    // While `refuse` is set the handler throws; the pick does not throw out of the test, and the
    // error row names the combination that was asked for.
    m.onGlobalShortcutChangeRequested = [&](const Shortcut&) {
        if (refuse) throw std::runtime_error("taken");
    };
    showView(m);
    GlobalHotKeyCard& c = card<GlobalHotKeyCard>("shortcutCard");
    pick(*c.keyButton(), QStringLiteral("a"));
    EXPECT_TRUE(c.errorRow()->isVisibleTo(&c));
    EXPECT_EQ(c.errorText()->text(), QStringLiteral("Could not use Ctrl+Shift+A."));
    EXPECT_EQ(c.keyButton()->text(), QStringLiteral("v")) << "the old key stays";

    // The red row.
    const QImage image = grabImage(*c.errorRow());
    // Counts strongly red pixels along the row's vertical middle; x runs over logical pixels,
    // matching the y taken from the widget's height.
    int red = 0;
    for (int x = 0; x < image.width() / int(image.devicePixelRatio()); ++x) {
        const QColor pixel = pixelAt(image, QPoint(x, c.errorRow()->height() / 2));
        if (pixel.red() > 180 && pixel.green() < 120 && pixel.blue() < 120) ++red;
    }
    EXPECT_GT(red, 2);

    // One accepted change hides the error row again.
    refuse = false;
    pick(*c.keyButton(), QStringLiteral("b"));
    EXPECT_FALSE(c.errorRow()->isVisibleTo(&c));
}

TEST_F(ShortcutCardsTest, TheCardMenuKeepsAtLeastOneModifier) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    CardMenuShortcutCard& c = card<CardMenuShortcutCard>("cardMenuShortcutCard");
    EXPECT_EQ(c.chip()->text(), QStringLiteral("Ctrl+Alt"));
    EXPECT_EQ(c.resetButton()->text(), QStringLiteral("恢复默认（Ctrl+Alt）"));
    EXPECT_EQ(titles(c.modifierRows()), (QStringList{"Ctrl", "Shift", "Alt", "Super"}));

    click(c.modifierRows()[0]->toggle());
    // Ctrl off takes 0x100000 from the default 0x180000, leaving Alt's 0x80000, stored as 524288.
    EXPECT_EQ(m.cardMenuShortcut().modifierFlags, 0x80000u);
    EXPECT_EQ(c.chip()->text(), QStringLiteral("Alt"));
    EXPECT_EQ(row("card_menu_shortcut"), QStringLiteral(R"({"modifierFlags":524288})"));

    // Turning off the last modifier is refused: flags stay, the switch springs back on and a toast
    // explains.
    click(c.modifierRows()[2]->toggle());
    EXPECT_EQ(m.cardMenuShortcut().modifierFlags, 0x80000u);
    EXPECT_TRUE(c.modifierRows()[2]->isOn());
    EXPECT_EQ(m.toastMessage(), QStringLiteral("卡片菜单快捷键至少需要一个修饰键"));

    // The reset restores 0x180000, Ctrl plus Alt, and both switches follow.
    click(c.resetButton());
    EXPECT_EQ(m.cardMenuShortcut().modifierFlags, 0x180000u);
    EXPECT_EQ(states(c.modifierRows()), (QList<bool>{true, false, true, false}));
    // At the default the reset stores nothing.
    setRow("card_menu_shortcut", QStringLiteral("marker"));
    click(c.resetButton());
    EXPECT_EQ(row("card_menu_shortcut"), QStringLiteral("marker"));
}

TEST_F(ShortcutCardsTest, TheGroupSwitchTakesAnyKeysAndModifiers) {
    CorvantileAppModel& m = makeModel();
    showView(m);
    GroupSwitchShortcutCard& c = card<GroupSwitchShortcutCard>("groupSwitchShortcutCard");
    EXPECT_EQ(c.chip()->text(), QStringLiteral("Ctrl+← 和 Ctrl+→"));
    EXPECT_EQ(c.resetButton()->text(), QStringLiteral("恢复默认（Ctrl+← 和 Ctrl+→）"));
    EXPECT_EQ(c.previousKeyButton()->popupMenu()->actions().size(), 11);
    EXPECT_EQ(checkedEntries(*c.previousKeyButton()), QStringList{"←"});

    // Every modifier off.
    click(c.modifierRows()[0]->toggle());
    // Unlike the two other cards, no modifier at all is accepted here and raises no toast.
    EXPECT_EQ(m.groupSwitchShortcut().modifierFlags, 0u);
    EXPECT_EQ(c.chip()->text(), QStringLiteral("← 和 →"));
    EXPECT_FALSE(m.toastMessage());

    // The same key twice.
    pick(*c.previousKeyButton(), QStringLiteral("→"));
    EXPECT_EQ(c.chip()->text(), QStringLiteral("→ 和 →"));
    // The stored row decodes with both keys 124, the code picked as "→", and no modifiers.
    EXPECT_EQ(GroupSwitchShortcut::fromJsonBytes(row("hotkey_group_switch").value_or("").toUtf8()),
              (GroupSwitchShortcut{0, 124, 124}));

    // A code no table holds.
    m.updateGroupSwitchShortcut(std::nullopt, quint16(99), std::nullopt);
    EXPECT_EQ(c.previousKeyButton()->text(), QStringLiteral("Key 99"));
    EXPECT_TRUE(checkedEntries(*c.previousKeyButton()).isEmpty());
    EXPECT_EQ(c.chip()->text(), QStringLiteral("Key 99 和 →"));

    click(c.resetButton());
    EXPECT_EQ(m.groupSwitchShortcut(), GroupSwitchShortcut::defaultShortcut());

    // Wrapping around.
    EXPECT_TRUE(c.wrapRow()->isOn());
    // Wrapping is on by default; turning it off stores "0".
    click(c.wrapRow()->toggle());
    EXPECT_FALSE(m.groupSwitchWrapsAround());
    EXPECT_EQ(row("group_switch_wraps_around"), QStringLiteral("0"));
}

}  // namespace

// The panel's keyboard, key by key through the real application event filter,
// on a manual clock: what each key does with and without the overlays, the
// search field's caret and an input method, the modifier holds and the
// card-menu chord.
#include "StatusBar/StatusBarTestSupport.h"

#include "Platform/KeyTranslation.h"
#include "StatusBar/PanelKeyMonitor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

// Each test starts with the panel open and the search field focused. Keys the monitor lets through
// then land in that field, so a tap's boolean means "reached the field".
class PanelKeyMonitorTest : public StatusBarFixture {
protected:
    void SetUp() override {
        StatusBarFixture::SetUp();
        makeController(12);
        openPanel();
        // Letters, Backspace and caret keys that pass the monitor rely on this focus to edit the
        // search.
        ASSERT_EQ(QApplication::focusWidget(), searchField());
    }

    // Types `text` into the search field, letter keys only.
    void type(const QString& text) {
        // Taps every key whose text matches each character. A character with no matching key in
        // keys::all is skipped.
        for (QChar letter : text) {
            for (const TestKey& key : keys::all()) {
                if (key.text == QString(letter)) keyboard.tap(key);
            }
        }
    }

    // The panel counts as open while its keyboard monitor is installed, and closing removes the
    // monitor.
    bool panelOpen() const { return controller->isKeyboardMonitorInstalled(); }
    // Only log lines starting with "write " or "plainText " are clipboard writes. Other log lines
    // are ignored.
    QStringList writes() const { return log->filter(QRegularExpression("^(write|plainText) ")); }
};

// --- Overlays ---------------------------------------------------------------------------

struct OverlayCase {
    // `open` puts the model into one or more overlay states using the first card. `reachesField`
    // is the expected tap result: true when the key passes to the focused field, false when the
    // monitor takes it. `check` inspects the model afterwards.
    const char* name;
    std::function<void(CorvantileAppModel&, const ClipboardItem&)> open;
    TestKey key;
    bool reachesField;
    std::function<void(CorvantileAppModel&)> check;
};

// Where a case opens two overlays, the one Escape dismisses shows which overlay takes the key
// first. For example, with a pending delete and a pending clear, Escape clears only the delete.
TEST_F(PanelKeyMonitorTest, OverlaysDecideInTheirOrder) {
    const std::vector<OverlayCase> cases = {
        {"delete confirmation: Escape dismisses",
         [](auto& m, auto& card) { m.setPendingDeleteId(card.id); }, keys::escape, false,
         [](auto& m) { EXPECT_FALSE(m.pendingDeleteId()); }},
        {"delete confirmation: a letter is swallowed",
         [](auto& m, auto& card) { m.setPendingDeleteId(card.id); }, keys::a, false,
         [](auto& m) {
             EXPECT_TRUE(m.pendingDeleteId());
             EXPECT_EQ(m.searchText(), "");
         }},
        {"delete before clear: Escape dismisses only the delete",
         [](auto& m, auto& card) {
             m.setPendingClearTemporary(true);
             m.setPendingDeleteId(card.id);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingDeleteId());
             EXPECT_TRUE(m.pendingClearTemporary());
         }},
        {"clear confirmation: Escape dismisses",
         [](auto& m, auto&) { m.setPendingClearTemporary(true); }, keys::escape, false,
         [](auto& m) { EXPECT_FALSE(m.pendingClearTemporary()); }},
        {"clear confirmation while clearing: Escape cannot dismiss",
         [](auto& m, auto&) {
             m.setPendingClearTemporary(true);
             m.setIsClearingTemporary(true);
         },
         keys::escape, false, [](auto& m) { EXPECT_TRUE(m.pendingClearTemporary()); }},
        {"clearing: every key is swallowed", [](auto& m, auto&) { m.setIsClearingTemporary(true); },
         keys::a, false, [](auto& m) { EXPECT_EQ(m.searchText(), ""); }},
        {"clear password: a letter goes to its field",
         [](auto& m, auto&) { m.setPendingClearTemporaryNeedsPassword(true); }, keys::a, true,
         [](auto& m) { EXPECT_TRUE(m.pendingClearTemporaryNeedsPassword()); }},
        {"clear password: Escape dismisses",
         [](auto& m, auto&) { m.setPendingClearTemporaryNeedsPassword(true); }, keys::escape, false,
         [](auto& m) { EXPECT_FALSE(m.pendingClearTemporaryNeedsPassword()); }},
        {"reveal before paste prompt: Escape dismisses the reveal",
         [](auto& m, auto& card) {
             m.setPendingPasswordPasteItem(card);
             m.setPendingTempRevealItem(card);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingTempRevealItem());
             EXPECT_TRUE(m.pendingPasswordPasteItem());
         }},
        {"paste prompt: Return goes to its field",
         [](auto& m, auto& card) { m.setPendingPasswordPasteItem(card); }, keys::returnKey, true,
         [](auto& m) { EXPECT_TRUE(m.pendingPasswordPasteItem()); }},
        {"paste before delete prompt: Escape dismisses the paste",
         [](auto& m, auto& card) {
             m.setPendingPasswordDeleteItem(card);
             m.setPendingPasswordPasteItem(card);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingPasswordPasteItem());
             EXPECT_TRUE(m.pendingPasswordDeleteItem());
         }},
        {"delete before edit prompt: Escape dismisses the delete",
         [](auto& m, auto& card) {
             m.setPendingPasswordEditItem(card);
             m.setPendingPasswordDeleteItem(card);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingPasswordDeleteItem());
             EXPECT_TRUE(m.pendingPasswordEditItem());
         }},
        {"edit prompt before new group: Escape dismisses the edit prompt",
         [](auto& m, auto& card) {
             m.setShowAddGroupSheet(true);
             m.setPendingPasswordEditItem(card);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingPasswordEditItem());
             EXPECT_TRUE(m.showAddGroupSheet());
         }},
        {"new group: Escape empties the name and closes the sheet",
         [](auto& m, auto&) {
             m.setShowAddGroupSheet(true);
             m.setNewGroupName("工作");
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.showAddGroupSheet());
             EXPECT_EQ(m.newGroupName(), "");
         }},
        {"new group: Return goes to its field",
         [](auto& m, auto&) { m.setShowAddGroupSheet(true); }, keys::returnKey, true,
         [](auto& m) { EXPECT_TRUE(m.showAddGroupSheet()); }},
        {"new group before visibility: Escape closes the sheet only",
         [](auto& m, auto& card) {
             m.setPendingPasswordVisibilityItem(card);
             m.setShowAddGroupSheet(true);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.showAddGroupSheet());
             EXPECT_TRUE(m.pendingPasswordVisibilityItem());
         }},
        {"visibility prompt: Escape drops the item and the change",
         [](auto& m, auto& card) {
             m.setPendingPasswordVisibilityItem(card);
             m.setPendingPasswordVisibilityChange(VisibilityType::private_);
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingPasswordVisibilityItem());
             EXPECT_FALSE(m.pendingPasswordVisibilityChange());
         }},
        {"custom title: Escape drops id, visibility and input",
         [](auto& m, auto& card) {
             m.setPendingCustomTitleItemId(card.id);
             m.setPendingCustomTitleVisibility(VisibilityType::semiPrivate);
             m.setCustomTitleInput("标题");
         },
         keys::escape, false,
         [](auto& m) {
             EXPECT_FALSE(m.pendingCustomTitleItemId());
             EXPECT_FALSE(m.pendingCustomTitleVisibility());
             EXPECT_EQ(m.customTitleInput(), "");
         }},
        {"custom title: a letter goes to its field",
         [](auto& m, auto& card) { m.setPendingCustomTitleItemId(card.id); }, keys::a, true,
         [](auto& m) { EXPECT_TRUE(m.pendingCustomTitleItemId()); }},
    };
    for (const OverlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets all transient overlay state and empties the field, so a letter that leaked
        // through would show up as search text.
        model->resetTransientStateForAccountSwitch();
        searchField()->clear();
        c.open(*model, cards[0]);
        // tap reports whether the key went through to the field.
        EXPECT_EQ(keyboard.tap(c.key), c.reachesField);
        c.check(*model);
        // No overlay key closes the panel or copies.
        EXPECT_TRUE(panelOpen());
        EXPECT_TRUE(writes().isEmpty()) << writes().join(", ").toStdString();
    }
}

TEST_F(PanelKeyMonitorTest, ReturnConfirmsTheDeleteOverlay) {
    model->setPendingDeleteId(cards[2].id);
    // Return confirms the pending delete of cards[2]. It neither copies nor passes to the field.
    EXPECT_FALSE(keyboard.tap(keys::returnKey));
    EXPECT_TRUE(isDeleted(cards[2].id));
    EXPECT_FALSE(model->pendingDeleteId());
    EXPECT_TRUE(writes().isEmpty());
}

TEST_F(PanelKeyMonitorTest, KeypadEnterConfirmsTheClearOverlay) {
    model->setPendingClearTemporary(true);
    EXPECT_FALSE(keyboard.tap(keys::keypadEnter));
    EXPECT_FALSE(model->pendingClearTemporary());
    // Without a password the clear starts at once.
    EXPECT_TRUE(model->isClearingTemporary());
    // The clear runs on the manual clock, so the clock must advance before the visible items can
    // empty.
    clock.advance(1000);
    EXPECT_TRUE(waitFor([&] { return model->store().visibleItems().empty(); }));
}

TEST_F(PanelKeyMonitorTest, EscapeWithNothingOpenClosesThePanel) {
    // With no overlay open, Escape closes the panel and hides it in the model.
    EXPECT_FALSE(keyboard.tap(keys::escape));
    EXPECT_FALSE(panelOpen());
    EXPECT_FALSE(model->isPanelVisible());
}

// --- Backspace --------------------------------------------------------------------------

TEST_F(PanelKeyMonitorTest, BackspaceEditsTheSearchAndDeletesOnlyAfterAPause) {
    type("it");
    ASSERT_EQ(model->searchText(), "it");
    // While the search has text, Backspace goes to the field and edits it.
    EXPECT_TRUE(keyboard.tap(keys::backspace));
    EXPECT_TRUE(keyboard.tap(keys::backspace));
    EXPECT_EQ(model->searchText(), "");

    // Held on past the last character: each press within the pause only
    // restarts it.
    clock.advance(PanelKeyMonitor::searchEditPauseMs - 1);
    // Each press comes one millisecond before the pause ends, so the two advances together exceed
    // one pause. The deletion still does not start, because every press restarts the pause.
    EXPECT_TRUE(keyboard.tap(keys::backspace));
    clock.advance(PanelKeyMonitor::searchEditPauseMs - 1);
    EXPECT_TRUE(keyboard.tap(keys::backspace));
    EXPECT_FALSE(model->pendingDeleteId());

    // A full pause with no press, so the next Backspace is taken to delete the selected card.
    clock.advance(PanelKeyMonitor::searchEditPauseMs);
    ASSERT_TRUE(model->selectedItem());
    const QString selected = model->selectedItem()->id;
    EXPECT_FALSE(keyboard.tap(keys::backspace));
    // Deleting asks first (confirmBeforeDelete is on).
    EXPECT_EQ(model->pendingDeleteId(), selected);
}

TEST_F(PanelKeyMonitorTest, BackspaceGoesToTheFieldWhileATextInputIsOpen) {
    // One open text input is enough to send Backspace to the field, however long the pause.
    model->setActiveInputCount(1);
    clock.advance(10'000);
    EXPECT_TRUE(keyboard.tap(keys::backspace));
    EXPECT_FALSE(model->pendingDeleteId());
}

// --- Return, digits, arrows -------------------------------------------------------------

TEST_F(PanelKeyMonitorTest, ReturnCopiesAndPastesTheSelectedCard) {
    // `modifier`, if set, is held around the key. `written` is the expected log prefix before the
    // card id.
    struct Case {
        const char* name;
        std::optional<TestKey> modifier;
        TestKey key;
        QString written;
    };
    const std::vector<Case> cases = {
        {"Return", std::nullopt, keys::returnKey, "write "},
        {"keypad Enter", std::nullopt, keys::keypadEnter, "write "},
        {"Ctrl+Return: plain text", keys::control, keys::returnKey, "plainText "},
        {"Shift+Return", keys::shift, keys::returnKey, "write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and counters are read afresh for each case, so each case's single write and
        // single read are measured alone.
        log->clear();
        const int posted = poster->postedCount();
        const int reads = persistence->calls("fetchFullImageData");
        // Reopened because the previous case's paste closed the panel.
        openPanel();
        model->setSelectedIndex(1);
        if (c.modifier) keyboard.hold(*c.modifier);
        EXPECT_FALSE(keyboard.tap(c.key));
        if (c.modifier) keyboard.release(*c.modifier);
        ASSERT_TRUE(copyFinished());
        EXPECT_EQ(writes(), QStringList{c.written + cards[1].id});
        // One copy: a second would have read the card's rich text again,
        // even where it superseded the first.
        EXPECT_LE(persistence->calls("fetchFullImageData") - reads, 1);
        // The paste closes the panel on the next turn and types Ctrl+V after
        // the delay.
        drainEvents();
        // Only after events drain is the panel closed.
        EXPECT_FALSE(panelOpen());
        // The Ctrl+V event is posted only once the paste delay has passed on the manual clock.
        clock.advance(StatusBarController::pasteDelayMs);
        EXPECT_EQ(poster->postedCount(), posted + 1);
    }
}

TEST_F(PanelKeyMonitorTest, ReturnGoesToTheFieldWhileATextInputIsOpen) {
    model->setActiveInputCount(1);
    EXPECT_TRUE(keyboard.tap(keys::returnKey));
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_TRUE(panelOpen());
}

TEST_F(PanelKeyMonitorTest, CtrlWithADigitPastesThatCard) {
    const int reads = persistence->calls("fetchFullImageData");
    keyboard.hold(keys::control);
    // Ctrl+5 selects index 4, because digit n picks card n - 1. It copies that card once.
    EXPECT_FALSE(keyboard.tap(keys::digit5));
    keyboard.release(keys::control);
    EXPECT_EQ(model->selectedIndex(), 4);
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(writes(), QStringList{"write " + cards[4].id});
    EXPECT_EQ(persistence->calls("fetchFullImageData") - reads, 1) << "one copy";
}

TEST_F(PanelKeyMonitorTest, DigitsWithoutCtrlAndCtrlZeroGoToTheField) {
    keyboard.hold(keys::control);
    // Ctrl+0 names no card, so it passes to the field. It adds no search text: only the plain 5
    // below does.
    EXPECT_TRUE(keyboard.tap(keys::digit0));
    keyboard.release(keys::control);
    EXPECT_TRUE(keyboard.tap(keys::digit5));
    EXPECT_EQ(model->searchText(), "5");
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_TRUE(panelOpen());
}

TEST_F(PanelKeyMonitorTest, ArrowsMoveTheSelectionByCardAndByPage) {
    // With page size 5, Right goes 0→1, Down 1→6, Up 6→1 and Left 1→0.
    model->setPageSize(5);
    EXPECT_FALSE(keyboard.tap(keys::right));
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_FALSE(keyboard.tap(keys::down));
    EXPECT_EQ(model->selectedIndex(), 6);
    EXPECT_FALSE(keyboard.tap(keys::up));
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_FALSE(keyboard.tap(keys::left));
    EXPECT_EQ(model->selectedIndex(), 0);
}

TEST_F(PanelKeyMonitorTest, ArrowsGoToTheFieldWhileATextInputIsOpen) {
    // With an input open, arrows pass to the field and the selection stays at 0.
    model->setActiveInputCount(1);
    EXPECT_TRUE(keyboard.tap(keys::right));
    EXPECT_TRUE(keyboard.tap(keys::left));
    EXPECT_EQ(model->selectedIndex(), 0);
}

TEST_F(PanelKeyMonitorTest, CtrlArrowsSwitchGroupsWithoutMovingTheSelection) {
    // seedGroup adds a second group next to the temporary one, giving the two groups asserted
    // below.
    const ClipboardGroup work = seedGroup("工作", 1);
    model->store().loadGroups();
    ASSERT_EQ(model->store().groups().size(), 2u);
    model->setSelectedIndex(2);

    keyboard.hold(keys::control);
    EXPECT_FALSE(keyboard.tap(keys::right));
    keyboard.release(keys::control);
    // Ctrl+Right switches to the next group and the selected index becomes 0.
    EXPECT_EQ(model->store().currentGroupId(), work.id);
    EXPECT_EQ(model->selectedIndex(), 0);

    keyboard.hold(keys::control);
    EXPECT_FALSE(keyboard.tap(keys::left));
    keyboard.release(keys::control);
    // Ctrl+Left switches back to the temporary group.
    EXPECT_EQ(model->store().currentGroupId(), temp());
}

TEST_F(PanelKeyMonitorTest, TheGroupSwitchFollowsItsShortcut) {
    const ClipboardGroup work = seedGroup("工作", 1);
    model->store().loadGroups();
    GroupSwitchShortcut altArrows;
    // The shortcut now uses the option modifier, which the Alt key produces in this test.
    altArrows.modifierFlags = KeyTranslation::eventOption;
    model->setGroupSwitchShortcut(altArrows);

    // Ctrl+Right is a plain Right now.
    keyboard.hold(keys::control);
    EXPECT_FALSE(keyboard.tap(keys::right));
    keyboard.release(keys::control);
    // Ctrl no longer switches groups, so Right only moves the selection from 0 to 1.
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_EQ(model->store().currentGroupId(), temp());

    keyboard.hold(keys::alt);
    EXPECT_FALSE(keyboard.tap(keys::right));
    keyboard.release(keys::alt);
    EXPECT_EQ(model->store().currentGroupId(), work.id);
}

// Arrows edit the caret until it sits at the end they point to. Only then do they move the
// selection.
TEST_F(PanelKeyMonitorTest, ArrowsMoveTheCaretUntilItReachesAnEndOfTheSearch) {
    type("it");
    model->setSelectedIndex(3);
    QLineEdit* field = searchField();
    // Typing leaves the caret after "it", at position 2, the end.
    ASSERT_EQ(field->cursorPosition(), 2);

    // At the end: Right moves the selection, Left the caret.
    EXPECT_FALSE(keyboard.tap(keys::right));
    EXPECT_EQ(model->selectedIndex(), 4);
    EXPECT_TRUE(keyboard.tap(keys::left));
    EXPECT_TRUE(keyboard.tap(keys::left));
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_EQ(model->selectedIndex(), 4);
    // At the start: Left moves the selection, Right the caret.
    EXPECT_FALSE(keyboard.tap(keys::left));
    EXPECT_EQ(model->selectedIndex(), 3);
    // From the start, Right moves the caret from 0 to 1 instead of changing the selection.
    EXPECT_TRUE(keyboard.tap(keys::right));
    EXPECT_EQ(field->cursorPosition(), 1);

    // A selection in the field keeps both arrows there.
    field->selectAll();
    EXPECT_TRUE(keyboard.tap(keys::right));
    EXPECT_EQ(model->selectedIndex(), 3);
}

TEST_F(PanelKeyMonitorTest, CaretPositionsCountUtf16Units) {
    QLineEdit* field = searchField();
    // One character outside the basic plane: two UTF-16 units.
    field->setText(QString::fromUtf8("\xF0\x9F\x93\x8B"));
    model->setSearchText(field->text());
    // QString counts the character as two units, so position 2 is after both of them and is the
    // end.
    field->setCursorPosition(2);
    EXPECT_TRUE(controller->searchCaretBoundary().atEnd);
    EXPECT_FALSE(controller->searchCaretBoundary().atStart);
    field->setCursorPosition(0);
    EXPECT_TRUE(controller->searchCaretBoundary().atStart);
}

TEST_F(PanelKeyMonitorTest, KeysGoToTheFieldWhileAnInputMethodComposes) {
    QLineEdit* field = searchField();
    // A preedit with no commit string: the field is composing, not yet holding text.
    QInputMethodEvent composing(QStringLiteral("yi"), {});
    QApplication::sendEvent(field, &composing);
    for (const TestKey& key : {keys::returnKey, keys::left, keys::right, keys::backspace}) {
        SCOPED_TRACE(key.keysym);
        // The long advance rules out a Backspace pause as the reason Backspace reaches the field.
        clock.advance(10'000);
        EXPECT_TRUE(keyboard.tap(key));
    }
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_FALSE(model->pendingDeleteId());
    // While composing, the caret reports neither start nor end, so arrows cannot leave the field.
    EXPECT_EQ(controller->searchCaretBoundary().atStart, false);
    EXPECT_EQ(controller->searchCaretBoundary().atEnd, false);

    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("一"));
    QApplication::sendEvent(field, &committed);
    // After the commit, composition is over and Return is taken again, copying one card.
    EXPECT_FALSE(keyboard.tap(keys::returnKey));
    ASSERT_TRUE(copyFinished());
    EXPECT_EQ(writes().size(), 1);
}

TEST_F(PanelKeyMonitorTest, TheFieldsOwnEditingShortcutsReachIt) {
    QLineEdit* field = searchField();
    type("it");
    keyboard.hold(keys::control);
    // Ctrl with a letter is not a card shortcut, so select all, copy, cut, paste and undo all pass
    // to the field.
    EXPECT_TRUE(keyboard.tap(keys::a));
    EXPECT_EQ(field->selectedText(), "it");
    EXPECT_TRUE(keyboard.tap(keys::c));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "it");
    EXPECT_TRUE(keyboard.tap(keys::x));
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(keyboard.tap(keys::v));
    // Two pastes of "it" give "itit", and Ctrl+Z below undoes one of them.
    EXPECT_TRUE(keyboard.tap(keys::v));
    EXPECT_EQ(field->text(), "itit");
    EXPECT_TRUE(keyboard.tap(keys::z));
    EXPECT_EQ(field->text(), "it");
    keyboard.release(keys::control);
    // The model's search text follows what the field edits left behind.
    EXPECT_EQ(model->searchText(), "it");
    EXPECT_TRUE(panelOpen());
}

// --- Modifier holds ---------------------------------------------------------------------

TEST_F(PanelKeyMonitorTest, HoldingCtrlAloneSetsTheHoldAfterADelay) {
    keyboard.hold(keys::control);
    // One millisecond short of the delay no hold is set. The next millisecond sets it.
    clock.advance(PanelKeyMonitor::holdDelayMs - 1);
    EXPECT_FALSE(model->isCommandHeld());
    clock.advance(1);
    EXPECT_TRUE(model->isCommandHeld());

    // Another modifier breaks it at once; letting go of it starts over.
    keyboard.hold(keys::shift);
    EXPECT_FALSE(model->isCommandHeld());
    keyboard.release(keys::shift);
    clock.advance(PanelKeyMonitor::holdDelayMs);
    EXPECT_TRUE(model->isCommandHeld());
    keyboard.release(keys::control);
    // Releasing Ctrl ends the hold immediately.
    EXPECT_FALSE(model->isCommandHeld());
}

TEST_F(PanelKeyMonitorTest, CapsLockBreaksTheCtrlHold) {
    // With Caps Lock already on, Ctrl alone never becomes a hold, however long it is held.
    keyboard.setCapsLock(true);
    keyboard.hold(keys::control);
    clock.advance(1000);
    EXPECT_FALSE(model->isCommandHeld());
    keyboard.release(keys::control);

    // Caps Lock pressed while Ctrl is held locks on its press.
    keyboard.setCapsLock(false);
    keyboard.hold(keys::control);
    keyboard.hold(keys::capsLock);
    keyboard.setCapsLock(true);
    keyboard.release(keys::capsLock);
    clock.advance(1000);
    EXPECT_FALSE(model->isCommandHeld());
}

TEST_F(PanelKeyMonitorTest, SuperWithCtrlIsNoCtrlHold) {
    // Super alongside Ctrl blocks the hold. Releasing Super restarts the full delay.
    keyboard.hold(keys::control);
    keyboard.hold(keys::super);
    clock.advance(1000);
    EXPECT_FALSE(model->isCommandHeld());
    keyboard.release(keys::super);
    clock.advance(PanelKeyMonitor::holdDelayMs);
    EXPECT_TRUE(model->isCommandHeld());
}

TEST_F(PanelKeyMonitorTest, HoldingTheHotKeysModifiersSetsThePreviewHold) {
    // The test relies on the default shortcut's modifiers being Ctrl and Shift. Holding both sets
    // the preview hold after the delay.
    ASSERT_EQ(model->globalShortcut(), GlobalHotKeyManager::Shortcut::defaultShortcut());
    keyboard.hold(keys::control);
    keyboard.hold(keys::shift);
    clock.advance(PanelKeyMonitor::holdDelayMs);
    EXPECT_TRUE(model->isPreviewModifierHeld());
    // With Shift also down, Ctrl is not alone, so there is no command hold.
    EXPECT_FALSE(model->isCommandHeld());
    keyboard.release(keys::shift);
    // Releasing one of the shortcut's modifiers clears the preview hold at once.
    EXPECT_FALSE(model->isPreviewModifierHeld());
}

TEST_F(PanelKeyMonitorTest, AHotKeyWithoutModifiersHasNoPreviewHold) {
    // This shortcut has no modifiers, so neither Ctrl nor Shift held alone sets a preview hold,
    // before or after release.
    model->setGlobalShortcut(GlobalHotKeyManager::Shortcut{9, 0});
    for (const TestKey& modifier : {keys::control, keys::shift}) {
        keyboard.hold(modifier);
        clock.advance(1000);
        EXPECT_FALSE(model->isPreviewModifierHeld());
        keyboard.release(modifier);
        clock.advance(1000);
        EXPECT_FALSE(model->isPreviewModifierHeld());
    }
}

TEST_F(PanelKeyMonitorTest, ClosingThePanelEndsTheHolds) {
    keyboard.hold(keys::control);
    clock.advance(PanelKeyMonitor::holdDelayMs);
    ASSERT_TRUE(model->isCommandHeld());
    // Closing clears any hold and uninstalls the monitor, so no held state outlives the panel.
    controller->closePanel();
    EXPECT_FALSE(model->isCommandHeld());
    EXPECT_FALSE(controller->isKeyboardMonitorInstalled());
}

// --- Card-menu chord --------------------------------------------------------------------

TEST_F(PanelKeyMonitorTest, TheCardMenuChordOpensOncePerPress) {
    // Here the chord is Ctrl+Alt. hold returns false when the monitor takes the key that completes
    // it.
    model->setSelectedIndex(2);
    keyboard.hold(keys::control);
    // The key that completes the chord is taken.
    EXPECT_FALSE(keyboard.hold(keys::alt));
    EXPECT_EQ(cardMenus, QStringList{cards[2].id});

    // Adding Shift breaks the chord; letting go forms it again.
    EXPECT_TRUE(keyboard.hold(keys::shift));
    EXPECT_FALSE(keyboard.release(keys::shift));
    EXPECT_EQ(cardMenus.size(), 2);
    // Other keys while it is held do not reopen it.
    keyboard.tap(keys::right);
    EXPECT_EQ(cardMenus.size(), 2);
    keyboard.release(keys::alt);
    // Releasing Alt and pressing it again forms a new chord, so a third menu opens.
    EXPECT_FALSE(keyboard.hold(keys::alt));
    EXPECT_EQ(cardMenus.size(), 3);
}

TEST_F(PanelKeyMonitorTest, TheCardMenuChordOpensNothingOverAnOverlayOrInput) {
    // Each case sets one state that must block the chord. "no card" selects an index with no card
    // behind it.
    const std::vector<std::pair<const char*, std::function<void(CorvantileAppModel&)>>> cases = {
        {"delete confirmation", [&](auto& m) { m.setPendingDeleteId(cards[0].id); }},
        {"text input", [](auto& m) { m.setActiveInputCount(1); }},
        {"editor", [](auto& m) { m.setShowNewTextPanel(true); }},
        {"edit", [&](auto& m) { m.setPendingEditItem(cards[0]); }},
        {"new group", [](auto& m) { m.setShowAddGroupSheet(true); }},
        {"clear password", [](auto& m) { m.setPendingClearTemporaryNeedsPassword(true); }},
        {"no card", [](auto& m) { m.setSelectedIndex(99); }},
    };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        // The reset and reselection give each case a clean model with card 0 selected before its
        // state is applied.
        model->resetTransientStateForAccountSwitch();
        model->setSelectedIndex(0);
        open(*model);
        EXPECT_FALSE(controller->canShowSelectedCardMenuFromShortcut());
        keyboard.hold(keys::control);
        // Blocked, the completing Alt passes through instead of being taken.
        EXPECT_TRUE(keyboard.hold(keys::alt));
        // Lets go of every held key so the next case starts with no modifiers down.
        keyboard.releaseAll();
        EXPECT_TRUE(cardMenus.isEmpty());
    }
}

// Every modifier keysym from KeyTranslation must count as a modifier, and every ordinary key must
// not.
TEST_F(PanelKeyMonitorTest, EveryModifierKeyAndOnlyThoseChangeTheModifierState) {
    // The group switch key of layouts with a second group is one too: taken
    // for a key, it would be eaten by an open confirmation.
    for (const KeyTranslation::ModifierKey& key : KeyTranslation::modifierKeys())
        EXPECT_TRUE(PanelKeyMonitor::isModifierKeysym(key.keysym)) << key.keysym;
    for (const KeyTranslation::Key& key : KeyTranslation::keys())
        EXPECT_FALSE(PanelKeyMonitor::isModifierKeysym(key.keysym)) << key.keysym;
}

TEST_F(PanelKeyMonitorTest, WithoutAChordTheModifiersOnlyPass) {
    // With this card-menu shortcut no chord forms, so Ctrl and Alt both pass and no menu opens.
    model->setCardMenuShortcut(CardMenuShortcut{0});
    keyboard.hold(keys::control);
    EXPECT_TRUE(keyboard.hold(keys::alt));
    EXPECT_TRUE(cardMenus.isEmpty());
}

}  // namespace
}  // namespace corvantile::test

/*
 * Filters every application event while installed, but judges only key events bound for widgets of
 * the visible panel window, and each key only at the first widget it reaches. A key's native scan
 * code becomes a keysym through the hooks and then a stored key code. Modifier keys drive the hold
 * timers and the card-menu chord. Other presses go to decide(), which chooses overlay or workspace
 * rules from the model's pending state and returns a Decision that perform() applies to the model
 * or the hooks. Input-method events are only observed, to tell when a field is composing.
 */
#include "StatusBar/PanelKeyMonitor.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/KeyTranslation.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <array>
#include <utility>

namespace corvantile {

namespace {

// The X state's Caps Lock bit (LockMask), as native modifiers carry it.
constexpr quint32 xLockMask = 1u << 1;

// Ctrl with a digit pastes the card at the digit's place (1 is the first).
constexpr std::array<std::pair<quint32, qint64>, 9> kDigitIndexes{{
    {18, 0},
    {19, 1},
    {20, 2},
    {21, 3},
    {23, 4},
    {22, 5},
    {26, 6},
    {28, 7},
    {25, 8},
}};

// Linear search of the table; nullopt when the code matches no entry.
std::optional<qint64> digitIndex(quint32 keyCode) {
    for (const auto& [code, index] : kDigitIndexes) {
        if (code == keyCode) return index;
    }
    return std::nullopt;
}

}  // namespace

PanelKeyMonitor::PanelKeyMonitor(CorvantileAppModel& model, Clock& clock, Hooks hooks,
                                 QObject* parent)
    : QObject(parent), m_model(model), m_clock(clock), m_hooks(std::move(hooks)) {}

// remove() does nothing if install() never ran.
PanelKeyMonitor::~PanelKeyMonitor() {
    remove();
    cancelHolds();
}

// A second install only retargets the panel and clears composition tracking; the filter is added
// to the application once, so installs never stack.
void PanelKeyMonitor::install(QWidget* panel) {
    m_panel = panel;
    m_composingWidget = nullptr;
    if (m_installed) return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void PanelKeyMonitor::remove() {
    if (!m_installed) return;
    // The application may already be gone during teardown.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    m_installed = false;
}

void PanelKeyMonitor::cancelHolds() {
    // std::exchange zeroes each stored id as it is cancelled, so no later code sees a live timer.
    m_clock.cancel(std::exchange(m_commandHoldTimer, 0));
    m_clock.cancel(std::exchange(m_previewHoldTimer, 0));
}

// --- Event entry ------------------------------------------------------------------------

bool PanelKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Input-method events are watched but never eaten; of the rest, only the three key event types
    // go on.
    switch (event->type()) {
        case QEvent::InputMethod:
            trackComposition(watched, event);
            return false;
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            break;
        default:
            return false;
    }
    // m_panel is a QPointer, so a destroyed panel reads as null and the filter stands aside.
    if (!m_panel || !m_panel->isVisible() || !isFirstReceiver(watched)) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const std::optional<quint32> keysym =
        m_hooks.keysymForScanCode ? m_hooks.keysymForScanCode(key.nativeScanCode()) : std::nullopt;
    if (keysym && isModifierKeysym(*keysym)) {
        // A modifier changes nothing by repeating, and alone it never makes a
        // shortcut.
        if (event->type() == QEvent::ShortcutOverride || key.isAutoRepeat()) return false;
        return handleModifierKey(key, *keysym);
    }
    // Every action happens on the press, so releases of other keys never matter.
    if (event->type() == QEvent::KeyRelease) return false;

    const std::optional<quint32> keyCode =
        keysym ? KeyTranslation::keyCodeForKeysym(*keysym) : std::nullopt;
    const Decision decision = decide(keyCode, flagsOfKeyPress(key));
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted, the key comes as a press (which is eaten below) instead of
        // triggering a shortcut.
        if (decision.consume) event->accept();
        return decision.consume;
    }
    // Only the real press acts and records, so a key seen first as ShortcutOverride and then as
    // KeyPress acts once.
    perform(decision);
    return decision.consume;
}

bool PanelKeyMonitor::isFirstReceiver(QObject* watched) const {
    // A key the focused widget leaves goes on to its parents, through this
    // filter each time; it is judged once, where it arrives.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Example: with the search field focused, a key is judged at the field, then rejected at each
    // parent it bubbles to. With nothing in the panel focused, only the panel itself judges.
    if (!widget || widget->window() != m_panel) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == m_panel) return widget == focus;
    return widget == m_panel;
}

void PanelKeyMonitor::trackComposition(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_panel || widget->window() != m_panel) return;
    const auto& input = static_cast<const QInputMethodEvent&>(*event);
    // A non-empty preedit marks the widget as composing. An empty one (commit or cancel) clears it
    // only for that same widget.
    if (!input.preeditString().isEmpty()) {
        m_composingWidget = widget;
    } else if (m_composingWidget == widget) {
        m_composingWidget = nullptr;
    }
}

bool PanelKeyMonitor::isComposing() const {
    // Composition counts only while the composing widget still has focus.
    return m_composingWidget && m_composingWidget == QApplication::focusWidget();
}

// --- Modifier flags ---------------------------------------------------------------------

bool PanelKeyMonitor::isModifierKeysym(quint32 keysym) {
    return KeyTranslation::modifierKey(keysym).has_value();
}

quint64 PanelKeyMonitor::flagsOfKeyPress(const QKeyEvent& event) {
    quint64 flags = KeyTranslation::eventFlagsFromModifiers(event.modifiers());
    // Caps Lock comes from the native X state because Qt's modifier set has no Caps Lock flag.
    if (event.nativeModifiers() & xLockMask) flags |= capsLockFlag;
    return flags;
}

quint64 PanelKeyMonitor::flagsAfterModifierKey(const QKeyEvent& event, quint32 keysym,
                                               std::optional<bool>& capsTurnedOnByPress) {
    const bool press = event.type() == QEvent::KeyPress;
    // The toolkit already counts Shift, Ctrl, Alt and Meta keys in their own
    // event; the Super keys (Meta here) it leaves to the next event.
    quint64 flags = KeyTranslation::eventFlagsFromModifiers(event.modifiers());
    const std::optional<KeyTranslation::ModifierKey> key = KeyTranslation::modifierKey(keysym);
    const auto is = [&key](KeyTranslation::ModifierRole role) { return key && key->role == role; };
    // Example: pressing a Super key alone gives Control set on the press and cleared on the
    // release.
    if (is(KeyTranslation::ModifierRole::super)) {
        flags =
            press ? flags | KeyTranslation::eventControl : flags & ~KeyTranslation::eventControl;
    }
    bool capsLock = event.nativeModifiers() & xLockMask;
    if (is(KeyTranslation::ModifierRole::capsLock)) {
        // Caps Lock locks on the press that finds it off and unlocks on the
        // release that follows the press that found it on.
        if (press) {
            // Example: with Caps off, the press stores true and the release keeps the flag. With
            // Caps on, the press stores false and the release drops it. A release with no stored
            // press counts as on.
            capsTurnedOnByPress = !capsLock;
            capsLock = true;
        } else {
            capsLock = std::exchange(capsTurnedOnByPress, std::nullopt).value_or(true);
        }
    }
    return capsLock ? flags | capsLockFlag : flags;
}

bool PanelKeyMonitor::handleModifierKey(const QKeyEvent& event, quint32 keysym) {
    const quint64 flags = flagsAfterModifierKey(event, keysym, m_capsTurnedOnByPress);
    // Needs flags exactly equal to eventCommand, so Caps Lock or any other modifier beside Ctrl
    // keeps the command hold off.
    updateHold(flags == KeyTranslation::eventCommand, m_commandHoldTimer, m_model.isCommandHeld(),
               &CorvantileAppModel::setIsCommandHeld);
    const quint64 previewChord =
        KeyTranslation::eventFlagsFromCarbon(m_model.globalShortcut().modifiers);
    updateHold(previewChord != 0 && flags == previewChord, m_previewHoldTimer,
               m_model.isPreviewModifierHeld(), &CorvantileAppModel::setIsPreviewModifierHeld);
    // The chord's result decides whether the modifier event is eaten.
    return updateCardMenuShortcutState(flags);
}

void PanelKeyMonitor::updateHold(bool active, Clock::TimerId& timer, bool held,
                                 void (CorvantileAppModel::*setHeld)(bool)) {
    // The setter is called on a plain pointer to the model, never on
    // `m_model`: GCC 12's vptr sanitizer reads the member for a call through
    // a member-function pointer in only one of the call's two branches (the
    // virtual one), and the instrumented build then called the setter on
    // whatever a register held.
    CorvantileAppModel* model = &m_model;
    // Each modifier change cancels the pending timer, so the held flag is set only if the
    // combination stays unchanged for holdDelayMs.
    m_clock.cancel(std::exchange(timer, 0));
    if (!active) {
        (model->*setHeld)(false);
        return;
    }
    // Already held: no new timer, and the flag stays true.
    if (held) return;
    // The clock runs the callback only while the monitor lives (it is the
    // context), so `slot` still points into it then.
    Clock::TimerId* slot = &timer;
    // The callback zeroes the stored id before setting the flag, so a fired timer no longer counts
    // as pending.
    timer = m_clock.singleShot(holdDelayMs, this, [model, slot, setHeld] {
        *slot = 0;
        (model->*setHeld)(true);
    });
}

// --- Card menu --------------------------------------------------------------------------

bool PanelKeyMonitor::updateCardMenuShortcutState(quint64 flags) {
    // Only the chord bits count, and capsLockFlag lies outside chordMask, so Caps Lock never stops
    // a match.
    const quint64 chord = m_model.cardMenuShortcut().modifierFlags & chordMask;
    if (chord == 0 || (flags & chordMask) != chord) {
        // Any non-matching state re-arms the chord for its next press.
        m_cardMenuShortcutWasDown = false;
        return false;
    }
    // One menu per press of the chord.
    if (m_cardMenuShortcutWasDown) return false;
    // Set before the checks, so a press that fails them cannot open the menu later in the same
    // hold.
    m_cardMenuShortcutWasDown = true;
    if (!canShowSelectedCardMenuFromShortcut()) return false;
    QWidget* host = m_hooks.menuHost ? m_hooks.menuHost() : nullptr;
    if (!host) return false;
    if (const std::optional<ClipboardItem> item = m_model.selectedItem()) {
        if (m_hooks.showCardMenu) m_hooks.showCardMenu(*item, host);
    }
    // True even when showCardMenu is unset, so the modifier event is still eaten once the checks
    // pass.
    return true;
}

bool PanelKeyMonitor::canShowSelectedCardMenuFromShortcut() const {
    const CorvantileAppModel& m = m_model;
    // An activeInputCount at or below zero means no text input is active.
    return m.selectedItem().has_value() && m.activeInputCount() <= 0 && !m.pendingDeleteId() &&
           !m.pendingTempRevealItem() && !m.pendingPasswordPasteItem() &&
           !m.pendingPasswordDeleteItem() && !m.pendingPasswordEditItem() &&
           !m.pendingPasswordVisibilityItem() && !m.pendingCustomTitleItemId() &&
           !m.pendingEditItem() && !m.pendingClearTemporary() &&
           !m.pendingClearTemporaryNeedsPassword() && !m.isClearingTemporary() &&
           !m.showAddGroupSheet() && !m.showNewTextPanel();
}

PanelKeyMonitor::CaretBoundary PanelKeyMonitor::searchCaretBoundary() const {
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Every excluded case gives both false, which the arrow rules read as not at a boundary, so
    // the arrow stays with the field.
    if (!field || !m_panel || field->window() != m_panel || isComposing() ||
        field->hasSelectedText()) {
        return {};
    }
    const int caret = field->cursorPosition();
    // Example: in "abc" a caret at 0 gives atStart and at 3 gives atEnd; an empty field gives
    // both.
    return {caret == 0, caret >= field->text().size()};
}

// --- Key presses ------------------------------------------------------------------------

PanelKeyMonitor::Decision PanelKeyMonitor::decide(std::optional<quint32> keyCode,
                                                  quint64 flags) const {
    const CorvantileAppModel& m = m_model;
    // Any pending confirmation, prompt or sheet switches to the overlay rules.
    const bool overlay = m.pendingDeleteId() || m.pendingClearTemporary() ||
                         m.isClearingTemporary() || m.pendingClearTemporaryNeedsPassword() ||
                         m.pendingTempRevealItem() || m.pendingPasswordPasteItem() ||
                         m.pendingPasswordDeleteItem() || m.pendingPasswordEditItem() ||
                         m.showAddGroupSheet() || m.pendingPasswordVisibilityItem() ||
                         m.pendingCustomTitleItemId();
    return overlay ? decideOverlayKey(keyCode) : decideWorkspaceKey(keyCode, flags);
}

PanelKeyMonitor::Decision PanelKeyMonitor::decideOverlayKey(std::optional<quint32> keyCode) const {
    const CorvantileAppModel& m = m_model;
    const bool isReturn =
        keyCode == KeyTranslation::keyReturn || keyCode == KeyTranslation::keyKeypadEnter;
    const bool isEscape = keyCode == KeyTranslation::keyEscape;
    const auto consume = [](Action action) { return Decision{action, true}; };
    // The confirmations take every key: Return confirms, Escape dismisses.
    if (m.pendingDeleteId()) {
        return consume(isReturn   ? Action::confirmPendingDelete
                       : isEscape ? Action::dismissPendingDelete
                                  : Action::none);
    }
    if (m.pendingClearTemporary()) {
        // While a clear is running, Escape cannot dismiss its confirmation, but Return still
        // confirms.
        return consume(isReturn                               ? Action::confirmClearTemporary
                       : isEscape && !m.isClearingTemporary() ? Action::dismissClearTemporary
                                                              : Action::none);
    }
    // A running clear with no pending confirmation swallows every key.
    if (m.isClearingTemporary()) return consume(Action::none);
    // The prompts leave every key but Escape to their own field.
    Action dismissal = Action::none;
    if (m.pendingClearTemporaryNeedsPassword()) {
        dismissal = Action::dismissClearTemporaryPassword;
    } else if (m.pendingTempRevealItem()) {
        dismissal = Action::dismissTempReveal;
    } else if (m.pendingPasswordPasteItem()) {
        dismissal = Action::dismissPasswordPaste;
    } else if (m.pendingPasswordDeleteItem()) {
        dismissal = Action::dismissPasswordDelete;
    } else if (m.pendingPasswordEditItem()) {
        dismissal = Action::dismissPasswordEdit;
    } else if (m.showAddGroupSheet()) {
        dismissal = Action::dismissAddGroup;
    } else if (m.pendingPasswordVisibilityItem()) {
        dismissal = Action::dismissVisibilityPrompt;
    } else {
        // Left over only when the custom-title prompt is the overlay that made decide() choose
        // these rules.
        dismissal = Action::dismissCustomTitle;
    }
    // Other keys pass on, unconsumed and unrecorded, to the prompt's own field.
    return isEscape ? consume(dismissal) : Decision{};
}

PanelKeyMonitor::Decision PanelKeyMonitor::decideWorkspaceKey(std::optional<quint32> keyCode,
                                                              quint64 flags) const {
    const CorvantileAppModel& m = m_model;
    const auto consume = [](Action action, qint64 index = 0) {
        return Decision{action, true, false, index};
    };
    // record passes the key on and notes it as a search edit; pass passes it on without noting it.
    const Decision record{Action::none, false, true};
    const Decision pass{};

    // An input method composing a character needs every key.
    if (isComposing()) return record;

    const GroupSwitchShortcut& groupSwitch = m.groupSwitchShortcut();
    const quint64 groupChord = groupSwitch.modifierFlags & chordMask;
    // Checked before every other rule, even while typing. It needs the chord bits to match exactly
    // and a known key code.
    if (groupChord != 0 && (flags & chordMask) == groupChord && keyCode) {
        if (*keyCode == groupSwitch.previousKeyCode) return consume(Action::previousGroup);
        if (*keyCode == groupSwitch.nextKeyCode) return consume(Action::nextGroup);
    }
    // A key with no key code goes to the search field.
    if (!keyCode) return record;

    const bool typing = m.activeInputCount() >= 1;
    switch (*keyCode) {
        case KeyTranslation::keyEscape:
            return consume(Action::closePanel);
        case KeyTranslation::keyBackspace: {
            // Backspace edits the field while there is a query, search text or an active input.
            if (m.hasSearchQuery() || typing || !m.searchText().isEmpty()) return record;
            // Example: a Backspace 150 ms after the last recorded edit only records. One at 400 ms
            // or later, or before any recorded edit, deletes the selected card.
            const bool paused =
                !m_lastSearchEditAt || m_clock.nowMs() - *m_lastSearchEditAt >= searchEditPauseMs;
            // Holding Backspace through the last character of the search
            // must not go on to delete cards.
            return paused ? consume(Action::removeSelectedItem) : record;
        }
        case KeyTranslation::keyReturn:
        case KeyTranslation::keyKeypadEnter:
            if (typing) return pass;
            // Return with the Command flag copies as plain text, plain Return copies normally;
            // during typing Return is left to the field.
            return consume((flags & KeyTranslation::eventCommand)
                               ? Action::copySelectedItemAsPlainText
                               : Action::copySelectedItem);
        case KeyTranslation::keyRightArrow:
            // With search text, Right moves the selection only once the caret is at the end;
            // before that the caret moves in the field.
            if (typing || (!m.searchText().isEmpty() && !searchCaretBoundary().atEnd))
                return record;
            return consume(Action::selectNext);
        case KeyTranslation::keyLeftArrow:
            if (typing || (!m.searchText().isEmpty() && !searchCaretBoundary().atStart)) {
                return record;
            }
            return consume(Action::selectPrevious);
        case KeyTranslation::keyDownArrow:
            // Up and Down page the selection even while typing, unless an input method is
            // composing.
            return consume(Action::selectPageNext);
        case KeyTranslation::keyUpArrow:
            return consume(Action::selectPagePrevious);
        default:
            break;
    }
    if (const std::optional<qint64> index = digitIndex(*keyCode)) {
        // A digit without Ctrl goes to the field without being noted as a search edit.
        return (flags & KeyTranslation::eventCommand) ? consume(Action::pasteItem, *index) : pass;
    }
    return record;
}

void PanelKeyMonitor::perform(const Decision& decision) {
    // The time is taken before the action, and only for record decisions.
    if (decision.record) m_lastSearchEditAt = m_clock.nowMs();
    CorvantileAppModel& m = m_model;
    switch (decision.action) {
        case Action::none:
            break;
        case Action::confirmPendingDelete:
            m.confirmPendingDelete();
            break;
        case Action::dismissPendingDelete:
            m.setPendingDeleteId(std::nullopt);
            break;
        case Action::confirmClearTemporary:
            m.confirmClearTemporary();
            break;
        case Action::dismissClearTemporary:
            m.setPendingClearTemporary(false);
            break;
        case Action::dismissClearTemporaryPassword:
            m.setPendingClearTemporaryNeedsPassword(false);
            break;
        case Action::dismissTempReveal:
            m.setPendingTempRevealItem(std::nullopt);
            break;
        case Action::dismissPasswordPaste:
            m.setPendingPasswordPasteItem(std::nullopt);
            break;
        case Action::dismissPasswordDelete:
            m.setPendingPasswordDeleteItem(std::nullopt);
            break;
        case Action::dismissPasswordEdit:
            m.setPendingPasswordEditItem(std::nullopt);
            break;
        case Action::dismissAddGroup:
            m.setNewGroupName(QString());
            m.setShowAddGroupSheet(false);
            break;
        case Action::dismissVisibilityPrompt:
            m.setPendingPasswordVisibilityItem(std::nullopt);
            m.setPendingPasswordVisibilityChange(std::nullopt);
            break;
        case Action::dismissCustomTitle:
            m.setPendingCustomTitleItemId(std::nullopt);
            m.setPendingCustomTitleVisibility(std::nullopt);
            m.setCustomTitleInput(QString());
            break;
        case Action::previousGroup:
            m.switchGroupRelative(-1);
            break;
        case Action::nextGroup:
            m.switchGroupRelative(1);
            break;
        case Action::closePanel:
            // Skipped when no closePanel hook was given.
            if (m_hooks.closePanel) m_hooks.closePanel();
            break;
        case Action::removeSelectedItem:
            m.removeSelectedItem();
            break;
        case Action::copySelectedItem:
            m.copySelectedItem();
            break;
        case Action::copySelectedItemAsPlainText:
            m.copySelectedItemAsPlainText();
            break;
        case Action::selectNext:
            m.selectNext();
            break;
        case Action::selectPrevious:
            m.selectPrevious();
            break;
        case Action::selectPageNext:
            m.selectPageNext();
            break;
        case Action::selectPagePrevious:
            m.selectPagePrevious();
            break;
        case Action::pasteItem:
            // The index comes from the digit table, zero-based.
            m.pasteItem(decision.index);
            break;
    }
}

}  // namespace corvantile

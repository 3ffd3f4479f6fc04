#pragma once

#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace corvantile {

class CorvantileAppModel;

// The panel's keyboard: an application event filter, installed while the
// panel is on screen as the workspace, that sees every key of the panel's
// widgets before they do. Each key either goes on to the focused field (the
// search field, an overlay's field) or is taken here: selection moves, copy
// and paste, delete, group switch, Ctrl with a digit, and the confirmation
// and dismissal of the overlays the panel views draw from the model's
// pending actions. Modifier keys drive the hold states (Ctrl held, the hot
// key's modifiers held) and the chord that opens the selected card's menu.
//
// Keys are named by position: the native scan code (the X key code) gives
// the key's unshifted symbol, which KeyTranslation turns into the stored key
// code, whatever the layout or the modifiers make of the key's text.
// Modifier flags are event-style (Command = Ctrl here, see KeyTranslation)
// and hold Caps Lock too, which breaks "exactly Ctrl".
//
// A key taken here is taken twice over: its ShortcutOverride is accepted, so
// no shortcut acts on it, and its press is eaten, so no field does. Only the
// press acts. Main thread.
class PanelKeyMonitor final : public QObject {
    Q_OBJECT

public:
    // How long a modifier combination must be held.
    static constexpr qint64 holdDelayMs = 50;
    // A Backspace this soon after the last edit of the search field only
    // keeps editing; after the pause it deletes the selected card.
    static constexpr qint64 searchEditPauseMs = 400;
    // Caps Lock among the event-style flags; the four modifiers together.
    static constexpr quint64 capsLockFlag = 1ull << 16;
    static constexpr quint64 chordMask = 0x1E0000;

    struct Hooks {
        std::function<void()> closePanel;
        // The unshifted key symbol of a native scan code; nothing when the
        // key has none (or there is no keyboard mapping).
        std::function<std::optional<quint32>(quint32 scanCode)> keysymForScanCode;
        // The view the card menu belongs to (the panel's root); null when gone.
        std::function<QWidget*()> menuHost;
        // Opens `item`'s card menu at its card in `host`; the chord has passed
        // every check. Opens nothing when the card's place is unknown.
        std::function<void(const ClipboardItem& item, QWidget* host)> showCardMenu;
    };

    struct CaretBoundary {
        bool atStart = false;
        bool atEnd = false;
    };

    // `clock` and `model` must outlive the monitor.
    PanelKeyMonitor(CorvantileAppModel& model, Clock& clock, Hooks hooks,
                    QObject* parent = nullptr);
    ~PanelKeyMonitor() override;

    // Watches the keys of `panel`'s widgets until remove().
    void install(QWidget* panel);
    void remove();
    bool isInstalled() const { return m_installed; }

    // Drops the pending hold timers (the model's flags stay as they are).
    void cancelHolds();

    // A modifier change: true when the card-menu chord used it (it is then
    // eaten). Opens the menu once per press of the chord.
    bool updateCardMenuShortcutState(quint64 flags);
    // A card is selected and no overlay, sheet, prompt, text input or editor
    // is open.
    bool canShowSelectedCardMenuFromShortcut() const;
    // Where the caret of the panel's focused line edit is, in UTF-16 units;
    // both false with a selection, while an input method composes, or when
    // the focus is not in a line edit.
    CaretBoundary searchCaretBoundary() const;
    // When a key last went to the search field; nothing before the first.
    std::optional<qint64> lastSearchEditAt() const { return m_lastSearchEditAt; }

    // The event-style flags after a modifier key's press or release (the X
    // server reports the state from before the key).
    static quint64 flagsAfterModifierKey(const QKeyEvent& event, quint32 keysym,
                                         std::optional<bool>& capsTurnedOnByPress);
    // The flags a key press carries.
    static quint64 flagsOfKeyPress(const QKeyEvent& event);
    static bool isModifierKeysym(quint32 keysym);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Action {
        none,
        confirmPendingDelete,
        dismissPendingDelete,
        confirmClearTemporary,
        dismissClearTemporary,
        dismissClearTemporaryPassword,
        dismissTempReveal,
        dismissPasswordPaste,
        dismissPasswordDelete,
        dismissPasswordEdit,
        dismissAddGroup,
        dismissVisibilityPrompt,
        dismissCustomTitle,
        previousGroup,
        nextGroup,
        closePanel,
        removeSelectedItem,
        copySelectedItem,
        copySelectedItemAsPlainText,
        selectNext,
        selectPrevious,
        selectPageNext,
        selectPagePrevious,
        pasteItem,
    };
    struct Decision {
        Action action = Action::none;
        bool consume = false;
        // The key goes to the search field: note when.
        bool record = false;
        qint64 index = 0;
    };

    bool isFirstReceiver(QObject* watched) const;
    void trackComposition(QObject* watched, QEvent* event);
    bool isComposing() const;
    bool handleModifierKey(const QKeyEvent& event, quint32 keysym);
    void updateHold(bool active, Clock::TimerId& timer, bool held,
                    void (CorvantileAppModel::*setHeld)(bool));
    Decision decide(std::optional<quint32> keyCode, quint64 flags) const;
    Decision decideOverlayKey(std::optional<quint32> keyCode) const;
    Decision decideWorkspaceKey(std::optional<quint32> keyCode, quint64 flags) const;
    void perform(const Decision& decision);

    CorvantileAppModel& m_model;
    Clock& m_clock;
    Hooks m_hooks;
    QPointer<QWidget> m_panel;
    bool m_installed = false;
    std::optional<qint64> m_lastSearchEditAt;
    Clock::TimerId m_commandHoldTimer = 0;
    Clock::TimerId m_previewHoldTimer = 0;
    bool m_cardMenuShortcutWasDown = false;
    std::optional<bool> m_capsTurnedOnByPress;
    QPointer<QWidget> m_composingWidget;
};

}  // namespace corvantile

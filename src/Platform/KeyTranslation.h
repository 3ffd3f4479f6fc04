#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

namespace corvantile {

// The one table between the stored key records and this desktop.
//
// Shortcut records keep the key codes and modifier masks they were saved with
// (Apple virtual key codes; Carbon modifier masks for the global hot key,
// event-style modifier flags for the panel shortcuts), so stored settings and
// synced rows stay readable everywhere. Only grabbing and showing translate:
// Command ⇄ Ctrl, Option ⇄ Alt, Control ⇄ Super (Qt's Meta), Shift ⇄ Shift.
class KeyTranslation {
public:
    // Carbon modifier mask bits.
    static constexpr quint32 carbonCommand = 0x100;
    static constexpr quint32 carbonShift = 0x200;
    static constexpr quint32 carbonOption = 0x800;
    static constexpr quint32 carbonControl = 0x1000;

    // Event-style modifier flags.
    static constexpr quint64 eventCommand = 1ull << 20;
    static constexpr quint64 eventShift = 1ull << 17;
    static constexpr quint64 eventOption = 1ull << 19;
    static constexpr quint64 eventControl = 1ull << 18;

    // Key codes that code elsewhere refers to by name.
    static constexpr quint32 keyReturn = 36;
    static constexpr quint32 keyTab = 48;
    static constexpr quint32 keySpace = 49;
    static constexpr quint32 keyBackspace = 51;
    static constexpr quint32 keyEscape = 53;
    static constexpr quint32 keyKeypadEnter = 76;
    static constexpr quint32 keyForwardDelete = 117;
    static constexpr quint32 keyLeftArrow = 123;
    static constexpr quint32 keyRightArrow = 124;
    static constexpr quint32 keyDownArrow = 125;
    static constexpr quint32 keyUpArrow = 126;

    struct Key {
        quint32 keyCode;  // stored virtual key code
        quint32 keysym;   // X keysym (unshifted)
        Qt::Key qtKey;
    };

    // Every key that a stored shortcut or the panel keyboard can name.
    static const QList<Key>& keys();

    // What a modifier key does. A lock key (Caps Lock) toggles its state on
    // a press; every other one modifies only while it is held.
    enum class ModifierRole {
        shift,
        control,
        alt,
        meta,
        super,
        hyper,
        level3,
        groupSwitch,
        capsLock
    };
    struct ModifierKey {
        quint32 keysym;
        ModifierRole role;
        bool locks;
    };

    // The one list of modifier keys, by keysym: the panel tells them from
    // shortcut keys with it, and the keystroke poster releases the held ones
    // before it types.
    static const QList<ModifierKey>& modifierKeys();
    static std::optional<ModifierKey> modifierKey(quint32 keysym);

    static std::optional<quint32> keysymForKeyCode(quint32 keyCode);
    static std::optional<quint32> keyCodeForKeysym(quint32 keysym);  // letters in either case
    static std::optional<Qt::Key> qtKeyForKeyCode(quint32 keyCode);
    static std::optional<quint32> keyCodeForQtKey(int qtKey);

    // Modifiers. Bits outside the four modifiers are ignored.
    static Qt::KeyboardModifiers modifiersFromCarbon(quint32 carbonMask);
    static quint32 carbonFromModifiers(Qt::KeyboardModifiers modifiers);
    static Qt::KeyboardModifiers modifiersFromEventFlags(quint64 flags);
    static quint64 eventFlagsFromModifiers(Qt::KeyboardModifiers modifiers);
    static quint64 eventFlagsFromCarbon(quint32 carbonMask);
    static quint32 carbonFromEventFlags(quint64 flags);

    // "Ctrl", "Shift", "Alt", "Super" (in the order Command, Shift, Option,
    // Control of the stored form) joined with "+"; empty without modifiers.
    static QString modifierText(Qt::KeyboardModifiers modifiers);
    // modifierText and the key label joined with "+"; the label alone
    // without modifiers.
    static QString comboText(Qt::KeyboardModifiers modifiers, const QString& keyLabel);
};

}  // namespace corvantile

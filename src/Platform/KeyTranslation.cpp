/*
 * Maps stored key codes and modifier masks to X keysyms, Qt keys and Qt modifiers and back, using
 * linear scans of three constant tables. Key lookups search kKeys by key code, keysym or Qt key.
 * Both stored modifier forms pass through Qt::KeyboardModifiers by way of the generic translate()
 * over kModifiers, which also fixes the order of the display text. kModifierKeys tells which
 * keysyms are modifiers and whether they lock. No table changes after static initialisation, so
 * the functions need no call order.
 */
#include "Platform/KeyTranslation.h"

#include <X11/keysym.h>

#include <QStringList>

namespace corvantile {

namespace {

// Each keysym appears once, so the first match in modifierKey() is the only match. The left and
// right variants of a key share a role.
const QList<KeyTranslation::ModifierKey> kModifierKeys = {
    {XK_Shift_L, KeyTranslation::ModifierRole::shift, false},
    {XK_Shift_R, KeyTranslation::ModifierRole::shift, false},
    {XK_Control_L, KeyTranslation::ModifierRole::control, false},
    {XK_Control_R, KeyTranslation::ModifierRole::control, false},
    {XK_Alt_L, KeyTranslation::ModifierRole::alt, false},
    {XK_Alt_R, KeyTranslation::ModifierRole::alt, false},
    {XK_Meta_L, KeyTranslation::ModifierRole::meta, false},
    {XK_Meta_R, KeyTranslation::ModifierRole::meta, false},
    {XK_Super_L, KeyTranslation::ModifierRole::super, false},
    {XK_Super_R, KeyTranslation::ModifierRole::super, false},
    {XK_Hyper_L, KeyTranslation::ModifierRole::hyper, false},
    {XK_Hyper_R, KeyTranslation::ModifierRole::hyper, false},
    {XK_ISO_Level3_Shift, KeyTranslation::ModifierRole::level3, false},
    {XK_Mode_switch, KeyTranslation::ModifierRole::groupSwitch, false},
    {XK_Caps_Lock, KeyTranslation::ModifierRole::capsLock, true},
};

// Keysyms are the unshifted symbols of a US layout: the stored key codes name
// positions of that layout, and showing "v" for key code 9 is what the user
// chose in the settings window.
const QList<KeyTranslation::Key> kKeys = {
    {0, XK_a, Qt::Key_A},
    {1, XK_s, Qt::Key_S},
    {2, XK_d, Qt::Key_D},
    {3, XK_f, Qt::Key_F},
    {4, XK_h, Qt::Key_H},
    {5, XK_g, Qt::Key_G},
    {6, XK_z, Qt::Key_Z},
    {7, XK_x, Qt::Key_X},
    {8, XK_c, Qt::Key_C},
    {9, XK_v, Qt::Key_V},
    {11, XK_b, Qt::Key_B},
    {12, XK_q, Qt::Key_Q},
    {13, XK_w, Qt::Key_W},
    {14, XK_e, Qt::Key_E},
    {15, XK_r, Qt::Key_R},
    {16, XK_y, Qt::Key_Y},
    {17, XK_t, Qt::Key_T},
    {18, XK_1, Qt::Key_1},
    {19, XK_2, Qt::Key_2},
    {20, XK_3, Qt::Key_3},
    {21, XK_4, Qt::Key_4},
    {22, XK_6, Qt::Key_6},
    {23, XK_5, Qt::Key_5},
    {25, XK_9, Qt::Key_9},
    {26, XK_7, Qt::Key_7},
    {28, XK_8, Qt::Key_8},
    {29, XK_0, Qt::Key_0},
    {30, XK_bracketright, Qt::Key_BracketRight},
    {31, XK_o, Qt::Key_O},
    {32, XK_u, Qt::Key_U},
    {33, XK_bracketleft, Qt::Key_BracketLeft},
    {34, XK_i, Qt::Key_I},
    {35, XK_p, Qt::Key_P},
    {36, XK_Return, Qt::Key_Return},
    {37, XK_l, Qt::Key_L},
    {38, XK_j, Qt::Key_J},
    {40, XK_k, Qt::Key_K},
    {43, XK_comma, Qt::Key_Comma},
    {45, XK_n, Qt::Key_N},
    {46, XK_m, Qt::Key_M},
    {47, XK_period, Qt::Key_Period},
    {48, XK_Tab, Qt::Key_Tab},
    {49, XK_space, Qt::Key_Space},
    {51, XK_BackSpace, Qt::Key_Backspace},
    {53, XK_Escape, Qt::Key_Escape},
    {76, XK_KP_Enter, Qt::Key_Enter},
    {117, XK_Delete, Qt::Key_Delete},
    {123, XK_Left, Qt::Key_Left},
    {124, XK_Right, Qt::Key_Right},
    {125, XK_Down, Qt::Key_Down},
    {126, XK_Up, Qt::Key_Up},
};

// One modifier in its three encodings plus its display label. translate() picks any two of these
// fields by member pointer.
struct ModifierBits {
    Qt::KeyboardModifier qt;
    quint32 carbon;
    quint64 event;
    const char* text;
};

// In the order the stored form shows them: Command, Shift, Option, Control.
constexpr ModifierBits kModifiers[] = {
    {Qt::ControlModifier, KeyTranslation::carbonCommand, KeyTranslation::eventCommand, "Ctrl"},
    {Qt::ShiftModifier, KeyTranslation::carbonShift, KeyTranslation::eventShift, "Shift"},
    {Qt::AltModifier, KeyTranslation::carbonOption, KeyTranslation::eventOption, "Alt"},
    {Qt::MetaModifier, KeyTranslation::carbonControl, KeyTranslation::eventControl, "Super"},
};

// The `to` bits of every modifier whose `from` bit is set in `value`.
template <typename Result, typename Value, typename FromBit, typename ToBit>
Result translate(Value value, FromBit ModifierBits::*from, ToBit ModifierBits::*to) {
    // Result{} starts with no bits set, so an input with none of the four modifier bits, such as 0
    // or 0x400, gives an empty result.
    Result result{};
    for (const auto& bits : kModifiers) {
        // Example: a Carbon mask of 0x300 matches the Command row (0x100) and the Shift row
        // (0x200), giving ControlModifier|ShiftModifier.
        if (value & bits.*from) result |= bits.*to;
    }
    return result;
}

// Scans kKeys in order and returns a pointer into it. The table lives for the whole program, so
// the pointer does not dangle. Returns nullptr for a code the table lacks. keysymForKeyCode and
// qtKeyForKeyCode both rely on it.
const KeyTranslation::Key* findByKeyCode(quint32 keyCode) {
    for (const auto& key : kKeys) {
        if (key.keyCode == keyCode) return &key;
    }
    return nullptr;
}

}  // namespace

// Returns a reference to the static table. The named codes in the header, such as keyReturn (36)
// and keyTab (48), are all rows of it.
const QList<KeyTranslation::Key>& KeyTranslation::keys() {
    return kKeys;
}

const QList<KeyTranslation::ModifierKey>& KeyTranslation::modifierKeys() {
    return kModifierKeys;
}

// Returns a copy of the matching entry, or nothing for a keysym that is not a modifier, such as
// XK_a.
std::optional<KeyTranslation::ModifierKey> KeyTranslation::modifierKey(quint32 keysym) {
    for (const ModifierKey& key : kModifierKeys) {
        if (key.keysym == keysym) return key;
    }
    return std::nullopt;
}

std::optional<quint32> KeyTranslation::keysymForKeyCode(quint32 keyCode) {
    if (const Key* key = findByKeyCode(keyCode)) return key->keysym;
    return std::nullopt;
}

std::optional<quint32> KeyTranslation::keyCodeForKeysym(quint32 keysym) {
    // The table holds only lowercase letter keysyms, so uppercase Latin letters are shifted by the
    // fixed distance between the two ranges: XK_V becomes XK_v and yields 9. Shift+Tab arrives as
    // ISO_Left_Tab and must still find code 48.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    if (keysym == XK_ISO_Left_Tab) keysym = XK_Tab;  // Shift+Tab
    for (const auto& key : kKeys) {
        if (key.keysym == keysym) return key.keyCode;
    }
    return std::nullopt;
}

std::optional<Qt::Key> KeyTranslation::qtKeyForKeyCode(quint32 keyCode) {
    if (const Key* key = findByKeyCode(keyCode)) return key->qtKey;
    return std::nullopt;
}

// Takes a plain int so the raw key of a Qt key event fits. Backtab is folded to Tab so that
// Shift+Tab resolves to 48.
std::optional<quint32> KeyTranslation::keyCodeForQtKey(int qtKey) {
    if (qtKey == Qt::Key_Backtab) qtKey = Qt::Key_Tab;  // Shift+Tab
    for (const auto& key : kKeys) {
        if (key.qtKey == qtKey) return key.keyCode;
    }
    return std::nullopt;
}

// Example: 0x900 (Command|Option) gives Ctrl|Alt.
Qt::KeyboardModifiers KeyTranslation::modifiersFromCarbon(quint32 carbonMask) {
    return translate<Qt::KeyboardModifiers>(carbonMask, &ModifierBits::carbon, &ModifierBits::qt);
}

quint32 KeyTranslation::carbonFromModifiers(Qt::KeyboardModifiers modifiers) {
    return translate<quint32>(modifiers, &ModifierBits::qt, &ModifierBits::carbon);
}

Qt::KeyboardModifiers KeyTranslation::modifiersFromEventFlags(quint64 flags) {
    return translate<Qt::KeyboardModifiers>(flags, &ModifierBits::event, &ModifierBits::qt);
}

quint64 KeyTranslation::eventFlagsFromModifiers(Qt::KeyboardModifiers modifiers) {
    return translate<quint64>(modifiers, &ModifierBits::qt, &ModifierBits::event);
}

// Both stored forms meet in the Qt modifiers: 0x1000 (Control) becomes Meta, then 1<<18.
quint64 KeyTranslation::eventFlagsFromCarbon(quint32 carbonMask) {
    return eventFlagsFromModifiers(modifiersFromCarbon(carbonMask));
}

quint32 KeyTranslation::carbonFromEventFlags(quint64 flags) {
    return carbonFromModifiers(modifiersFromEventFlags(flags));
}

// Walks kModifiers rather than the input, so the label order is fixed: Shift|Ctrl gives
// "Ctrl+Shift".
QString KeyTranslation::modifierText(Qt::KeyboardModifiers modifiers) {
    QStringList parts;
    for (const auto& bits : kModifiers) {
        if (modifiers & bits.qt) parts << QString::fromLatin1(bits.text);
    }
    return parts.join(QLatin1Char('+'));
}

QString KeyTranslation::comboText(Qt::KeyboardModifiers modifiers, const QString& keyLabel) {
    const QString mods = modifierText(modifiers);
    // Example: Ctrl|Shift with "V" gives "Ctrl+Shift+V".
    return mods.isEmpty() ? keyLabel : mods + QLatin1Char('+') + keyLabel;
}

}  // namespace corvantile

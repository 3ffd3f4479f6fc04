/*
 * Tests KeyTranslation: the tables mapping numbered key codes to X keysyms and Qt keys, the
 * modifier masks between a carbon form, a 64-bit event-flag form and Qt::KeyboardModifiers, and
 * the texts built from them. Round trips and uniqueness checks catch broken rows, pinned cases
 * catch a shifted table, and coverage checks take in the hot key table and the panel codes. The
 * last test checks which keysyms count as modifier keys, whether each one locks, and that none of
 * them is also a translatable key.
 */
#include "Platform/KeyTranslation.h"
#include "Services/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QSet>

using corvantile::GlobalHotKeyManager;
using corvantile::KeyTranslation;

namespace {

// Every key a stored shortcut or the panel keyboard names must translate:
// a broken row would grab or show the wrong key.
TEST(KeyTranslation, everyKeyRoundTripsThroughKeysymAndQtKey) {
    // Sets collect each column of the table. When each set's size equals the table's length, no
    // code, keysym or Qt key appears twice, so every reverse lookup has a single answer.
    QSet<quint32> codes, keysyms;
    QSet<int> qtKeys;
    for (const auto& key : KeyTranslation::keys()) {
        SCOPED_TRACE(key.keyCode);
        EXPECT_EQ(KeyTranslation::keyCodeForKeysym(*KeyTranslation::keysymForKeyCode(key.keyCode)),
                  key.keyCode);
        EXPECT_EQ(KeyTranslation::keyCodeForQtKey(*KeyTranslation::qtKeyForKeyCode(key.keyCode)),
                  key.keyCode);
        codes << key.keyCode;
        keysyms << key.keysym;
        qtKeys << key.qtKey;
    }
    const auto count = KeyTranslation::keys().size();
    EXPECT_EQ(codes.size(), count);
    EXPECT_EQ(keysyms.size(), count);
    EXPECT_EQ(qtKeys.size(), count);
}

TEST(KeyTranslation, coversTheHotKeyTableAndThePanelKeys) {
    // Per the pinned cases below, these include Return 36, keypad Enter 76, Escape 53, Backspace
    // 51, Delete 117, Tab 48, the arrows 123 to 126 and the brackets 33 and 30. Every code offered
    // by availableKeys is added to them.
    QList<quint32> required{36, 76, 53, 51, 117, 48, 123, 124, 125, 126, 33, 30, 43, 47};
    for (const auto& option : GlobalHotKeyManager::Shortcut::availableKeys())
        required << option.keyCode;
    for (quint32 code : required) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(KeyTranslation::keysymForKeyCode(code).has_value());
        EXPECT_TRUE(KeyTranslation::qtKeyForKeyCode(code).has_value());
    }
}

struct KeyCase {
    quint32 keyCode;
    quint32 keysym;
    Qt::Key qtKey;
};

// Spot checks against the keyboard: a table shifted by one row would still
// round-trip, so some rows are pinned down here.
TEST(KeyTranslation, knownKeysMapToTheirKeysymsAndQtKeys) {
    // Codes do not follow keyboard order: 22 is 6 and 23 is 5. Two neighbouring rows swapped by
    // mistake would still round-trip, but would fail here.
    const KeyCase cases[] = {
        {0, XK_a, Qt::Key_A},
        {9, XK_v, Qt::Key_V},
        {29, XK_0, Qt::Key_0},
        {22, XK_6, Qt::Key_6},
        {23, XK_5, Qt::Key_5},
        {49, XK_space, Qt::Key_Space},
        {36, XK_Return, Qt::Key_Return},
        {76, XK_KP_Enter, Qt::Key_Enter},
        {53, XK_Escape, Qt::Key_Escape},
        {51, XK_BackSpace, Qt::Key_Backspace},
        {117, XK_Delete, Qt::Key_Delete},
        {48, XK_Tab, Qt::Key_Tab},
        {123, XK_Left, Qt::Key_Left},
        {124, XK_Right, Qt::Key_Right},
        {125, XK_Down, Qt::Key_Down},
        {126, XK_Up, Qt::Key_Up},
        {33, XK_bracketleft, Qt::Key_BracketLeft},
        {30, XK_bracketright, Qt::Key_BracketRight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(KeyTranslation::keysymForKeyCode(c.keyCode), c.keysym);
        EXPECT_EQ(KeyTranslation::qtKeyForKeyCode(c.keyCode), c.qtKey);
    }
}

// Reverse lookups accept shifted forms. Upper-case V finds code 9, the same as lower-case v, and
// both the ISO left tab keysym and Qt's Backtab find Tab at 48.
TEST(KeyTranslation, shiftedFormsFindTheSameKey) {
    EXPECT_EQ(KeyTranslation::keyCodeForKeysym(XK_V), 9u);
    EXPECT_EQ(KeyTranslation::keyCodeForKeysym(XK_ISO_Left_Tab), 48u);
    EXPECT_EQ(KeyTranslation::keyCodeForQtKey(Qt::Key_Backtab), 48u);
}

// 200 and 10 have no row, and F1 is in no table, so each of these lookups returns an empty
// optional rather than a guess.
TEST(KeyTranslation, unknownKeysTranslateToNothing) {
    EXPECT_FALSE(KeyTranslation::keysymForKeyCode(200).has_value());
    EXPECT_FALSE(KeyTranslation::keysymForKeyCode(10).has_value());
    EXPECT_FALSE(KeyTranslation::qtKeyForKeyCode(200).has_value());
    EXPECT_FALSE(KeyTranslation::keyCodeForKeysym(XK_F1).has_value());
    EXPECT_FALSE(KeyTranslation::keyCodeForQtKey(Qt::Key_F1).has_value());
}

struct ModifierCase {
    quint32 carbon;
    quint64 event;
    Qt::KeyboardModifier qt;
    const char* text;
};

// One row per modifier with its value in each form: Ctrl is 0x100 and event bit 20, Shift 0x200
// and bit 17, Alt 0x800 and bit 19, Super 0x1000 and bit 18.
const ModifierCase kModifierCases[] = {
    {0x100, 1ull << 20, Qt::ControlModifier, "Ctrl"},
    {0x200, 1ull << 17, Qt::ShiftModifier, "Shift"},
    {0x800, 1ull << 19, Qt::AltModifier, "Alt"},
    {0x1000, 1ull << 18, Qt::MetaModifier, "Super"},
};

// Each single modifier must convert both ways between every pair of forms, and must name itself
// with the text in its row.
TEST(KeyTranslation, eachModifierMapsBetweenAllThreeForms) {
    for (const auto& c : kModifierCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeyTranslation::modifiersFromCarbon(c.carbon), Qt::KeyboardModifiers(c.qt));
        EXPECT_EQ(KeyTranslation::carbonFromModifiers(c.qt), c.carbon);
        EXPECT_EQ(KeyTranslation::modifiersFromEventFlags(c.event), Qt::KeyboardModifiers(c.qt));
        EXPECT_EQ(KeyTranslation::eventFlagsFromModifiers(c.qt), c.event);
        EXPECT_EQ(KeyTranslation::eventFlagsFromCarbon(c.carbon), c.event);
        EXPECT_EQ(KeyTranslation::carbonFromEventFlags(c.event), c.carbon);
        EXPECT_EQ(KeyTranslation::modifierText(c.qt), QString::fromLatin1(c.text));
    }
}

// bits runs through all 16 subsets of the four rows, where bit i picks row i. For example, bits =
// 5 gives Ctrl and Alt: carbon 0x900 and event (1<<20)|(1<<19). The mapped bits must survive each
// round trip exactly.
TEST(KeyTranslation, everyCombinationRoundTripsAndForeignBitsAreIgnored) {
    for (quint32 bits = 0; bits < 16; ++bits) {
        quint32 carbon = 0;
        quint64 event = 0;
        for (int i = 0; i < 4; ++i) {
            if (bits & (1u << i)) {
                carbon |= kModifierCases[i].carbon;
                event |= kModifierCases[i].event;
            }
        }
        SCOPED_TRACE(carbon);
        EXPECT_EQ(KeyTranslation::carbonFromModifiers(KeyTranslation::modifiersFromCarbon(carbon)),
                  carbon);
        EXPECT_EQ(KeyTranslation::eventFlagsFromCarbon(carbon), event);
        EXPECT_EQ(KeyTranslation::carbonFromEventFlags(event), carbon);
        // Caps Lock and other bits of either form carry no meaning here.
        EXPECT_EQ(KeyTranslation::modifiersFromCarbon(carbon | 0x400 | 0x1),
                  KeyTranslation::modifiersFromCarbon(carbon));
        EXPECT_EQ(KeyTranslation::modifiersFromEventFlags(event | (1ull << 16) | 0xFF),
                  KeyTranslation::modifiersFromEventFlags(event));
    }
}

// modifierText lists the set modifiers in the fixed order Ctrl, Shift, Alt, Super, however the
// flags were combined, and gives an empty string for an empty set. comboText leaves out the plus
// when there is no modifier text.
TEST(KeyTranslation, modifierTextKeepsTheStoredOrderAndJoinsWithPlus) {
    const auto all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    EXPECT_EQ(KeyTranslation::modifierText(all), QStringLiteral("Ctrl+Shift+Alt+Super"));
    EXPECT_EQ(KeyTranslation::modifierText(Qt::MetaModifier | Qt::ControlModifier),
              QStringLiteral("Ctrl+Super"));
    EXPECT_EQ(KeyTranslation::modifierText({}), QString());
    EXPECT_EQ(KeyTranslation::comboText(Qt::ControlModifier, QStringLiteral("←")),
              QStringLiteral("Ctrl+←"));
    EXPECT_EQ(KeyTranslation::comboText({}, QStringLiteral("←")), QStringLiteral("←"));
}

}  // namespace

// One list serves the panel (which keys are modifiers, not shortcut keys) and
// the keystroke poster (which held keys to let go of before it types). A lock
// key is a modifier but is never "held": pressing it again would flip it.
TEST(KeyTranslation, modifierKeysSayWhetherTheyLockOrOnlyModifyWhileHeld) {
    struct Case {
        quint32 keysym;
        std::optional<bool> locks;  // none: not a modifier key
    };
    // Num Lock gets no entry at all, unlike Caps Lock, which is a modifier that locks.
    const Case cases[] = {
        {XK_Shift_L, false},
        {XK_Shift_R, false},
        {XK_Control_L, false},
        {XK_Control_R, false},
        {XK_Alt_L, false},
        {XK_Alt_R, false},
        {XK_Meta_L, false},
        {XK_Super_L, false},
        {XK_Super_R, false},
        {XK_Hyper_L, false},
        {XK_ISO_Level3_Shift, false},
        {XK_Mode_switch, false},
        {XK_Caps_Lock, true},
        {XK_a, std::nullopt},
        {XK_Escape, std::nullopt},
        {XK_Num_Lock, std::nullopt},
        {XK_F1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        const std::optional<KeyTranslation::ModifierKey> key =
            KeyTranslation::modifierKey(c.keysym);
        // The ASSERT stops at the first mismatch in presence, before *c.locks is read for a case
        // that has no value.
        ASSERT_EQ(key.has_value(), c.locks.has_value());
        if (key) {
            EXPECT_EQ(key->locks, *c.locks);
        }
    }
    // role is checked for one lock key and one right-hand key.
    EXPECT_EQ(KeyTranslation::modifierKey(XK_Caps_Lock)->role,
              KeyTranslation::ModifierRole::capsLock);
    EXPECT_EQ(KeyTranslation::modifierKey(XK_Super_R)->role, KeyTranslation::ModifierRole::super);

    // The full list must name each keysym only once, and must include no keysym that
    // keyCodeForKeysym maps to a key code.
    QSet<quint32> seen;
    for (const KeyTranslation::ModifierKey& key : KeyTranslation::modifierKeys()) {
        EXPECT_FALSE(seen.contains(key.keysym)) << "listed twice: " << key.keysym;
        seen.insert(key.keysym);
        // A modifier key is never a shortcut key of its own.
        EXPECT_FALSE(KeyTranslation::keyCodeForKeysym(key.keysym).has_value()) << key.keysym;
    }
}

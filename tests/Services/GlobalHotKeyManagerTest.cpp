/*
 * Tests the Shortcut value (key code plus modifier mask): its id, equality, JSON encoding and
 * strict decoding, the display strings built from the modifier bits and key table, and the fixed
 * list of offered keys. Also checks how RegistrationError describes its kind, status and nested
 * errors. The last test checks that start() without an X server throws an installHandler error and
 * leaves neither an event handler nor a hot key reference, on every attempt.
 */
#include "Platform/KeyTranslation.h"
#include "Services/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <QSet>

using corvantile::GlobalHotKeyManager;
using corvantile::KeyTranslation;
using Shortcut = GlobalHotKeyManager::Shortcut;
using RegistrationError = GlobalHotKeyManager::RegistrationError;

namespace {

TEST(GlobalHotKeyShortcut, defaultIsCommandShiftVWithItsId) {
    const Shortcut shortcut = Shortcut::defaultShortcut();
    // Key code 9 is the one the key table labels "v".
    EXPECT_EQ(shortcut.keyCode, 9u);
    // 768 is 0x100 | 0x200, which the display cases show as Ctrl+Shift.
    EXPECT_EQ(shortcut.modifiers, 768u);
    // The id joins key code and modifiers with a dash.
    EXPECT_EQ(shortcut.id(), QStringLiteral("9-768"));
    // Equality compares both members: a change to either one makes the shortcuts differ.
    EXPECT_EQ(shortcut, (Shortcut{9, 768}));
    EXPECT_NE(shortcut, (Shortcut{9, 256}));
    EXPECT_NE(shortcut, (Shortcut{11, 768}));
}

TEST(GlobalHotKeyShortcut, encodesBothMembers) {
    EXPECT_EQ(Shortcut::defaultShortcut().toJsonBytes(),
              QByteArray(R"({"keyCode":9,"modifiers":768})"));
    // The largest quint32 key code and a multi-bit mask survive a round trip through JSON.
    const Shortcut big{4294967295u, 0x1900};
    EXPECT_EQ(Shortcut::fromJsonBytes(big.toJsonBytes()), big);
}

struct DecodeCase {
    const char* json;
    std::optional<Shortcut> expected;
};

// Decoding needs an object with both members as non-negative integers that fit in 32 bits; extra
// members are ignored. 4294967296 is 2^32, one past the largest quint32, so it fails, as do
// negatives, fractions, strings, null, a top-level array and text that is not JSON.
TEST(GlobalHotKeyShortcut, decodingNeedsBothUnsignedMembers) {
    const DecodeCase cases[] = {
        {R"({"keyCode":9,"modifiers":768})", Shortcut{9, 768}},
        {R"({"keyCode":9,"modifiers":768,"label":"v"})", Shortcut{9, 768}},
        {R"({"keyCode":4294967295,"modifiers":0})", Shortcut{4294967295u, 0}},
        {R"({"keyCode":9})", std::nullopt},
        {R"({"modifiers":768})", std::nullopt},
        {R"({"keyCode":-1,"modifiers":768})", std::nullopt},
        {R"({"keyCode":9.5,"modifiers":768})", std::nullopt},
        {R"({"keyCode":4294967296,"modifiers":768})", std::nullopt},
        {R"({"keyCode":"9","modifiers":768})", std::nullopt},
        {R"({"keyCode":9,"modifiers":null})", std::nullopt},
        {R"([9,768])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Shortcut::fromJsonBytes(c.json), c.expected);
    }
}

struct DisplayCase {
    Shortcut shortcut;
    const char* display;
    const char* modifiers;
};

// From these cases: 0x100 is Ctrl, 0x200 Shift, 0x800 Alt and 0x1000 Super, always printed in that
// order whatever order the bits are combined in; a key missing from the table shows as "Key
// <code>", and no modifiers leaves only the key name.
TEST(GlobalHotKeyShortcut, displayStringsUseTheDesktopsKeyNames) {
    const DisplayCase cases[] = {
        {{9, 768}, "Ctrl+Shift+V", "Ctrl+Shift"},
        {{9, 0x1900}, "Ctrl+Alt+Super+V", "Ctrl+Alt+Super"},
        {{9, 0}, "V", ""},
        {{49, 0x200 | 0x800}, "Shift+Alt+Space", "Shift+Alt"},
        {{36, 0x100}, "Ctrl+Key 36", "Ctrl"},
        {{29, 0x1000 | 0x100 | 0x200 | 0x800}, "Ctrl+Shift+Alt+Super+0", "Ctrl+Shift+Alt+Super"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.shortcut.displayString(), QString::fromUtf8(c.display));
        EXPECT_EQ(c.shortcut.modifierDisplayString(), QString::fromUtf8(c.modifiers));
    }
}

TEST(GlobalHotKeyShortcut, optionForLooksUpTheTableOrNamesTheCode) {
    // Key code 49 is in the table as "Space"; 36 is not, so its label is made from the code.
    EXPECT_EQ(Shortcut::option(49), (Shortcut::KeyOption{49, QStringLiteral("Space")}));
    EXPECT_EQ(Shortcut::option(9).label, QStringLiteral("v"));
    EXPECT_EQ(Shortcut::option(36), (Shortcut::KeyOption{36, QStringLiteral("Key 36")}));
    // id() of a key option is its key code.
    EXPECT_EQ(Shortcut::option(36).id(), 36u);
}

TEST(GlobalHotKeyShortcut, availableKeysAreLettersDigitsAndSpaceInOrder) {
    const auto& keys = Shortcut::availableKeys();
    // 37 keys: 26 letters, 10 digits and Space.
    ASSERT_EQ(keys.size(), 37);
    QString labels;
    QSet<quint32> codes;
    // Concatenates the labels of the first 36 keys to check letter-then-digit order in one
    // comparison.
    for (int i = 0; i < 36; ++i) labels += keys[i].label;
    for (const auto& key : keys) {
        codes << key.keyCode;
        // Each offered key can be grabbed on this desktop.
        EXPECT_TRUE(KeyTranslation::keysymForKeyCode(key.keyCode).has_value()) << key.keyCode;
    }
    EXPECT_EQ(labels, QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"));
    EXPECT_EQ(keys[36], (Shortcut::KeyOption{49, QStringLiteral("Space")}));
    // No two offered keys share a key code.
    EXPECT_EQ(codes.size(), 37);
    EXPECT_EQ(keys[0].keyCode, 0u);
    EXPECT_EQ(keys[21], (Shortcut::KeyOption{9, QStringLiteral("v")}));
    EXPECT_EQ(keys[26], (Shortcut::KeyOption{29, QStringLiteral("0")}));
    EXPECT_EQ(keys[35], (Shortcut::KeyOption{25, QStringLiteral("9")}));
}

TEST(GlobalHotKeyRegistrationError, describesItsCaseAndStatus) {
    // The status is carried unchanged into the description.
    EXPECT_EQ(RegistrationError::installHandler(-9868).description(),
              QStringLiteral("installHandler(-9868)"));
    const auto update = RegistrationError::registerHotKey(-9878);
    EXPECT_EQ(update.kind(), RegistrationError::Kind::registerHotKey);
    EXPECT_EQ(update.status(), -9878);
    // what() gives the same text as description().
    EXPECT_STREQ(update.what(), "registerHotKey(-9878)");
    const auto both =
        RegistrationError::rollbackFailed(update, RegistrationError::registerHotKey(-9879));
    EXPECT_EQ(both.description(),
              QStringLiteral("rollbackFailed(updateError: registerHotKey(-9878), rollbackError: "
                             "registerHotKey(-9879))"));
    ASSERT_NE(both.updateError(), nullptr);
    EXPECT_EQ(both.rollbackError()->status(), -9879);
}

// These tests run without an X server: there is nothing to install on.
TEST(GlobalHotKeyManager, withoutAnXServerStartFailsCleanly) {
    GlobalHotKeyManager manager(Shortcut::defaultShortcut());
    // A failed start leaves the manager in its first state, so a second attempt fails in exactly
    // the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            manager.start();
            FAIL() << "start() succeeded without an X server";
        } catch (const RegistrationError& error) {
            EXPECT_EQ(error.kind(), RegistrationError::Kind::installHandler);
            EXPECT_EQ(error.status(), RegistrationError::statusNoKeyboardConnection);
        }
        EXPECT_FALSE(manager.hasEventHandler());
        EXPECT_FALSE(manager.hasHotKeyRef());
    }
    manager.release();  // nothing to release: no effect
}

}  // namespace

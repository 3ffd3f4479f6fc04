/*
 * Checks the shortcut records that are stored as JSON: a group-switch shortcut with modifier flags
 * plus previous and next key codes, a card-menu shortcut with modifier flags only, and the fixed
 * table of navigation keys. Decoding is tested against tables of accepted and refused inputs:
 * numbers must be whole, non-negative and fit their field, while member order and extra members do
 * not matter. Encoding must give one compact object that decodes back to the same value. The
 * display tests pin how modifier bits and key codes become labels, including the "Key N" fallback
 * for unlisted codes.
 */
#include "AppModel/CardMenuShortcut.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "AppModel/NavigationKeyOption.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace corvantile;

namespace {

// A named decoding row; the name becomes the test's suffix, and nullopt as expected means the
// input is refused.
struct ShortcutDecodeCase {
    const char* name;
    const char* json;
    std::optional<GroupSwitchShortcut> expected;
};

class GroupSwitchShortcutDecoding : public ::testing::TestWithParam<ShortcutDecodeCase> {};

TEST_P(GroupSwitchShortcutDecoding, AcceptsOnlyWholeNumbersInRange) {
    EXPECT_EQ(GroupSwitchShortcut::fromJsonBytes(GetParam().json), GetParam().expected);
}

// Rows cover several limits. Key codes up to 65535 pass and 70000 fails. 1048576.0 counts as whole
// but 1048576.5 does not. A quoted number, a negative flag, flags of 1e20, an array and non-JSON
// text are all refused.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupSwitchShortcutDecoding,
    ::testing::Values(
        ShortcutDecodeCase{"stored",
                           R"({"modifierFlags":1048576,"previousKeyCode":123,"nextKeyCode":124})",
                           GroupSwitchShortcut{1048576, 123, 124}},
        ShortcutDecodeCase{
            "anyOrderExtraMembers",
            R"({"nextKeyCode":30,"extra":"x","previousKeyCode":33,"modifierFlags":262144})",
            GroupSwitchShortcut{262144, 33, 30}},
        ShortcutDecodeCase{"integralDouble",
                           R"({"modifierFlags":1048576.0,"previousKeyCode":123,"nextKeyCode":124})",
                           GroupSwitchShortcut{1048576, 123, 124}},
        ShortcutDecodeCase{"largestKeyCode",
                           R"({"modifierFlags":0,"previousKeyCode":65535,"nextKeyCode":0})",
                           GroupSwitchShortcut{0, 65535, 0}},
        ShortcutDecodeCase{"missingNext", R"({"modifierFlags":1048576,"previousKeyCode":123})",
                           std::nullopt},
        ShortcutDecodeCase{"keyCodeBeyond16Bits",
                           R"({"modifierFlags":1048576,"previousKeyCode":70000,"nextKeyCode":124})",
                           std::nullopt},
        ShortcutDecodeCase{"negativeFlags",
                           R"({"modifierFlags":-1,"previousKeyCode":123,"nextKeyCode":124})",
                           std::nullopt},
        ShortcutDecodeCase{"fractionalFlags",
                           R"({"modifierFlags":1048576.5,"previousKeyCode":123,"nextKeyCode":124})",
                           std::nullopt},
        ShortcutDecodeCase{"textNumber",
                           R"({"modifierFlags":"1048576","previousKeyCode":123,"nextKeyCode":124})",
                           std::nullopt},
        ShortcutDecodeCase{"flagsBeyond64Bits",
                           R"({"modifierFlags":1e20,"previousKeyCode":123,"nextKeyCode":124})",
                           std::nullopt},
        ShortcutDecodeCase{"notAnObject", R"([1048576,123,124])", std::nullopt},
        ShortcutDecodeCase{"notJson", "Ctrl+Left", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoding holds no spaces or newlines and gives exactly the three members. A default-constructed
// shortcut, once encoded and decoded, equals defaultShortcut().
TEST(GroupSwitchShortcut, EncodesOneCompactObjectThatDecodesToItself) {
    const GroupSwitchShortcut shortcut{524288, 33, 30};
    const QByteArray json = shortcut.toJsonBytes();
    EXPECT_FALSE(json.contains(' '));
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_EQ(
        QJsonDocument::fromJson(json).object(),
        (QJsonObject{{"modifierFlags", 524288}, {"previousKeyCode", 33}, {"nextKeyCode", 30}}));
    EXPECT_EQ(GroupSwitchShortcut::fromJsonBytes(json), shortcut);
    EXPECT_EQ(GroupSwitchShortcut::fromJsonBytes(GroupSwitchShortcut().toJsonBytes()),
              GroupSwitchShortcut::defaultShortcut());
}

// The default shortcut shows "Ctrl". Key codes 123 and 124 show as arrows and an unknown code
// shows as "Key N". With no modifier, no prefix or "+" is added.
TEST(GroupSwitchShortcut, ShowsItsKeysWithTheDesktopsModifierNames) {
    const GroupSwitchShortcut standard;
    EXPECT_EQ(standard.displayString(), "Ctrl");
    EXPECT_EQ(standard.comboString(123), "Ctrl+←");
    EXPECT_EQ(standard.comboString(124), "Ctrl+→");

    const GroupSwitchShortcut bare{0, 123, 124};
    EXPECT_EQ(bare.displayString(), "");
    EXPECT_EQ(bare.comboString(123), "←");
    EXPECT_EQ(bare.comboString(0), "Key 0");
}

TEST(CardMenuShortcut, DisplaysModifiersInStoredOrder) {
    // 1572864 is 1048576 + 524288, two of the four bits combined on the next line.
    EXPECT_EQ(CardMenuShortcut{1572864}.displayString(), "Ctrl+Alt");
    EXPECT_EQ(CardMenuShortcut{1048576 | 131072 | 524288 | 262144}.displayString(),
              "Ctrl+Shift+Alt+Super");
    EXPECT_EQ(CardMenuShortcut{0}.displayString(), "");
    // Bits other than the four modifiers show nothing.
    EXPECT_EQ(CardMenuShortcut{1u << 16}.displayString(), "");
}

TEST(CardMenuShortcut, JsonRoundTripAndRefusals) {
    // A default CardMenuShortcut encodes as flags 1572864. Extra members such as "other" are
    // ignored when decoding.
    EXPECT_EQ(CardMenuShortcut::fromJsonBytes(CardMenuShortcut().toJsonBytes()),
              CardMenuShortcut{1572864});
    EXPECT_EQ(CardMenuShortcut().toJsonBytes(), R"({"modifierFlags":1572864})");
    EXPECT_EQ(CardMenuShortcut::fromJsonBytes(R"({"modifierFlags":262144,"other":true})"),
              CardMenuShortcut{262144});
    // The full unsigned range survives, beyond what a signed integer holds.
    EXPECT_EQ(CardMenuShortcut::fromJsonBytes(R"({"modifierFlags":18446744073709549568})"),
              CardMenuShortcut{18446744073709549568ull});
    // Refused inputs include a missing member, a negative number, a fraction, null and 2^64. The
    // accepted 18446744073709549568 above is 2^64 − 2048, so the limit is the top of the unsigned
    // 64-bit range.
    for (const char* refused :
         {R"({})", R"({"modifierFlags":-5})", R"({"modifierFlags":1.25})",
          R"({"modifierFlags":null})", R"({"modifierFlags":18446744073709551616})"}) {
        EXPECT_EQ(CardMenuShortcut::fromJsonBytes(refused), std::nullopt) << refused;
    }
}

// The table holds 11 options, from key code 123 labelled "←" to 48 labelled "Tab". An unlisted
// code such as 0 still yields an option, labelled "Key 0", whose id() is 0.
TEST(NavigationKeyOption, TableAndFallbackLabels) {
    const auto& all = NavigationKeyOption::all();
    ASSERT_EQ(all.size(), 11);
    QStringList labels;
    for (const auto& option : all) labels << option.label;
    EXPECT_EQ(labels, (QStringList{"←", "→", "↑", "↓", "[", "]", ",", ".", "q", "e", "Tab"}));
    EXPECT_EQ(all.first().keyCode, 123);
    EXPECT_EQ(all.last().keyCode, 48);

    EXPECT_EQ(NavigationKeyOption::option(48), (NavigationKeyOption{48, "Tab"}));
    EXPECT_EQ(NavigationKeyOption::option(0), (NavigationKeyOption{0, "Key 0"}));
    EXPECT_EQ(NavigationKeyOption::option(0).id(), 0);
}

}  // namespace

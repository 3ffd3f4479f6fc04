// The preference table's stored forms against a real settings table: what
// each stored text loads as, what each value is written as, and that failed
// reads and writes never reach the caller.
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/LocalSettings.h"
#include "AppModel/PreferenceTable.h"
#include "AppModel/PreferenceValues.h"
#include "Models/Sync/SyncableSettingKeys.h"

#include <cmath>
#include <limits>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Each loaded preference as text, so that one table can name every case.
QString shown(const PreferenceValues& v, const QString& key) {
    // Each branch renders one field in the same text form the table expects as loaded, so
    // booleans, numbers, enums and JSON records can share one string column; an unknown key fails
    // the test and renders as an empty string.
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    if (key == "max_temp_items") return QString::number(v.maximumHistoryCount);
    if (key == "ignore_duplicate") return flag(v.ignoresDuplicateEntries);
    if (key == "temporary_retention_level") return v.temporaryRetentionLevel.storageValue();
    if (key == "confirm_delete") return flag(v.confirmBeforeDelete);
    if (key == "group_switch_wraps_around") return flag(v.groupSwitchWrapsAround);
    if (key == "appearance_mode") return appAppearanceModeRawValue(v.appearanceMode);
    if (key == "hotkey_global") return QString::fromUtf8(v.globalShortcut.toJsonBytes());
    if (key == "hotkey_group_switch") return QString::fromUtf8(v.groupSwitchShortcut.toJsonBytes());
    if (key == "card_menu_shortcut") return QString::fromUtf8(v.cardMenuShortcut.toJsonBytes());
    if (key == "panel_height") return QString::number(v.panelHeight);
    if (key == "hide_menu_bar_icon") return flag(v.hideMenuBarIcon);
    if (key == "system_notifications_enabled") return flag(v.systemNotificationsEnabled);
    if (key == "system_notif_banner_dismissed") return flag(v.systemNotifBannerDismissed);
    if (key == "force_update_notified_version") return v.lastForceUpdateNotifiedVersion;
    if (key == "launch_at_login_initialized") return flag(v.launchAtLoginInitialized);
    ADD_FAILURE() << "no rendering for " << key.toStdString();
    return {};
}

// The group-switch default as its JSON rendering; the members come out in the order toJsonBytes
// writes them, which the extra-members case shows is independent of the stored order.
const char* const kDefaultGroupSwitch =
    R"({"modifierFlags":1048576,"nextKeyCode":124,"previousKeyCode":123})";

// name becomes the test's suffix, so each must be unique and usable as an identifier; stored left
// empty means no row is written; loaded is compared against shown() for that key.
struct LoadCase {
    const char* name;
    const char* key;
    std::optional<const char*> stored;  // none: no row
    const char* loaded;
};

class StoredFormLoading : public SettingsTableFixture,
                          public ::testing::WithParamInterface<LoadCase> {};

// Only one row is written per case and the whole PreferenceValues is loaded, so only the named
// key's field is compared and every other field stays at its default.
TEST_P(StoredFormLoading, LoadsAsTheFormsReadingRuleSays) {
    const LoadCase& c = GetParam();
    if (c.stored) setRow(c.key, QString::fromUtf8(*c.stored));
    const PreferenceValues values = PreferenceValues::load(*persistence);
    EXPECT_EQ(shown(values, c.key), QString::fromUtf8(c.loaded));
}

// Worked cases: "+20" loads as 20; " 7" falls back to 50 because of the leading blank;
// "9223372036854775808" is one above the largest 64-bit integer, so it too gives 50; "-3" and
// "100000" load unchanged, with no clamping; "true" loads as false because only "1" is true;
// "Dark" is case-sensitive and gives system; a record with a missing member, a key code of 70000
// beyond 16 bits, a negative or fractional flag, or non-JSON text gives the whole default record,
// while extra members are ignored and the rendering is reordered.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredFormLoading,
    ::testing::Values(
        // Integer: digits with one optional sign; anything else is the default.
        LoadCase{"countSeven", "max_temp_items", "7", "7"},
        LoadCase{"countPlusSign", "max_temp_items", "+20", "20"},
        LoadCase{"countNegativeNotClamped", "max_temp_items", "-3", "-3"},
        LoadCase{"countAboveRangeNotClamped", "max_temp_items", "100000", "100000"},
        LoadCase{"countLetters", "max_temp_items", "abc", "50"},
        LoadCase{"countEmpty", "max_temp_items", "", "50"},
        LoadCase{"countBlank", "max_temp_items", " 7", "50"},
        LoadCase{"countSignOnly", "max_temp_items", "-", "50"},
        LoadCase{"countFraction", "max_temp_items", "7.5", "50"},
        LoadCase{"countLargest", "max_temp_items", "9223372036854775807", "9223372036854775807"},
        LoadCase{"countSmallest", "max_temp_items", "-9223372036854775808", "-9223372036854775808"},
        LoadCase{"countOverflow", "max_temp_items", "9223372036854775808", "50"},
        LoadCase{"countNoRow", "max_temp_items", std::nullopt, "50"},
        // Boolean: "1" is true, every other text false, no row the default.
        LoadCase{"duplicateTrueWord", "ignore_duplicate", "true", "false"},
        LoadCase{"duplicateOne", "ignore_duplicate", "1", "true"},
        LoadCase{"duplicateNoRow", "ignore_duplicate", std::nullopt, "true"},
        LoadCase{"confirmZero", "confirm_delete", "0", "false"},
        LoadCase{"wrapsZero", "group_switch_wraps_around", "0", "false"},
        LoadCase{"hideIconOne", "hide_menu_bar_icon", "1", "true"},
        LoadCase{"notificationsOne", "system_notifications_enabled", "1", "true"},
        LoadCase{"bannerOne", "system_notif_banner_dismissed", "1", "true"},
        LoadCase{"markerOne", "launch_at_login_initialized", "1", "true"},
        // Appearance: exactly one of the three texts.
        LoadCase{"appearanceCapital", "appearance_mode", "Dark", "system"},
        LoadCase{"appearanceDark", "appearance_mode", "dark", "dark"},
        LoadCase{"appearanceLight", "appearance_mode", "light", "light"},
        // Retention level: the parser, whose fallback is one month.
        LoadCase{"retentionOutOfScale", "temporary_retention_level", "week:9", "month:1"},
        LoadCase{"retentionDays", "temporary_retention_level", "day:3", "day:3"},
        LoadCase{"retentionForever", "temporary_retention_level", "forever", "forever"},
        LoadCase{"retentionNoRow", "temporary_retention_level", std::nullopt, "month:1"},
        // The panel height is an integer row published in points.
        LoadCase{"height450", "panel_height", "450", "450"},
        LoadCase{"heightNotClamped", "panel_height", "1000", "1000"},
        LoadCase{"heightLetters", "panel_height", "tall", "360"},
        // JSON records: all members, whole numbers in range, any order.
        LoadCase{"switchMissingMember", "hotkey_group_switch",
                 R"({"modifierFlags":1048576,"previousKeyCode":33})", kDefaultGroupSwitch},
        LoadCase{"switchKeyBeyond16Bits", "hotkey_group_switch",
                 R"({"modifierFlags":1048576,"previousKeyCode":70000,"nextKeyCode":124})",
                 kDefaultGroupSwitch},
        LoadCase{"switchNegativeFlags", "hotkey_group_switch",
                 R"({"modifierFlags":-1048576,"previousKeyCode":33,"nextKeyCode":30})",
                 kDefaultGroupSwitch},
        LoadCase{"switchFractionalFlags", "hotkey_group_switch",
                 R"({"modifierFlags":1048576.5,"previousKeyCode":33,"nextKeyCode":30})",
                 kDefaultGroupSwitch},
        LoadCase{"switchExtraMembers", "hotkey_group_switch",
                 R"({"nextKeyCode":30,"note":"x","previousKeyCode":33,"modifierFlags":262144})",
                 R"({"modifierFlags":262144,"nextKeyCode":30,"previousKeyCode":33})"},
        LoadCase{"switchNotJson", "hotkey_group_switch", "Ctrl+Left", kDefaultGroupSwitch},
        LoadCase{"cardMenuStored", "card_menu_shortcut", R"({"modifierFlags":262144})",
                 R"({"modifierFlags":262144})"},
        LoadCase{"cardMenuNoRow", "card_menu_shortcut", std::nullopt,
                 R"({"modifierFlags":1572864})"},
        LoadCase{"globalStored", "hotkey_global", R"({"keyCode":0,"modifiers":4352})",
                 R"({"keyCode":0,"modifiers":4352})"},
        LoadCase{"globalMissingMember", "hotkey_global", R"({"keyCode":0})",
                 R"({"keyCode":9,"modifiers":768})"},
        // Text: unchanged.
        LoadCase{"versionStored", "force_update_notified_version", "1.2.3", "1.2.3"},
        LoadCase{"versionNoRow", "force_update_notified_version", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class PreferenceTableTest : public SettingsTableFixture {};

// No rows at all: every field takes its default, and panelHeight is compared as a double, 360.0,
// although it is stored as an integer row.
TEST_F(PreferenceTableTest, AnEmptyTableGivesEveryDefault) {
    const PreferenceValues values = PreferenceValues::load(*persistence);
    EXPECT_EQ(values.maximumHistoryCount, 50);
    EXPECT_TRUE(values.ignoresDuplicateEntries);
    EXPECT_EQ(values.temporaryRetentionLevel, TemporaryRetentionLevel::month(1));
    EXPECT_TRUE(values.confirmBeforeDelete);
    EXPECT_TRUE(values.groupSwitchWrapsAround);
    EXPECT_EQ(values.appearanceMode, AppAppearanceMode::system);
    EXPECT_FALSE(values.launchAtLoginInitialized);
    EXPECT_EQ(values.globalShortcut, (GlobalHotKeyManager::Shortcut{9, 768}));
    EXPECT_EQ(values.groupSwitchShortcut, (GroupSwitchShortcut{1048576, 123, 124}));
    EXPECT_EQ(values.cardMenuShortcut, CardMenuShortcut{1572864});
    EXPECT_EQ(values.panelHeight, 360.0);
    EXPECT_FALSE(values.hideMenuBarIcon);
    EXPECT_FALSE(values.systemNotificationsEnabled);
    EXPECT_FALSE(values.systemNotifBannerDismissed);
    EXPECT_EQ(values.lastForceUpdateNotifiedVersion, "");
}

// The rows exist, but with getSetting failing each field falls back to its default; the load
// writes nothing back, so the stored "7" survives for a later, successful read.
TEST_F(PreferenceTableTest, AFailedReadGivesTheDefaultAndWritesNothing) {
    setRow("max_temp_items", "7");
    setRow("ignore_duplicate", "0");
    setRow("appearance_mode", "dark");
    persistence->fail("getSetting");

    const PreferenceValues values = PreferenceValues::load(*persistence);

    EXPECT_EQ(values.maximumHistoryCount, 50);
    EXPECT_TRUE(values.ignoresDuplicateEntries);
    EXPECT_EQ(values.appearanceMode, AppAppearanceMode::system);
    EXPECT_EQ(persistence->calls("setSetting"), 0);
    EXPECT_EQ(row("max_temp_items"), "7");
}

// The failed write is attempted exactly once, throws nothing to the caller, and leaves the earlier
// value in place.
TEST_F(PreferenceTableTest, AFailedWriteIsIgnoredAndKeepsTheEarlierRow) {
    setRow("max_temp_items", "40");
    persistence->fail("setSetting");
    EXPECT_NO_THROW(
        LocalSettings::write(*persistence, PreferenceTable::maximumHistoryCount(), qint64(120)));
    EXPECT_EQ(persistence->calls("setSetting"), 1);
    EXPECT_EQ(row("max_temp_items"), "40");
}

// Stored forms: booleans become "1" or "0", a negative count is written unclamped, record members
// are written in a fixed order, and a height of 452.7 becomes "452".
TEST_F(PreferenceTableTest, ValuesAreWrittenInTheirStoredForm) {
    using T = PreferenceTable;
    LocalSettings::write(*persistence, T::maximumHistoryCount(), qint64(-12));
    LocalSettings::write(*persistence, T::ignoresDuplicateEntries(), false);
    LocalSettings::write(*persistence, T::confirmBeforeDelete(), true);
    LocalSettings::write(*persistence, T::temporaryRetentionLevel(),
                         TemporaryRetentionLevel::day(3));
    LocalSettings::write(*persistence, T::appearanceMode(), AppAppearanceMode::dark);
    LocalSettings::write(*persistence, T::groupSwitchShortcut(),
                         GroupSwitchShortcut{262144, 33, 30});
    LocalSettings::write(*persistence, T::panelHeight(), 452.7);

    EXPECT_EQ(row("max_temp_items"), "-12");
    EXPECT_EQ(row("ignore_duplicate"), "0");
    EXPECT_EQ(row("confirm_delete"), "1");
    EXPECT_EQ(row("temporary_retention_level"), "day:3");
    EXPECT_EQ(row("appearance_mode"), "dark");
    EXPECT_EQ(row("hotkey_group_switch"),
              R"({"modifierFlags":262144,"nextKeyCode":30,"previousKeyCode":33})");
    EXPECT_EQ(row("panel_height"), "452");

    // Truncated toward zero; a height without an integer part is not stored.
    EXPECT_EQ(LocalSettings::encodePoints(-452.7), "-452");
    EXPECT_EQ(LocalSettings::encodePoints(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(LocalSettings::encodePoints(std::nan("")), std::nullopt);
    EXPECT_EQ(LocalSettings::encodePoints(1e19), std::nullopt);
}

// The model's static readers parse with the same rules as the table: "+20" reads as 20; a present
// "true" row reads as false even though the fallback is true; flags of -1 reject the card-menu
// record; flags of 0 are accepted; and a failing getSetting gives the one-month retention
// fallback.
TEST_F(PreferenceTableTest, TheModelsStaticReadersFollowTheSameRules) {
    setRow("max_temp_items", "+20");
    setRow("ignore_duplicate", "true");
    setRow("temporary_retention_level", "year:2");
    setRow("card_menu_shortcut", R"({"modifierFlags":-1})");
    setRow("hotkey_group_switch", R"({"modifierFlags":0,"previousKeyCode":12,"nextKeyCode":14})");

    EXPECT_EQ(CorvantileAppModel::loadIntSetting(*persistence, "max_temp_items", 50), 20);
    EXPECT_EQ(CorvantileAppModel::loadIntSetting(*persistence, "absent", 9), 9);
    EXPECT_FALSE(CorvantileAppModel::loadBoolSetting(*persistence, "ignore_duplicate", true));
    EXPECT_TRUE(CorvantileAppModel::loadBoolSetting(*persistence, "absent", true));
    EXPECT_EQ(CorvantileAppModel::loadRetentionLevelSetting(*persistence),
              TemporaryRetentionLevel::year(2));
    EXPECT_EQ(
        CorvantileAppModel::loadJSONSetting<CardMenuShortcut>(*persistence, "card_menu_shortcut"),
        std::nullopt);
    EXPECT_EQ(CorvantileAppModel::loadJSONSetting<GroupSwitchShortcut>(*persistence,
                                                                       "hotkey_group_switch"),
              (GroupSwitchShortcut{0, 12, 14}));

    persistence->fail("getSetting");
    EXPECT_EQ(CorvantileAppModel::loadRetentionLevelSetting(*persistence),
              TemporaryRetentionLevel::month(1));
}

// Every row is listed once; its whitelisted flag must match SyncableSettingKeys, and a key listed
// twice fails, so adding a row means adding it here and to the whitelist only if it syncs.
TEST(PreferenceTable, SynchronisedKeysAreExactlyTheWhitelistedRows) {
    using T = PreferenceTable;
    const auto entry = [](const auto& row) { return std::pair(row.key, row.whitelisted); };
    const QList<std::pair<QString, bool>> rows{
        entry(T::maximumHistoryCount()),
        entry(T::ignoresDuplicateEntries()),
        entry(T::temporaryRetentionLevel()),
        entry(T::confirmBeforeDelete()),
        entry(T::groupSwitchWrapsAround()),
        entry(T::appearanceMode()),
        entry(T::globalShortcut()),
        entry(T::groupSwitchShortcut()),
        entry(T::cardMenuShortcut()),
        entry(T::panelHeight()),
        entry(T::hideMenuBarIcon()),
        entry(T::systemNotificationsEnabled()),
        entry(T::systemNotifBannerDismissed()),
        entry(T::lastForceUpdateNotifiedVersion()),
        entry(T::launchAtLoginInitialized()),
        entry(T::userDefaultsMigrationDone()),
    };
    QSet<QString> keys;
    for (const auto& [key, whitelisted] : rows) {
        EXPECT_EQ(whitelisted, SyncableSettingKeys::contains(key)) << key.toStdString();
        EXPECT_FALSE(keys.contains(key)) << "listed twice: " << key.toStdString();
        keys.insert(key);
    }
    // The two whitelisted keys the model never touches.
    EXPECT_FALSE(keys.contains("group_structure"));
    EXPECT_FALSE(keys.contains("gpu_acceleration"));
    // The panel height is a double in PreferenceValues but its row has the integer form, which is
    // why writes truncate it.
    EXPECT_EQ(PreferenceTable::panelHeight().form(), PreferenceTable::Form::integer);
    EXPECT_EQ(PreferenceTable::cardMenuShortcut().form(), PreferenceTable::Form::jsonRecord);
}

}  // namespace

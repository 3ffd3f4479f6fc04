// The one-time move of legacy user defaults into the settings table.
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/LegacyDefaultsMigration.h"

#include <QFile>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// The base fixture provides persistence, dir, row() and setRow(). Each test adds a UserDefaults
// backed by a file in that dir.
class LegacyDefaultsMigrationTest : public SettingsTableFixture {
protected:
    void SetUp() override {
        SettingsTableFixture::SetUp();
        // Built only after the base SetUp, because the path depends on dir.
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.ini"));
    }

    // Covers all eight legacy keys: three booleans, one integer, three shortcut records stored as
    // bytes, and a device id stored as text.
    void fillEveryLegacyKey() {
        defaults->setValue("Corvantile.confirmBeforeDelete", false);
        defaults->setValue("Corvantile.groupSwitchWrapsAround", true);
        defaults->setValue("Corvantile.launchAtLoginInitialized", true);
        defaults->setValue("Corvantile.temporaryGroupMaxCount", 120);
        // The shortcut is written as a QByteArray. TextUnderAShortcutKeyIsNotData shows that a
        // string under the same key is not migrated.
        defaults->setValue("Corvantile.globalShortcut",
                           QByteArray(R"({"keyCode":8,"modifiers":256})"));
        defaults->setValue(
            "Corvantile.groupSwitchShortcut",
            QByteArray(R"({"modifierFlags":0,"previousKeyCode":33,"nextKeyCode":30})"));
        defaults->setValue("Corvantile.cardMenuShortcut",
                           QByteArray(R"({"modifierFlags":262144})"));
        defaults->setValue("Corvantile.fallbackDeviceId", QStringLiteral("2F1D-DEVICE"));
    }

    // Reads the defaults afresh from their file, as the next start would.
    UserDefaults reopenedDefaults() const { return UserDefaults(dir.filePath("defaults.ini")); }

    // Held by pointer so that it can be constructed in SetUp, once dir exists.
    std::unique_ptr<UserDefaults> defaults;
};

TEST_F(LegacyDefaultsMigrationTest, MovesEveryLegacyValueOnceAndWritesTheMarker) {
    fillEveryLegacyKey();

    // One run checks for the marker row, copies each legacy value into its row, writes the marker,
    // and removes the legacy keys.
    LegacyDefaultsMigration::run(*persistence, *defaults);

    // Booleans become "0" or "1" and the integer becomes its decimal text.
    EXPECT_EQ(row("confirm_delete"), "0");
    EXPECT_EQ(row("group_switch_wraps_around"), "1");
    EXPECT_EQ(row("launch_at_login_initialized"), "1");
    EXPECT_EQ(row("max_temp_items"), "120");
    // Shortcut bytes move as text, undecoded.
    EXPECT_EQ(row("hotkey_global"), R"({"keyCode":8,"modifiers":256})");
    EXPECT_EQ(row("hotkey_group_switch"),
              R"({"modifierFlags":0,"previousKeyCode":33,"nextKeyCode":30})");
    EXPECT_EQ(row("card_menu_shortcut"), R"({"modifierFlags":262144})");
    EXPECT_EQ(row("device_id"), "2F1D-DEVICE");
    EXPECT_EQ(row("user_defaults_migration_v1_done"), "1");
    // Reopening the file shows that the removals were written to disk, not only kept in memory.
    const UserDefaults after = reopenedDefaults();
    for (const char* key :
         {"Corvantile.confirmBeforeDelete", "Corvantile.groupSwitchWrapsAround",
          "Corvantile.launchAtLoginInitialized", "Corvantile.temporaryGroupMaxCount",
          "Corvantile.globalShortcut", "Corvantile.groupSwitchShortcut",
          "Corvantile.cardMenuShortcut", "Corvantile.fallbackDeviceId"}) {
        EXPECT_FALSE(after.contains(key)) << key;
    }

    // A second run finds the marker: a legacy key that reappears stays put.
    defaults->setValue("Corvantile.confirmBeforeDelete", true);
    // Counting setSetting calls shows directly that the second run writes no row at all.
    const int writesBefore = persistence->calls("setSetting");
    LegacyDefaultsMigration::run(*persistence, *defaults);
    EXPECT_EQ(persistence->calls("setSetting"), writesBefore);
    EXPECT_EQ(row("confirm_delete"), "0");
    EXPECT_TRUE(reopenedDefaults().contains("Corvantile.confirmBeforeDelete"));
}

// With the marker already "1", the run leaves both the defaults and the table alone.
TEST_F(LegacyDefaultsMigrationTest, WithTheMarkerPresentNothingIsReadOrRemoved) {
    setRow("user_defaults_migration_v1_done", "1");
    fillEveryLegacyKey();

    LegacyDefaultsMigration::run(*persistence, *defaults);

    EXPECT_EQ(persistence->calls("setSetting"), 0);
    // No row was written, so confirm_delete is still absent.
    EXPECT_EQ(row("confirm_delete"), std::nullopt);
    const UserDefaults after = reopenedDefaults();
    EXPECT_TRUE(after.contains("Corvantile.confirmBeforeDelete"));
    EXPECT_TRUE(after.contains("Corvantile.globalShortcut"));
    EXPECT_TRUE(after.contains("Corvantile.fallbackDeviceId"));
}

// Only the exact text "1" counts as done. With "true", the run migrates again and rewrites the
// marker as "1".
TEST_F(LegacyDefaultsMigrationTest, AMarkerOtherThanOneDoesNotCount) {
    setRow("user_defaults_migration_v1_done", "true");
    defaults->setValue("Corvantile.confirmBeforeDelete", false);

    LegacyDefaultsMigration::run(*persistence, *defaults);

    EXPECT_EQ(row("confirm_delete"), "0");
    EXPECT_EQ(row("user_defaults_migration_v1_done"), "1");
}

TEST_F(LegacyDefaultsMigrationTest, NonUtf8ShortcutBytesStayInTheDefaultsForGood) {
    // Bytes 0xFF and 0xFE can never begin valid UTF-8, so this record cannot become text.
    defaults->setValue("Corvantile.cardMenuShortcut", QByteArray("\xff\xfe{", 3));
    defaults->setValue("Corvantile.globalShortcut", QByteArray(R"({"keyCode":8,"modifiers":256})"));

    LegacyDefaultsMigration::run(*persistence, *defaults);

    // The unreadable shortcut gets no row and keeps its legacy key. The other values still move,
    // and the marker is still written.
    EXPECT_EQ(row("card_menu_shortcut"), std::nullopt);
    EXPECT_EQ(row("hotkey_global"), R"({"keyCode":8,"modifiers":256})");
    EXPECT_EQ(row("user_defaults_migration_v1_done"), "1");
    const UserDefaults after = reopenedDefaults();
    EXPECT_EQ(after.dataValue("Corvantile.cardMenuShortcut"), QByteArray("\xff\xfe{", 3));
    EXPECT_FALSE(after.contains("Corvantile.globalShortcut"));

    // The marker is written, so the next start never tries again.
    LegacyDefaultsMigration::run(*persistence, *defaults);
    EXPECT_TRUE(reopenedDefaults().contains("Corvantile.cardMenuShortcut"));
}

TEST_F(LegacyDefaultsMigrationTest, TextUnderAShortcutKeyIsNotData) {
    // Only bytes count as a stored record; a text value is not one.
    defaults->setValue("Corvantile.groupSwitchShortcut", QStringLiteral("Ctrl+Left"));

    LegacyDefaultsMigration::run(*persistence, *defaults);

    EXPECT_EQ(row("hotkey_group_switch"), std::nullopt);
    EXPECT_TRUE(reopenedDefaults().contains("Corvantile.groupSwitchShortcut"));
}

// Every row write fails, yet the legacy keys are still removed, so their values end up in neither
// store.
TEST_F(LegacyDefaultsMigrationTest, FailedRowWritesStillRemoveTheLegacyKeys) {
    defaults->setValue("Corvantile.confirmBeforeDelete", false);
    defaults->setValue("Corvantile.temporaryGroupMaxCount", 70);
    persistence->fail("setSetting");

    LegacyDefaultsMigration::run(*persistence, *defaults);

    EXPECT_EQ(persistence->calls("setSetting"), 3);  // two values and the marker
    const UserDefaults after = reopenedDefaults();
    EXPECT_FALSE(after.contains("Corvantile.confirmBeforeDelete"));
    EXPECT_FALSE(after.contains("Corvantile.temporaryGroupMaxCount"));
    EXPECT_EQ(row("confirm_delete"), std::nullopt);
    // The marker write also failed, so the table holds no marker after this run.
    EXPECT_EQ(row("user_defaults_migration_v1_done"), std::nullopt);
}

// A failed getSetting is treated as a missing marker, so the run migrates even though "1" is
// stored.
TEST_F(LegacyDefaultsMigrationTest, AnUnreadableMarkerCountsAsNoRow) {
    setRow("user_defaults_migration_v1_done", "1");
    defaults->setValue("Corvantile.confirmBeforeDelete", false);
    persistence->fail("getSetting");

    LegacyDefaultsMigration::run(*persistence, *defaults);

    EXPECT_EQ(row("confirm_delete"), "0");
    EXPECT_FALSE(reopenedDefaults().contains("Corvantile.confirmBeforeDelete"));
}

}  // namespace

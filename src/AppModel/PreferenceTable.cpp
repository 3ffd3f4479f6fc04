/*
 * Builds each preference row once, as a function-local static, so every accessor returns the same
 * Row object for the life of the program and the first call initialises it thread-safely. Rows
 * that must change onlyWhenChanged or writtenOnAssignment are built in an immediately invoked
 * lambda, because row() fills only the key, the property, the default and the whitelist flag. The
 * remaining flags keep the struct's defaults: effects on every assignment, and the row written on
 * assignment.
 */
#include "AppModel/PreferenceTable.h"

namespace corvantile {

namespace {

// The panel's default height in points: HistoryMenuStyle::bottomSheetHeight,
// which lives with the widgets this layer cannot include.
constexpr double kDefaultPanelHeight = 360;

// Keys and property names are given as Latin-1 literals; T is deduced from the default unless it
// is spelled out.
template <typename T>
PreferenceTable::Row<T> row(const char* key, const char* property, T defaultValue,
                            bool whitelisted) {
    return PreferenceTable::Row<T>{QString::fromLatin1(key), QString::fromLatin1(property),
                                   std::move(defaultValue), whitelisted};
}

}  // namespace

const PreferenceTable::Row<qint64>& PreferenceTable::maximumHistoryCount() {
    // Spelled out because the literal 50 would deduce int, and Row<int> would not bind to the
    // declared Row<qint64>.
    static const auto r = row<qint64>("max_temp_items", "maximumHistoryCount", 50, true);
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::ignoresDuplicateEntries() {
    static const auto r = row("ignore_duplicate", "ignoresDuplicateEntries", true, true);
    return r;
}

const PreferenceTable::Row<TemporaryRetentionLevel>& PreferenceTable::temporaryRetentionLevel() {
    static const auto r = [] {
        auto r = row("temporary_retention_level", "temporaryRetentionLevel",
                     TemporaryRetentionLevel::defaultLevel(), true);
        // Picking the level already in force runs no effects and writes no row.
        r.onlyWhenChanged = true;
        return r;
    }();
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::confirmBeforeDelete() {
    static const auto r = row("confirm_delete", "confirmBeforeDelete", true, true);
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::groupSwitchWrapsAround() {
    static const auto r = row("group_switch_wraps_around", "groupSwitchWrapsAround", true, true);
    return r;
}

const PreferenceTable::Row<AppAppearanceMode>& PreferenceTable::appearanceMode() {
    static const auto r = [] {
        auto r = row("appearance_mode", "appearanceMode", AppAppearanceMode::system, false);
        // Assigning the current appearance again triggers nothing.
        r.onlyWhenChanged = true;
        return r;
    }();
    return r;
}

const PreferenceTable::Row<GlobalHotKeyManager::Shortcut>& PreferenceTable::globalShortcut() {
    static const auto r = [] {
        auto r = row("hotkey_global", "globalShortcut",
                     GlobalHotKeyManager::Shortcut::defaultShortcut(), true);
        // Stored by the hot-key change once the new combination is registered.
        r.writtenOnAssignment = false;
        return r;
    }();
    return r;
}

const PreferenceTable::Row<GroupSwitchShortcut>& PreferenceTable::groupSwitchShortcut() {
    static const auto r = row("hotkey_group_switch", "groupSwitchShortcut",
                              GroupSwitchShortcut::defaultShortcut(), true);
    return r;
}

const PreferenceTable::Row<CardMenuShortcut>& PreferenceTable::cardMenuShortcut() {
    static const auto r =
        row("card_menu_shortcut", "cardMenuShortcut", CardMenuShortcut::defaultShortcut(), true);
    return r;
}

const PreferenceTable::Row<double>& PreferenceTable::panelHeight() {
    // formOf<double> is the integer form, so the height is stored as a whole number and read back
    // into a double.
    static const auto r = row<double>("panel_height", "panelHeight", kDefaultPanelHeight, true);
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::hideMenuBarIcon() {
    static const auto r = row("hide_menu_bar_icon", "hideMenuBarIcon", false, true);
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::systemNotificationsEnabled() {
    // Not whitelisted, unlike the rows above it, along with the banner flag, the version row and
    // the two marker rows.
    static const auto r =
        row("system_notifications_enabled", "systemNotificationsEnabled", false, false);
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::systemNotifBannerDismissed() {
    static const auto r =
        row("system_notif_banner_dismissed", "systemNotifBannerDismissed", false, false);
    return r;
}

const PreferenceTable::Row<QString>& PreferenceTable::lastForceUpdateNotifiedVersion() {
    static const auto r = [] {
        auto r = row("force_update_notified_version", "lastForceUpdateNotifiedVersion", QString(),
                     false);
        // Recorded by the notification service when it announces a version.
        r.writtenOnAssignment = false;
        return r;
    }();
    return r;
}

const PreferenceTable::Row<bool>& PreferenceTable::launchAtLoginInitialized() {
    // The empty property marks a row that backs no model property; it is still read into
    // PreferenceValues.
    static const auto r = row("launch_at_login_initialized", "", false, false);
    return r;
}

const PreferenceTable::Row<QString>& PreferenceTable::userDefaultsMigrationDone() {
    // A text row, so whatever is stored is read back unchanged.
    static const auto r = row("user_defaults_migration_v1_done", "", QString(), false);
    return r;
}

}  // namespace corvantile

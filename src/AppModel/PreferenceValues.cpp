/*
 * Builds the published preference set in two ways. The constructor copies each row's default from
 * PreferenceTable. load() starts from such a default set and then replaces every field with what
 * LocalSettings::read returns for the matching row. Both list the fields in the same order as the
 * struct.
 */
#include "AppModel/PreferenceValues.h"

#include "AppModel/LocalSettings.h"
#include "AppModel/PreferenceTable.h"

namespace corvantile {

using Table = PreferenceTable;

// The order follows the struct's declarations, which is the order C++ initialises them. A new
// field must get its row's default here too; a scalar left out would be indeterminate.
PreferenceValues::PreferenceValues()
    : maximumHistoryCount(Table::maximumHistoryCount().defaultValue),
      ignoresDuplicateEntries(Table::ignoresDuplicateEntries().defaultValue),
      temporaryRetentionLevel(Table::temporaryRetentionLevel().defaultValue),
      confirmBeforeDelete(Table::confirmBeforeDelete().defaultValue),
      groupSwitchWrapsAround(Table::groupSwitchWrapsAround().defaultValue),
      appearanceMode(Table::appearanceMode().defaultValue),
      launchAtLoginInitialized(Table::launchAtLoginInitialized().defaultValue),
      globalShortcut(Table::globalShortcut().defaultValue),
      groupSwitchShortcut(Table::groupSwitchShortcut().defaultValue),
      cardMenuShortcut(Table::cardMenuShortcut().defaultValue),
      panelHeight(Table::panelHeight().defaultValue),
      hideMenuBarIcon(Table::hideMenuBarIcon().defaultValue),
      systemNotificationsEnabled(Table::systemNotificationsEnabled().defaultValue),
      systemNotifBannerDismissed(Table::systemNotifBannerDismissed().defaultValue),
      lastForceUpdateNotifiedVersion(Table::lastForceUpdateNotifiedVersion().defaultValue) {}

PreferenceValues PreferenceValues::load(ClipboardPersisting& persistence) {
    // A generic lambda: the overload of LocalSettings::read chosen by each row's value type
    // decides what it returns, so one line per field is enough.
    auto read = [&persistence](const auto& row) { return LocalSettings::read(persistence, row); };
    // Starts from the defaults, so any field not assigned below keeps its table default.
    PreferenceValues values;
    values.maximumHistoryCount = read(Table::maximumHistoryCount());
    values.ignoresDuplicateEntries = read(Table::ignoresDuplicateEntries());
    values.temporaryRetentionLevel = read(Table::temporaryRetentionLevel());
    values.confirmBeforeDelete = read(Table::confirmBeforeDelete());
    values.groupSwitchWrapsAround = read(Table::groupSwitchWrapsAround());
    values.appearanceMode = read(Table::appearanceMode());
    values.launchAtLoginInitialized = read(Table::launchAtLoginInitialized());
    values.globalShortcut = read(Table::globalShortcut());
    values.groupSwitchShortcut = read(Table::groupSwitchShortcut());
    values.cardMenuShortcut = read(Table::cardMenuShortcut());
    // The row is stored in integer form, so the height comes back as a whole number.
    values.panelHeight = read(Table::panelHeight());
    values.hideMenuBarIcon = read(Table::hideMenuBarIcon());
    values.systemNotificationsEnabled = read(Table::systemNotificationsEnabled());
    values.systemNotifBannerDismissed = read(Table::systemNotifBannerDismissed());
    // The last read; nothing here writes to persistence.
    values.lastForceUpdateNotifiedVersion = read(Table::lastForceUpdateNotifiedVersion());
    return values;
}

}  // namespace corvantile

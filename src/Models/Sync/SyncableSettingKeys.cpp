/*
 * Holds the fixed set of twelve setting keys that travel with the account; contains() in the
 * header tests membership here.
 */
#include "Models/Sync/SyncableSettingKeys.h"

namespace corvantile {

const QSet<QString>& SyncableSettingKeys::whitelist() {
    // Built on the first call and shared by every later call; C++ makes the first initialisation
    // of a function-local static thread-safe. A key left out of this list answers false from
    // contains().
    static const QSet<QString> keys{QStringLiteral("max_temp_items"),
                                    QStringLiteral("ignore_duplicate"),
                                    QStringLiteral("confirm_delete"),
                                    QStringLiteral("temporary_retention_level"),
                                    QStringLiteral("group_structure"),
                                    QStringLiteral("gpu_acceleration"),
                                    QStringLiteral("hotkey_global"),
                                    QStringLiteral("hotkey_group_switch"),
                                    QStringLiteral("card_menu_shortcut"),
                                    QStringLiteral("panel_height"),
                                    QStringLiteral("group_switch_wraps_around"),
                                    QStringLiteral("hide_menu_bar_icon")};
    return keys;
}

}  // namespace corvantile

// The preference properties of the app model and the effect of each change.
#include "AppModel/CorvantileAppModel.h"

#include "AppModel/AppearanceApplying.h"
#include "AppModel/SystemNotificationControlling.h"
#include "AppModel/TemporaryRetention.h"
#include "Services/History/ClipboardHistoryStore.h"

namespace corvantile {

using Table = PreferenceTable;

void CorvantileAppModel::setMaximumHistoryCount(qint64 count) {
    // When assignPreference returns false, nothing reaches the store.
    if (!assignPreference(Table::maximumHistoryCount(), m_preferences.maximumHistoryCount, count,
                          &CorvantileAppModel::maximumHistoryCountChanged))
        return;
    // Also for an unchanged count: the limits are applied and the list
    // reloaded every time.
    m_store->setMaximumHistoryCount(count);
    // The two enforcement passes may delete cards, so the counts are refreshed after both, and the
    // first page is reloaded last so the list shows what remains.
    m_store->enforceTemporaryRetention(m_preferences.temporaryRetentionLevel);
    m_store->enforceTemporaryLimit();
    m_store->refreshCountsAfterCleanup();
    m_store->loadFirstPage();
}

void CorvantileAppModel::setTemporaryRetentionLevel(const TemporaryRetentionLevel& level) {
    if (!assignPreference(Table::temporaryRetentionLevel(), m_preferences.temporaryRetentionLevel,
                          level, &CorvantileAppModel::temporaryRetentionLevelChanged))
        return;
    // The store gets the level before the passes run. The retention pass also receives the level
    // directly.
    m_store->setTemporaryRetentionLevel(level);
    m_store->enforceTemporaryRetention(level);
    m_store->enforceTemporaryLimit();
    m_store->refreshCountsAfterCleanup();
    m_store->loadFirstPage();
    // A clean-up scheduled under the old level is no longer wanted.
    m_retention->cancelDelayedCleanup();
}

void CorvantileAppModel::setPendingRetentionShorten(
    std::optional<RetentionShortenRequest> request) {
    // Runtime state that does not go through the preference table.
    publish(m_pendingRetentionShorten, std::move(request),
            &CorvantileAppModel::pendingRetentionShortenChanged);
}

void CorvantileAppModel::setIgnoresDuplicateEntries(bool ignores) {
    if (!assignPreference(Table::ignoresDuplicateEntries(), m_preferences.ignoresDuplicateEntries,
                          ignores, &CorvantileAppModel::ignoresDuplicateEntriesChanged))
        return;
    // The store keeps its own copy of the setting, so the change must be handed to it here.
    m_store->setIgnoresDuplicateEntries(ignores);
}

void CorvantileAppModel::setAppearanceMode(AppAppearanceMode mode) {
    if (!assignPreference(Table::appearanceMode(), m_preferences.appearanceMode, mode,
                          &CorvantileAppModel::appearanceModeChanged))
        return;
    // Called only when the assignment went through. applyAppearance can also be called on its own
    // with the stored mode.
    applyAppearance();
}

void CorvantileAppModel::applyAppearance() {
    // Does nothing when no appearance service is present.
    if (m_environment.appearance) m_environment.appearance->applyAppearance(appearanceMode());
}

void CorvantileAppModel::setGlobalShortcut(const GlobalHotKeyManager::Shortcut& shortcut) {
    // Only stored and announced. Registering the hot key with the system happens in
    // applyGlobalShortcut before this is called.
    assignPreference(Table::globalShortcut(), m_preferences.globalShortcut, shortcut,
                     &CorvantileAppModel::globalShortcutChanged);
}

void CorvantileAppModel::setGlobalShortcutRegistrationError(std::optional<QString> error) {
    publish(m_globalShortcutRegistrationError, std::move(error),
            &CorvantileAppModel::globalShortcutRegistrationErrorChanged);
}

void CorvantileAppModel::setGroupSwitchShortcut(const GroupSwitchShortcut& shortcut) {
    assignPreference(Table::groupSwitchShortcut(), m_preferences.groupSwitchShortcut, shortcut,
                     &CorvantileAppModel::groupSwitchShortcutChanged);
}

void CorvantileAppModel::setCardMenuShortcut(const CardMenuShortcut& shortcut) {
    assignPreference(Table::cardMenuShortcut(), m_preferences.cardMenuShortcut, shortcut,
                     &CorvantileAppModel::cardMenuShortcutChanged);
}

void CorvantileAppModel::setConfirmBeforeDelete(bool confirm) {
    // Takes effect on the next delete: remove reads confirmBeforeDelete() each time.
    assignPreference(Table::confirmBeforeDelete(), m_preferences.confirmBeforeDelete, confirm,
                     &CorvantileAppModel::confirmBeforeDeleteChanged);
}

void CorvantileAppModel::setGroupSwitchWrapsAround(bool wraps) {
    if (!assignPreference(Table::groupSwitchWrapsAround(), m_preferences.groupSwitchWrapsAround,
                          wraps, &CorvantileAppModel::groupSwitchWrapsAroundChanged))
        return;
    // switchGroupRelative reads the preference directly, while the store gets its own copy through
    // this hand-over.
    handGroupSwitchWrapsAroundToStore();
}

void CorvantileAppModel::setLaunchAtLogin(bool enabled) {
    // Not a table preference: the value is published, and applyLaunchAtLogin runs on every call
    // with the environment's launch-at-login service.
    publish(m_launchAtLogin, enabled, &CorvantileAppModel::launchAtLoginChanged);
    applyLaunchAtLogin(enabled, m_environment.launchAtLogin);
}

void CorvantileAppModel::setPanelHeight(double height) {
    if (!assignPreference(Table::panelHeight(), m_preferences.panelHeight, height,
                          &CorvantileAppModel::panelHeightChanged))
        return;
    // The new height reaches the panel only through this callback, when one is installed.
    if (onPanelHeightChanged) onPanelHeightChanged(height);
}

void CorvantileAppModel::setHideMenuBarIcon(bool hidden) {
    if (!assignPreference(Table::hideMenuBarIcon(), m_preferences.hideMenuBarIcon, hidden,
                          &CorvantileAppModel::hideMenuBarIconChanged))
        return;
    if (onMenuBarIconVisibilityChanged) onMenuBarIconVisibilityChanged(hidden);
}

void CorvantileAppModel::setSystemNotificationsEnabled(bool enabled) {
    if (!assignPreference(Table::systemNotificationsEnabled(),
                          m_preferences.systemNotificationsEnabled, enabled,
                          &CorvantileAppModel::systemNotificationsEnabledChanged))
        return;
    // Without a notification service, the preference is stored and nothing else happens.
    if (!m_systemNotificationService) return;
    if (enabled) {
        m_systemNotificationService->enable();
    } else {
        // Turning notifications off cancels the force-update task.
        m_systemNotificationService->cancelForceUpdateTask();
    }
}

void CorvantileAppModel::setSystemNotifBannerDismissed(bool dismissed) {
    assignPreference(Table::systemNotifBannerDismissed(), m_preferences.systemNotifBannerDismissed,
                     dismissed, &CorvantileAppModel::systemNotifBannerDismissedChanged);
}

void CorvantileAppModel::setSystemNotifPermissionDenied(bool denied) {
    // Runtime state: published with a signal but not written through the preference table.
    publish(m_systemNotifPermissionDenied, denied,
            &CorvantileAppModel::systemNotifPermissionDeniedChanged);
}

void CorvantileAppModel::setLastForceUpdateNotifiedVersion(const QString& version) {
    // Written straight into the preferences, with no signal and no table write.
    m_preferences.lastForceUpdateNotifiedVersion = version;
}

}  // namespace corvantile

#pragma once

namespace corvantile {

// The entries of the settings window's column, top to bottom. Each has a
// slot in the column; a slot shows while it holds a widget and its
// condition holds (the Accessibility card while the process is not trusted,
// the notification suggestion while notifications are off and the banner
// was not dismissed; the others always).
enum class SettingsEntry {
    appUpdateCard = 1,
    shortcutHintBanner = 2,
    accessibilityCard = 3,
    notificationSuggestBanner = 4,
    accountCard = 5,
    privacyPasswordCard = 6,
    encryptionKeyCard = 7,
    generalCard = 8,
    notificationsCard = 9,
    importCard = 10,
    appearanceCard = 11,
    renderingCard = 12,
    shortcutCard = 13,
    cardMenuShortcutCard = 14,
    groupSwitchShortcutCard = 15,
};

inline constexpr int settingsEntryCount = 15;

}  // namespace corvantile

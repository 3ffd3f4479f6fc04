/*
 * Copies legacy preferences from the user defaults into local settings rows, converting each group
 * by its stored form. Each legacy key is removed once it has been copied. The done marker is
 * written at the end. A marker already at "1" turns the whole run into a no-op, so the move
 * happens at most once per settings table. The four groups are independent; none reads what
 * another wrote.
 */
#include "AppModel/LegacyDefaultsMigration.h"

#include "AppModel/LocalSettings.h"
#include "AppModel/PreferenceTable.h"
#include "Platform/UserDefaults.h"

#include <QVariant>

#include <utility>

namespace corvantile {

namespace {

using Pair = std::pair<const char*, const char*>;  // legacy key, setting key

// Each pair maps a legacy key to its settings row key, and these tables drive the loops below.
constexpr Pair kBooleanPairs[] = {
    {"Corvantile.confirmBeforeDelete", "confirm_delete"},
    {"Corvantile.groupSwitchWrapsAround", "group_switch_wraps_around"},
    {"Corvantile.launchAtLoginInitialized", "launch_at_login_initialized"},
};
constexpr Pair kIntegerPair{"Corvantile.temporaryGroupMaxCount", "max_temp_items"};
constexpr Pair kDataPairs[] = {
    {"Corvantile.globalShortcut", "hotkey_global"},
    {"Corvantile.groupSwitchShortcut", "hotkey_group_switch"},
    {"Corvantile.cardMenuShortcut", "card_menu_shortcut"},
};
constexpr Pair kTextPair{"Corvantile.fallbackDeviceId", "device_id"};

}  // namespace

void LegacyDefaultsMigration::run(ClipboardPersisting& persistence, UserDefaults& defaults) {
    const QString& marker = PreferenceTable::userDefaultsMigrationDone().key;
    if (LocalSettings::readText(persistence, marker) == QStringLiteral("1")) return;

    for (const auto& [legacy, key] : kBooleanPairs) {
        const QString legacyKey = QString::fromLatin1(legacy);
        // An absent key is skipped, so no row is written and the reader's own fallback still
        // applies instead of a stored false.
        if (!defaults.contains(legacyKey)) continue;
        LocalSettings::writeText(persistence, QString::fromLatin1(key),
                                 LocalSettings::encodeBool(defaults.boolValue(legacyKey)));
        defaults.remove(legacyKey);
    }

    if (const QString legacyKey = QString::fromLatin1(kIntegerPair.first);
        defaults.contains(legacyKey)) {
        LocalSettings::writeText(persistence, QString::fromLatin1(kIntegerPair.second),
                                 QString::number(defaults.value(legacyKey).toLongLong()));
        defaults.remove(legacyKey);
    }

    // Shortcut records were kept as JSON bytes; they move as text, undecoded.
    for (const auto& [legacy, key] : kDataPairs) {
        const QString legacyKey = QString::fromLatin1(legacy);
        const QVariant value = defaults.value(legacyKey);
        // Only a byte value moves; a key holding any other type stays in the defaults untouched.
        if (value.typeId() != QMetaType::QByteArray) continue;
        const auto text = LocalSettings::utf8Text(value.toByteArray());
        if (!text) continue;
        LocalSettings::writeText(persistence, QString::fromLatin1(key), *text);
        defaults.remove(legacyKey);
    }

    // The device id moves only when it is stored as a string; any other type is left where it is.
    if (const QVariant value = defaults.value(QString::fromLatin1(kTextPair.first));
        value.typeId() == QMetaType::QString) {
        LocalSettings::writeText(persistence, QString::fromLatin1(kTextPair.second),
                                 value.toString());
        defaults.remove(QString::fromLatin1(kTextPair.first));
    }

    // Written after every group, whatever was found, so the next start returns at the marker check
    // above.
    LocalSettings::writeText(persistence, marker, QStringLiteral("1"));
}

}  // namespace corvantile

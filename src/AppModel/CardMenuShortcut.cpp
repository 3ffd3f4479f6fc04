/*
 * Shows, stores and parses the card-menu modifier flags, leaving the number and JSON handling to
 * ShortcutJson.
 */
#include "AppModel/CardMenuShortcut.h"

#include "AppModel/ShortcutJson.h"
#include "Platform/KeyTranslation.h"

#include <limits>

namespace corvantile {

namespace {
const QString kModifierFlags = QStringLiteral("modifierFlags");
}  // namespace

QString CardMenuShortcut::displayString() const {
    // The flags are first turned into the desktop's modifiers, then named.
    return KeyTranslation::modifierText(KeyTranslation::modifiersFromEventFlags(modifierFlags));
}

QJsonObject CardMenuShortcut::toJson() const {
    return QJsonObject{{kModifierFlags, ShortcutJson::number(modifierFlags)}};
}

QByteArray CardMenuShortcut::toJsonBytes() const {
    return ShortcutJson::compactBytes(toJson());
}

std::optional<CardMenuShortcut> CardMenuShortcut::fromJson(const QJsonObject& object) {
    // A member that ShortcutJson does not accept as a number up to this cap yields no shortcut.
    const auto flags =
        ShortcutJson::unsignedMember(object, kModifierFlags, std::numeric_limits<quint64>::max());
    if (!flags) return std::nullopt;
    return CardMenuShortcut{*flags};
}

std::optional<CardMenuShortcut> CardMenuShortcut::fromJsonBytes(const QByteArray& json) {
    const auto object = ShortcutJson::objectFromBytes(json);
    // Bytes that do not parse to an object give nothing rather than the default shortcut.
    if (!object) return std::nullopt;
    return fromJson(*object);
}

}  // namespace corvantile

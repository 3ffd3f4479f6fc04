/*
 * Turns the group-switch shortcut into display text, and into JSON and back. The display texts
 * pass the stored event-style flags through KeyTranslation. The JSON goes through the ShortcutJson
 * helpers under the three keys below. Reading gives nothing unless all three members are read.
 */
#include "AppModel/GroupSwitchShortcut.h"

#include "AppModel/NavigationKeyOption.h"
#include "AppModel/ShortcutJson.h"
#include "Platform/KeyTranslation.h"

#include <limits>

namespace corvantile {

namespace {
const QString kModifierFlags = QStringLiteral("modifierFlags");
const QString kPreviousKeyCode = QStringLiteral("previousKeyCode");
const QString kNextKeyCode = QStringLiteral("nextKeyCode");
// The bound given for both key codes is quint16's maximum, 65535, the width the values are cast to
// in fromJson.
constexpr quint64 kKeyCodeMax = std::numeric_limits<quint16>::max();
}  // namespace

QString GroupSwitchShortcut::displayString() const {
    return KeyTranslation::modifierText(KeyTranslation::modifiersFromEventFlags(modifierFlags));
}

QString GroupSwitchShortcut::comboString(quint16 keyCode) const {
    // keyCode is a parameter rather than a stored key, so the same modifiers can be shown with
    // either arrow or any other code that NavigationKeyOption labels.
    return KeyTranslation::comboText(KeyTranslation::modifiersFromEventFlags(modifierFlags),
                                     NavigationKeyOption::option(keyCode).label);
}

QJsonObject GroupSwitchShortcut::toJson() const {
    return QJsonObject{{kModifierFlags, ShortcutJson::number(modifierFlags)},
                       {kPreviousKeyCode, ShortcutJson::number(previousKeyCode)},
                       {kNextKeyCode, ShortcutJson::number(nextKeyCode)}};
}

QByteArray GroupSwitchShortcut::toJsonBytes() const {
    return ShortcutJson::compactBytes(toJson());
}

std::optional<GroupSwitchShortcut> GroupSwitchShortcut::fromJson(const QJsonObject& object) {
    // The flags get the whole quint64 range as their bound.
    const auto flags =
        ShortcutJson::unsignedMember(object, kModifierFlags, std::numeric_limits<quint64>::max());
    const auto previous = ShortcutJson::unsignedMember(object, kPreviousKeyCode, kKeyCodeMax);
    const auto next = ShortcutJson::unsignedMember(object, kNextKeyCode, kKeyCodeMax);
    if (!flags || !previous || !next) return std::nullopt;
    // Only the key codes are narrowed to quint16; the flags are kept as read.
    return GroupSwitchShortcut{*flags, quint16(*previous), quint16(*next)};
}

std::optional<GroupSwitchShortcut> GroupSwitchShortcut::fromJsonBytes(const QByteArray& json) {
    const auto object = ShortcutJson::objectFromBytes(json);
    // Bytes that yield no object give nothing before any member is read.
    if (!object) return std::nullopt;
    return fromJson(*object);
}

}  // namespace corvantile

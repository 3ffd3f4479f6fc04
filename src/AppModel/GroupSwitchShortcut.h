#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvantile {

// The modifier combination and the two keys that move between the panel's
// group tabs. The flags are event-style modifier flags (Command 1048576,
// Shift 131072, Option 524288, Control 262144) and the keys stored virtual
// key codes, so that a record synchronised from another device reads the
// same here; only what is shown is translated (KeyTranslation).
//
// Stored under "hotkey_group_switch" as {"modifierFlags", "previousKeyCode",
// "nextKeyCode"}.
struct GroupSwitchShortcut {
    quint64 modifierFlags = 1048576;
    quint16 previousKeyCode = 123;
    quint16 nextKeyCode = 124;

    // Command with the Left and Right arrows.
    static GroupSwitchShortcut defaultShortcut() { return {}; }

    friend bool operator==(const GroupSwitchShortcut&, const GroupSwitchShortcut&) = default;

    // The modifiers as this desktop names them ("Ctrl"); empty without any.
    QString displayString() const;
    // The key's label, after the modifiers when there are any ("Ctrl+←").
    QString comboString(quint16 keyCode) const;

    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    // All three members are needed, each a whole number in its range;
    // members of other names are ignored.
    static std::optional<GroupSwitchShortcut> fromJson(const QJsonObject& object);
    static std::optional<GroupSwitchShortcut> fromJsonBytes(const QByteArray& json);
};

}  // namespace corvantile

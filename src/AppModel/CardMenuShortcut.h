#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvantile {

// The modifier combination that opens the menu of the selected card, as
// event-style modifier flags (see GroupSwitchShortcut). Stored under
// "card_menu_shortcut" as {"modifierFlags"}.
struct CardMenuShortcut {
    // Command and Option.
    quint64 modifierFlags = 1572864;

    static CardMenuShortcut defaultShortcut() { return {}; }

    friend bool operator==(const CardMenuShortcut&, const CardMenuShortcut&) = default;

    // The modifiers as this desktop names them ("Ctrl+Alt"); empty without
    // any of the four.
    QString displayString() const;

    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    // "modifierFlags" must be a whole number from 0 to 2^64 − 1; members of
    // other names are ignored.
    static std::optional<CardMenuShortcut> fromJson(const QJsonObject& object);
    static std::optional<CardMenuShortcut> fromJsonBytes(const QByteArray& json);
};

}  // namespace corvantile

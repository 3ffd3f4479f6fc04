#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace corvantile {

// A key that the group-switch shortcut may use: a stored virtual key code and
// the label the settings window and the panel footer show for it.
struct NavigationKeyOption {
    quint16 keyCode = 0;
    QString label;

    // The identity of an option is its key code.
    quint16 id() const { return keyCode; }
    friend bool operator==(const NavigationKeyOption&, const NavigationKeyOption&) = default;

    // The keys the settings window offers, in its order.
    static const QList<NavigationKeyOption>& all();
    // The entry of all() for the key code; otherwise "Key " and the code in
    // decimal, so that a key stored by a newer version still shows.
    static NavigationKeyOption option(quint16 keyCode);
};

}  // namespace corvantile

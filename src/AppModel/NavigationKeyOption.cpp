/*
 * Holds the fixed list of offered navigation keys with their labels. Looks up a key code in that
 * list, and builds a numbered label for a code the list lacks.
 */
#include "AppModel/NavigationKeyOption.h"

namespace corvantile {

const QList<NavigationKeyOption>& NavigationKeyOption::all() {
    // Built once on the first call and shared afterwards; its order is the order the settings
    // window shows.
    static const QList<NavigationKeyOption> options{
        {123, QStringLiteral("←")}, {124, QStringLiteral("→")},  {126, QStringLiteral("↑")},
        {125, QStringLiteral("↓")}, {33, QStringLiteral("[")},   {30, QStringLiteral("]")},
        {43, QStringLiteral(",")},  {47, QStringLiteral(".")},   {12, QStringLiteral("q")},
        {14, QStringLiteral("e")},  {48, QStringLiteral("Tab")},
    };
    return options;
}

NavigationKeyOption NavigationKeyOption::option(quint16 keyCode) {
    for (const NavigationKeyOption& option : all()) {
        if (option.keyCode == keyCode) return option;
    }
    // For example, code 99 gives the label "Key 99".
    return {keyCode, QStringLiteral("Key ") + QString::number(keyCode)};
}

}  // namespace corvantile

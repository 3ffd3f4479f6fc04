/*
 * Maps appearance modes to and from their stored text; parsing is built on the spelling function,
 * so the two cannot drift apart.
 */
#include "Models/AppAppearanceMode.h"

namespace corvantile {

QString appAppearanceModeRawValue(AppAppearanceMode mode) {
    switch (mode) {
        case AppAppearanceMode::light:
            return QStringLiteral("light");
        case AppAppearanceMode::dark:
            return QStringLiteral("dark");
        case AppAppearanceMode::system:
            // System, and any value outside the enum, falls through to "system".
            break;
    }
    return QStringLiteral("system");
}

std::optional<AppAppearanceMode> appAppearanceModeFromRawValue(const QString& raw) {
    for (AppAppearanceMode mode : allAppAppearanceModes()) {
        // Exact comparison against each spelling, so "Dark" yields nothing.
        if (appAppearanceModeRawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

const QList<AppAppearanceMode>& allAppAppearanceModes() {
    static const QList<AppAppearanceMode> all{AppAppearanceMode::system, AppAppearanceMode::light,
                                              AppAppearanceMode::dark};
    return all;
}

}  // namespace corvantile

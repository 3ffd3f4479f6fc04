#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvantile {

// The appearance preference ("appearance_mode" of user "local").
enum class AppAppearanceMode { system, light, dark };

QString appAppearanceModeRawValue(AppAppearanceMode mode);
// Exact, case-sensitive; nothing for any other text.
std::optional<AppAppearanceMode> appAppearanceModeFromRawValue(const QString& raw);
// system, light, dark.
const QList<AppAppearanceMode>& allAppAppearanceModes();

}  // namespace corvantile

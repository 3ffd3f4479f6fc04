#pragma once

#include "AppModel/AppearanceApplying.h"

#include <QObject>
#include <QPalette>

#include <optional>

class QDBusVariant;

namespace corvantile {

// The appearance preference on this desktop: the Fusion style with our own
// light and dark palettes. "system" follows the desktop's colour scheme as
// the XDG settings portal reports it ("org.freedesktop.appearance"
// "color-scheme"), also when the user changes it later; without a portal, or
// when the desktop states no preference, the desktop's own palette stays.
// The portal is only ever asked asynchronously, so a slow or missing portal
// never holds up the main thread.
class FusionAppearance final : public QObject, public AppearanceApplying {
    Q_OBJECT

public:
    // Switches the application to the Fusion style. Main thread, after the
    // QApplication exists.
    explicit FusionAppearance(QObject* parent = nullptr);

    void applyAppearance(AppAppearanceMode mode) override;
    AppAppearanceMode mode() const { return m_mode; }

    static QPalette lightPalette();
    static QPalette darkPalette();
    // The portal's colour scheme: 1 prefers dark, 2 prefers light; 0 (no
    // preference) and unknown values give nothing.
    static std::optional<AppAppearanceMode> modeForColorScheme(uint colorScheme);

private slots:
    void onPortalSettingChanged(const QString& settingNamespace, const QString& key,
                                const QDBusVariant& value);

private:
    void askPortal();
    void adoptColorScheme(std::optional<uint> colorScheme);
    void applyPalette();

    AppAppearanceMode m_mode = AppAppearanceMode::system;
    QPalette m_desktopPalette;
    std::optional<uint> m_colorScheme;
    bool m_asked = false;
};

}  // namespace corvantile

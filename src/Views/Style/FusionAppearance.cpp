/*
 * Applies the user's appearance mode by installing one of two fixed Fusion palettes or the palette
 * captured at construction. In "system" mode, the first applyAppearance() call also subscribes to
 * the XDG settings portal's SettingChanged signal and sends an asynchronous Read of the colour
 * scheme. Both the Read reply and later signals go through adoptColorScheme(), which stores the
 * scheme. adoptColorScheme() reapplies the palette only while the mode is still system, and
 * applyPalette() turns the stored scheme and mode into the installed palette.
 */
#include "Views/Style/FusionAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyleFactory>

namespace corvantile {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// Read() answers a variant that older portals wrap in a second one.
std::optional<uint> colorSchemeFrom(QVariant value) {
    // The loop unwraps any depth of nested QDBusVariant until a plain value remains.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    // A reply that cannot convert to an unsigned number yields nothing, which applyPalette()
    // treats like an unknown scheme.
    const uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

QPalette paletteOf(const QColor& window, const QColor& windowText, const QColor& base,
                   const QColor& alternateBase, const QColor& text, const QColor& button,
                   const QColor& highlight, const QColor& disabledText) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, windowText);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternateBase);
    // Tooltips reuse the base and text colours, so they follow the palette's light or dark look.
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, windowText);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Only the Disabled group of the three text roles is greyed; the other groups keep the enabled
    // colours set above.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

}  // namespace

FusionAppearance::FusionAppearance(QObject* parent) : QObject(parent) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette is captured right after the style switch and before any of this class's palettes
    // are installed, so "system" mode without a usable scheme restores it exactly.
    m_desktopPalette = QApplication::palette();
}

QPalette FusionAppearance::lightPalette() {
    return paletteOf(QColor(0xF2, 0xF2, 0xF5), QColor(0x1C, 0x1C, 0x1E), Qt::white,
                     QColor(0xF7, 0xF7, 0xF9), QColor(0x1C, 0x1C, 0x1E), QColor(0xEC, 0xEC, 0xEF),
                     QColor(0x1F, 0x82, 0xF5), QColor(0x9A, 0x9A, 0xA0));
}

QPalette FusionAppearance::darkPalette() {
    return paletteOf(QColor(0x2B, 0x2B, 0x2E), QColor(0xEE, 0xEE, 0xF0), QColor(0x1E, 0x1E, 0x20),
                     QColor(0x33, 0x33, 0x36), QColor(0xEE, 0xEE, 0xF0), QColor(0x3A, 0x3A, 0x3D),
                     QColor(0x1F, 0x82, 0xF5), QColor(0x7A, 0x7A, 0x80));
}

std::optional<AppAppearanceMode> FusionAppearance::modeForColorScheme(uint colorScheme) {
    switch (colorScheme) {
        case 1:
            return AppAppearanceMode::dark;
        case 2:
            return AppAppearanceMode::light;
        default:
            return std::nullopt;
    }
}

void FusionAppearance::applyAppearance(AppAppearanceMode mode) {
    m_mode = mode;
    applyPalette();
    // The palette is applied first, with whatever scheme is already known. The portal is asked at
    // most once per object, even if the mode later leaves system and returns.
    if (mode == AppAppearanceMode::system && !m_asked) askPortal();
}

void FusionAppearance::applyPalette() {
    AppAppearanceMode effective = m_mode;
    if (effective == AppAppearanceMode::system && m_colorScheme) {
        // A scheme of 0 or an unknown value maps to system, which keeps the desktop palette.
        effective = modeForColorScheme(*m_colorScheme).value_or(AppAppearanceMode::system);
    }
    switch (effective) {
        case AppAppearanceMode::light:
            QApplication::setPalette(lightPalette());
            break;
        case AppAppearanceMode::dark:
            QApplication::setPalette(darkPalette());
            break;
        case AppAppearanceMode::system:
            QApplication::setPalette(m_desktopPalette);
            break;
    }
}

void FusionAppearance::askPortal() {
    // The flag is set before the bus check, so a session without a bus is never retried.
    m_asked = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The SettingChanged subscription is set up whether or not the Read below succeeds.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       kSettingsInterface, QStringLiteral("Read"));
    read << kAppearanceNamespace << kColorSchemeKey;
    // The watcher is parented to this object, so a reply arriving after destruction has no handler
    // left to reach.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QVariant> reply = *call;
                // On an error, the stored scheme stays as it was, which by default is none, and
                // the current palette is left in place.
                if (reply.isError()) return;
                adoptColorScheme(colorSchemeFrom(reply.value()));
            });
}

void FusionAppearance::onPortalSettingChanged(const QString& settingNamespace, const QString& key,
                                              const QDBusVariant& value) {
    // The portal signals every setting change, so everything except the colour-scheme key is
    // ignored.
    if (settingNamespace != kAppearanceNamespace || key != kColorSchemeKey) return;
    adoptColorScheme(colorSchemeFrom(value.variant()));
}

void FusionAppearance::adoptColorScheme(std::optional<uint> colorScheme) {
    // The scheme is stored even outside system mode, so a later switch to system applies it at
    // once without asking the portal again.
    m_colorScheme = colorScheme;
    if (m_mode == AppAppearanceMode::system) applyPalette();
}

}  // namespace corvantile

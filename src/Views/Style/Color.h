#pragma once

#include <QColor>
#include <QString>

namespace corvantile {

// Colour helpers shared by the panel, cards, sign-in and settings views.
struct Color {
    Color() = delete;

    // Which set of system colours applies. The current one follows the
    // application palette, which FusionAppearance sets for light and dark.
    enum class Appearance { light, dark };
    static Appearance currentAppearance();

    // An sRGB colour from 3 ("#ABC"), 6 ("#FF3B30") or 8 ("#80FF0000", alpha
    // first) hexadecimal digits, with or without "#". Characters that are not
    // letters or digits are trimmed from both ends only; digits are read from
    // the start up to the first non-hexadecimal character. Any other length
    // gives opaque black. Stored group colours go through here, so it never
    // fails.
    static QColor colorFromHex(const QString& hex);

    // Accent of the panel, its overlays, cards, tabs, editor and windows.
    static QColor shelfAccent();
    // Warm accent of card banners and visibility badges.
    static QColor shelfWarm();
    // Card border: white at opacity 0.1.
    static QColor cardStroke();

    // --- System colours, light and dark ---
    static QColor systemRed(Appearance appearance = currentAppearance());
    static QColor systemGreen(Appearance appearance = currentAppearance());
    static QColor systemOrange(Appearance appearance = currentAppearance());
    // The desktop-wide accent (selection, default buttons, the icon fallback).
    static QColor systemAccent(Appearance appearance = currentAppearance());
    // Text: primary, secondary and tertiary labels.
    static QColor label(Appearance appearance = currentAppearance());
    static QColor secondaryLabel(Appearance appearance = currentAppearance());
    static QColor tertiaryLabel(Appearance appearance = currentAppearance());
    // Hairlines between sections.
    static QColor separator(Appearance appearance = currentAppearance());
    // Behind controls and lists (text fields, cards).
    static QColor controlBackground(Appearance appearance = currentAppearance());
    // The window colour of our palettes.
    static QColor windowBackground(Appearance appearance = currentAppearance());

    // --- Stand-ins for translucent materials, which this desktop cannot blur ---
    // The panel sheet: the window colour, slightly see-through.
    static QColor popoverMaterial(Appearance appearance = currentAppearance());
    // Small raised surfaces on the sheet (key caps, chips).
    static QColor regularMaterial(Appearance appearance = currentAppearance());

    // `color` with its alpha multiplied by `opacity`.
    static QColor withOpacity(QColor color, qreal opacity);
};

}  // namespace corvantile

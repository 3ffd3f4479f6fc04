#pragma once

#include "Views/Settings/SettingsToggleRow.h"

#include <QColor>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace corvantile {

// The rows the settings cards are built of. Sizes are pixels (the views'
// points); colours follow the palette in force when the row is built.

// A card's title row: the symbol (12 px, semibold look) in `color`, 6 px,
// the title in 13-px semibold; 2 px of space below it.
QWidget* sectionHeader(const QString& icon, const QString& title, const QColor& color);

// A labelled switch showing `isOn`; `onToggle` gets the value the user asks
// for (the row does not flip itself: see SettingsToggleRow).
SettingsToggleRow* settingsToggle(const QString& icon, const QString& title, bool isOn,
                                  std::function<void(bool on)> onToggle);

// A separator line at half the separator colour's opacity, across the card.
QWidget* settingsDivider();

// The note row: "info.circle" (10 px) and `text` (11 px), both in the
// secondary colour, 6 apart; the text wraps. `indent` pixels on the left.
QWidget* settingsInfoRow(const QString& text, int indent = 0);

// Colours that follow the palette: a label or symbol built with a tone
// takes its colour again when the application's palette changes (the
// appearance setting switches between light and dark while the window is
// open).
enum class SettingsTone { label, secondary, accent, red };
QColor settingsToneColor(SettingsTone tone);

QLabel* settingsSymbol(const QString& icon, qreal size, SettingsTone tone, int frameWidth = 0);
QLabel* settingsText(const QString& text, qreal pixelSize, QFont::Weight weight, SettingsTone tone);

// A symbol of the project's set as a label: `size` px in `color`, centred
// in a frame `frameWidth` wide (the symbol's own size when 0).
QLabel* settingsSymbol(const QString& icon, qreal size, const QColor& color, int frameWidth = 0);

// A text label in the views' font at `pixelSize`, in `color` (the label
// colour when invalid).
QLabel* settingsText(const QString& text, qreal pixelSize, QFont::Weight weight = QFont::Normal,
                     const QColor& color = QColor());

}  // namespace corvantile

#pragma once

#include "Views/Settings/SettingsView.h"

#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace corvantile {

class KeyPopupButton;
class SettingsToggleRow;

// Pieces shared by the three shortcut cards.

// A key row: the symbol (12 px, secondary) and the caption, 6 apart, then
// the pop-up button at the trailing edge.
QWidget* keyRow(const QString& icon, const QString& caption, KeyPopupButton* button);

// The combination row: "当前设置" (12 px, secondary), flexible space, and
// the chip (13-px semibold in the accent colour, padded 10 × 4, on the
// accent at 12 % with radius 6). `chip` receives the chip's label.
QWidget* combinationRow(QLabel** chip);

// One switch row per modifier of `options`, in their order, each below a
// divider but the first, added to `layout`; a switch calls `onToggle` with
// its flag. Each row shows the key it stands for on this desktop: its title
// and, as its symbol, that key's cap (all caps as wide as the widest, so the
// titles line up). Returns the rows in the same order.
QList<SettingsToggleRow*> addModifierRows(QVBoxLayout* layout,
                                          const QList<SettingsView::ModifierOption>& options,
                                          const std::function<void(quint64, bool)>& onToggle);

}  // namespace corvantile

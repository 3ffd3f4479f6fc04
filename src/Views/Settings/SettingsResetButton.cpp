/*
 * Sets up the reset button: a counter-clockwise arrow icon in the label colour at 11 px beside its
 * title, a fixed size taken from its size hint, and a pointing-hand cursor.
 */
#include "Views/Settings/SettingsResetButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

namespace corvantile {

SettingsResetButton::SettingsResetButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {
    setIcon(SymbolIcon::icon(QStringLiteral("arrow.counterclockwise"), Color::label()));
    setIconSize(QSize(11, 11));
    setFont(ViewFont::system(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

}  // namespace corvantile

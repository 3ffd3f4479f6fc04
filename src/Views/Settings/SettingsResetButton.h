#pragma once

#include <QPushButton>

namespace corvantile {

// The small bordered reset button of the settings cards: the symbol
// "arrow.counterclockwise" and its title in 11-px medium.
class SettingsResetButton final : public QPushButton {
    Q_OBJECT

public:
    explicit SettingsResetButton(const QString& title, QWidget* parent = nullptr);
};

}  // namespace corvantile

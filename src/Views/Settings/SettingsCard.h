#pragma once

#include "Views/Style/PictureDrawing.h"

#include <QWidget>

class QVBoxLayout;

namespace corvantile {

// The container of every card of the settings window: the content in a
// column (10 apart, inset 14 on every side, aligned to the leading edge),
// on a rounded rectangle (radius 10) filled with the control background at
// 50 % and outlined 1 pixel inside its edge in the label colour at 6 %.
// The alert tint adds a red fill at 10 % and a red inside outline at 30 %
// over that, for a card that needs the user's attention. The card takes the
// full width the column gives it.
class SettingsCard final : public QWidget {
    Q_OBJECT

public:
    enum class Tint { plain, alert };

    static constexpr qreal cornerRadius = 10;
    static constexpr int contentSpacing = 10;
    static constexpr int contentInset = 14;

    explicit SettingsCard(Tint tint = Tint::plain, QWidget* parent = nullptr);

    // Appends a row (the card takes it as a child).
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBox(QPainter& painter) const;

    Tint m_tint;
    QVBoxLayout* m_layout;
    // The rounded fill and outline, drawn once per size and look: the window
    // repaints its cards whenever a control on them changes (a slider being
    // dragged repaints at every step).
    KeptDrawing m_drawing;
};

// Wraps `content` (a widget whose own layout holds the card's rows, or a
// single row) into a plain card.
SettingsCard* settingsCard(QWidget* content, SettingsCard::Tint tint = SettingsCard::Tint::plain);

}  // namespace corvantile

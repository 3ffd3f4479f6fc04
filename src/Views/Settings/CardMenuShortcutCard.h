#pragma once

#include <QList>
#include <QWidget>

class QLabel;

namespace corvantile {

class CorvantileAppModel;
class SettingsResetButton;
class SettingsToggleRow;

// The content of the card-menu shortcut card ("卡片菜单快捷键"): the
// combination that opens the selected card's menu while the panel is open,
// a switch per modifier and the reset to Ctrl+Alt. The combination keeps at
// least one modifier: turning off the last one shows a toast and changes
// nothing.
class CardMenuShortcutCard final : public QWidget {
    Q_OBJECT

public:
    // Shift, Control, Option and Command as event-style flags.
    static constexpr quint64 anyModifierFlags = 0x1E0000;
    static constexpr quint64 defaultFlags = 0x180000;
    static QString lastModifierRefusal();
    static QString resetTitle();

    explicit CardMenuShortcutCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    QLabel* chip() const { return m_chip; }
    const QList<SettingsToggleRow*>& modifierRows() const { return m_modifierRows; }
    SettingsResetButton* resetButton() const { return m_reset; }

private:
    void showShortcut();
    void setModifier(quint64 flag, bool on);

    CorvantileAppModel& m_model;
    QLabel* m_chip = nullptr;
    QList<SettingsToggleRow*> m_modifierRows;
    SettingsResetButton* m_reset = nullptr;
};

}  // namespace corvantile

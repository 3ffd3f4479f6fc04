#pragma once

#include "AppModel/GroupSwitchShortcut.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace corvantile {

class CorvantileAppModel;
class KeyPopupButton;
class SettingsResetButton;
class SettingsToggleRow;

// The content of the group-switch shortcut card ("分组切换快捷键"): whether
// switching wraps around, the combination of both keys, the menus of the
// previous and next keys, a switch per modifier and the reset. The keys are
// live only while the panel is open, so no modifier is required and both
// keys may be the same.
class GroupSwitchShortcutCard final : public QWidget {
    Q_OBJECT

public:
    static QString resetTitle();
    static QString combinationText(const GroupSwitchShortcut& shortcut);

    explicit GroupSwitchShortcutCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    SettingsToggleRow* wrapRow() const { return m_wrap; }
    QLabel* chip() const { return m_chip; }
    KeyPopupButton* previousKeyButton() const { return m_previous; }
    KeyPopupButton* nextKeyButton() const { return m_next; }
    const QList<SettingsToggleRow*>& modifierRows() const { return m_modifierRows; }
    SettingsResetButton* resetButton() const { return m_reset; }

private:
    void showShortcut();
    void setModifier(quint64 flag, bool on);

    CorvantileAppModel& m_model;
    SettingsToggleRow* m_wrap = nullptr;
    QLabel* m_chip = nullptr;
    KeyPopupButton* m_previous = nullptr;
    KeyPopupButton* m_next = nullptr;
    QList<SettingsToggleRow*> m_modifierRows;
    SettingsResetButton* m_reset = nullptr;
};

}  // namespace corvantile

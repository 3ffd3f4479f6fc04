#pragma once

#include "Services/GlobalHotKeyManager.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace corvantile {

class CorvantileAppModel;
class KeyPopupButton;
class SettingsResetButton;
class SettingsToggleRow;

// The content of the global hot-key card ("工作区调起快捷键"): the key menu,
// a switch per modifier, the red message of a refused key and the reset to
// Ctrl+Shift+V. Each change goes to the app model, which registers the new
// key before it publishes and stores it.
//
// A key without Ctrl, Alt or Super is refused here with a toast: a grab of
// a bare key on X11 takes that key from every application, so "v" could no
// longer be typed anywhere, and Shift alone does the same to the capital
// letter.
class GlobalHotKeyCard final : public QWidget {
    Q_OBJECT

public:
    // Command, Option and Control of the stored mask: Ctrl, Alt and Super
    // here. Shift (0x200) alone does not count.
    static constexpr quint32 requiredModifierMask = 0x100 | 0x800 | 0x1000;
    static QString bareKeyRefusal();
    static QString resetTitle();

    explicit GlobalHotKeyCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    KeyPopupButton* keyButton() const { return m_key; }
    // In the order Command, Shift, Option, Control ("Ctrl", "Shift", "Alt",
    // "Super").
    const QList<SettingsToggleRow*>& modifierRows() const { return m_modifierRows; }
    QWidget* errorRow() const { return m_errorRow; }
    QLabel* errorText() const { return m_errorText; }
    SettingsResetButton* resetButton() const { return m_reset; }

private:
    void showShortcut();
    void showError();
    void setModifier(quint32 mask, bool on);
    // Hands the shortcut to the model unless it lacks Ctrl, Alt and Super.
    void apply(const GlobalHotKeyManager::Shortcut& shortcut);

    CorvantileAppModel& m_model;
    KeyPopupButton* m_key = nullptr;
    QList<SettingsToggleRow*> m_modifierRows;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    SettingsResetButton* m_reset = nullptr;
};

}  // namespace corvantile

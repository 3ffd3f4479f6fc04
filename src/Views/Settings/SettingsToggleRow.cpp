/*
 * Builds a settings row from a symbol, a plain-text title and a SettingsSwitch, and passes the
 * switch's requests outward. The row keeps no value of its own: isOn and setOn go straight to the
 * switch. A click reaches the owner as a signal and a handler call, and the switch's state waits
 * for the owner's setOn.
 */
#include "Views/Settings/SettingsToggleRow.h"

#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsSwitch.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>

namespace corvantile {

SettingsToggleRow::SettingsToggleRow(const QString& icon, const QString& title, QWidget* parent)
    : SettingsToggleRow(settingsSymbol(icon, 12, SettingsTone::secondary, 16), title, parent) {}

SettingsToggleRow::SettingsToggleRow(QWidget* symbol, const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title), m_switch(new SettingsSwitch(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* text = new QLabel(title, this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(ViewFont::system(13));
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(m_switch);
    m_switch->setAccessibleName(title);
    // The signal goes out before the handler runs; the state shown changes only when the owner
    // answers with setOn.
    connect(m_switch, &SettingsSwitch::toggleRequested, this, [this](bool on) {
        emit toggleRequested(on);
        if (m_onToggle) m_onToggle(on);
    });
}

bool SettingsToggleRow::isOn() const {
    return m_switch->isOn();
}

void SettingsToggleRow::setOn(bool on) {
    m_switch->setOn(on);
}

}  // namespace corvantile

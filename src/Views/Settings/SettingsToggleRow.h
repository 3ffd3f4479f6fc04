#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace corvantile {

class SettingsSwitch;

// A labelled switch row of a settings card: the symbol (12 px, secondary
// colour, in a 16-px frame), 6 px, the title in the default font, and the
// switch at the trailing edge. Values in, requests out: setOn shows the
// owner's value; a click calls the request handler with the wanted value
// and changes nothing by itself.
class SettingsToggleRow final : public QWidget {
    Q_OBJECT

public:
    SettingsToggleRow(const QString& icon, const QString& title, QWidget* parent = nullptr);
    // With a symbol widget of the caller's own in place of a symbol of the
    // set; the row owns it.
    SettingsToggleRow(QWidget* symbol, const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isOn() const;
    void setOn(bool on);
    SettingsSwitch* toggle() const { return m_switch; }
    // Called with the value the user asks for.
    void setOnToggle(std::function<void(bool on)> handler) { m_onToggle = std::move(handler); }

signals:
    void toggleRequested(bool on);

private:
    QString m_title;
    SettingsSwitch* m_switch;
    std::function<void(bool)> m_onToggle;
};

}  // namespace corvantile

/*
 * Builds the stepper from two auto-repeating tool buttons side by side. A click asks for the
 * current value minus or plus the step through request, which clamps it to the range and calls the
 * handler; the shown value and the buttons' enabled state change only when the owner calls
 * setValue.
 */
#include "Views/Settings/SettingsStepper.h"

#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace corvantile {

namespace {

QToolButton* stepButton(const QString& text, const QString& name) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setObjectName(name);
    button->setFont(ViewFont::system(13, QFont::Medium));
    button->setFixedSize(22, 20);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

SettingsStepper::SettingsStepper(int minimum, int maximum, int step, QWidget* parent)
    : QWidget(parent),
      m_minimum(minimum),
      m_maximum(maximum),
      m_step(step),
      m_value(minimum),
      m_down(stepButton(QStringLiteral("−"), QStringLiteral("stepDown"))),
      m_up(stepButton(QStringLiteral("+"), QStringLiteral("stepUp"))) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_down);
    layout->addWidget(m_up);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_down, &QToolButton::clicked, this, [this] { request(m_value - m_step); });
    connect(m_up, &QToolButton::clicked, this, [this] { request(m_value + m_step); });
    // Sets the buttons' state for the start: at the minimum the "−" button starts disabled.
    setValue(minimum);
}

void SettingsStepper::setValue(int value) {
    m_value = value;
    m_down->setEnabled(value > m_minimum);
    m_up->setEnabled(value < m_maximum);
}

void SettingsStepper::request(int value) {
    // With a range of 0 to 10 and a step of 3, a "+" at 9 asks for 12 and the handler gets 10; a
    // clamped value equal to the current one sends nothing.
    const int bounded = std::clamp(value, m_minimum, m_maximum);
    if (bounded == m_value) return;
    if (m_onChange) m_onChange(bounded);
}

}  // namespace corvantile

#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace corvantile {

// A stepper: a "−" and a "+" button joined in one small rounded control.
// It shows the value it is given and asks for the next one (value ± step,
// kept within the range) through the handler; each end's button is
// disabled at that end.
class SettingsStepper final : public QWidget {
    Q_OBJECT

public:
    SettingsStepper(int minimum, int maximum, int step, QWidget* parent = nullptr);

    void setValue(int value);
    void setOnChange(std::function<void(int value)> handler) { m_onChange = std::move(handler); }

    QToolButton* decrementButton() const { return m_down; }
    QToolButton* incrementButton() const { return m_up; }

private:
    void request(int value);

    int m_minimum;
    int m_maximum;
    int m_step;
    int m_value;
    QToolButton* m_down;
    QToolButton* m_up;
    std::function<void(int)> m_onChange;
};

}  // namespace corvantile

#pragma once

#include <QAbstractButton>
#include <QColor>

#include <utility>

namespace corvantile {

// The sign-in form's button: a rounded bar filled with a vertical accent
// gradient, its text in white, and a small white spinner before the text
// while a sign-in runs. The spinner turns only while it shows. It never takes
// the keyboard focus.
class LoginSubmitButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LoginSubmitButton(QWidget* parent = nullptr);

    // Top and bottom of the fill: the accent at 0.96 and 0.78 while the input
    // is complete and the address not locked, 0.56 and 0.42 otherwise.
    static std::pair<QColor, QColor> submitGradientColors(bool isDimmed);

    void setDimmed(bool dimmed);
    bool isDimmed() const { return m_dimmed; }
    void setShowsSpinner(bool shows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateSpinnerTimer();

    bool m_dimmed = true;
    bool m_showsSpinner = false;
    int m_spinnerTimer = 0;
    int m_spinnerStep = 0;
};

}  // namespace corvantile

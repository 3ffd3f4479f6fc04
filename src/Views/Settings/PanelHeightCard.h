#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace corvantile {

class CorvantileAppModel;
class SettingsResetButton;

// The content of the panel-height card ("外观"): a slider from 300 to 560 in
// steps of 10 with the height read-out, the note on the screen limit and
// the reset to 360. Pressing the slider shows the panel as a preview (when
// it is closed), each step resizes it, letting go takes the preview down.
class PanelHeightCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 300;
    static constexpr int maximumHeight = 560;
    static constexpr int step = 10;

    explicit PanelHeightCard(CorvantileAppModel& model, QWidget* parent = nullptr);

    // The slider counts steps of 10 (30 to 56), so it cannot rest between.
    QSlider* slider() const { return m_slider; }
    QLabel* heightText() const { return m_heightText; }
    SettingsResetButton* resetButton() const { return m_reset; }
    static QString resetTitle();

private:
    void showHeight();

    CorvantileAppModel& m_model;
    QSlider* m_slider = nullptr;
    QLabel* m_heightText = nullptr;
    SettingsResetButton* m_reset = nullptr;
};

}  // namespace corvantile

#pragma once

#include "Models/TemporaryRetentionLevel.h"
#include "Platform/Clock.h"

#include <QWidget>

#include <optional>

class QLabel;
class QSlider;

namespace corvantile {

class CorvantileAppModel;

// The temporary group's retention slider: 23 positions from one day to
// forever, the live text of the position under the slider, and a strip of
// the five section anchors beneath it. The slider follows the pointer at
// once, but the level reaches the app model only 0.15 s after the slider
// rests (through the injected clock), so a drag commits once and a drag
// back onto the level in force commits nothing. A shorter level that would
// delete items comes back from the model as a pending request, which the
// window confirms; meanwhile the slider is disabled.
class RetentionLevelControl final : public QWidget {
    Q_OBJECT

public:
    static constexpr int commitDelayMs = 150;
    static constexpr int anchorLabelWidth = 20;
    static constexpr int anchorStripHeight = 13;

    RetentionLevelControl(CorvantileAppModel& model, Clock& clock, QWidget* parent = nullptr);
    ~RetentionLevelControl() override;

    // The level of a slider position (halves away from zero); one month
    // outside the scale.
    static TemporaryRetentionLevel levelForValue(double value);
    // Where an anchor label of `index` starts in a strip `width` wide:
    // index ÷ 22 × width − 10, at most width − 20, at least 0.
    static qreal anchorOffset(int index, qreal width);

    QSlider* slider() const { return m_slider; }
    QWidget* anchorStrip() const { return m_anchors; }
    // "当前：" and the level under the slider.
    QString liveText() const;
    TemporaryRetentionLevel::Section currentSection() const;
    bool isCommitScheduled() const { return m_commitTimer != 0; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bindModel();
    void onLevelChanged();
    void onPendingRequestChanged();
    void setSliderIndex(int index);
    void scheduleCommit(int value);
    void cancelCommit();

    CorvantileAppModel& m_model;
    Clock& m_clock;
    QSlider* m_slider;
    QLabel* m_liveText;
    QWidget* m_anchors;
    Clock::TimerId m_commitTimer = 0;
};

}  // namespace corvantile

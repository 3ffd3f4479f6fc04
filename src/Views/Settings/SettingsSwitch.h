#pragma once

#include <QAbstractButton>

namespace corvantile {

// A painted on/off switch (a capsule track with a round knob). It shows the
// value it is given and does not flip itself: a click or the space key asks
// for the opposite value through toggleRequested, and whoever owns the value
// sets it back with setOn. A refused change therefore leaves the switch
// where it was, which is how a rule that keeps a modifier on shows itself.
class SettingsSwitch final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal knobPosition READ knobPosition WRITE setKnobPosition)

public:
    static constexpr QSize trackSize{32, 18};

    explicit SettingsSwitch(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    // The knob slides to the new side (0.15 s).
    void setOn(bool on);

    // 0 (off, left) to 1 (on, right); animated.
    qreal knobPosition() const { return m_knobPosition; }
    void setKnobPosition(qreal position);

    QSize sizeHint() const override { return trackSize; }
    QSize minimumSizeHint() const override { return trackSize; }

signals:
    void toggleRequested(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
    qreal m_knobPosition = 0;
};

}  // namespace corvantile

#pragma once

#include <QObject>

class QWidget;

namespace corvantile {

// A wheel turned over a value control (a slider, a stepper, a picker)
// changes its value only while that control has the keyboard focus. Over a
// control without the focus the wheel belongs to what lies beneath it: a
// column scrolled with the wheel scrolls on, instead of changing (and
// storing) each setting the pointer passes over. The guard hands such a
// wheel to the nearest scroll area around the control (or leaves it
// unhandled, for the parents, when there is none).
//
// One guard per control, owned by it; the focus counts also when it is on
// one of the control's children (a stepper's buttons). GUI thread.
class FocusedWheelGuard final : public QObject {
    Q_OBJECT

public:
    // Guards `control` (once, however often it is called).
    static void install(QWidget* control);
    static bool isInstalled(const QWidget* control);
    // Whether the keyboard focus is on `control` or inside it.
    static bool holdsFocus(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusedWheelGuard(QWidget* control);

    QWidget* m_control;
};

}  // namespace corvantile

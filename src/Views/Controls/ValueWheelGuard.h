#pragma once

#include <QObject>

class QWidget;

namespace corvantile {

// The wheel never changes the value of a guarded control (a slider, a
// stepper, a picker), whether it has the keyboard focus or not: turned over
// it, the wheel belongs to what lies beneath, so a column scrolled with the
// wheel scrolls on instead of changing (and storing) each setting the pointer
// passes over. Keys and dragging still change the values. The guard hands
// such a wheel to the nearest scroll area around the control (or leaves it
// unhandled, for the parents, when there is none).
//
// One guard per control, owned by it; it also covers the control's children
// (a stepper's buttons). GUI thread.
class ValueWheelGuard final : public QObject {
    Q_OBJECT

public:
    // Guards `control` (once, however often it is called).
    static void install(QWidget* control);
    static bool isInstalled(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ValueWheelGuard(QWidget* control);

    QWidget* m_control;
};

}  // namespace corvantile

#pragma once

#include <QEasingCurve>

namespace corvantile {

// A damped spring (mass, stiffness, damping, initial velocity) released from
// its start towards its end, as the strip's live card reorder moves. value()
// is the progress (0 at the start, 1 at rest; an under-damped spring
// overshoots 1 a little), and the spring counts as settled once it stays
// within 0.1 % of its end. easingCurve() carries the motion over its
// settling time into a Qt easing curve, so that the views' property
// animations can run it.
class SpringCurve {
public:
    // `initialVelocity` in progress per second, towards the end.
    SpringCurve(double mass, double stiffness, double damping, double initialVelocity = 0);

    double value(double seconds) const;
    // How long until the spring stays within 0.1 % of its end.
    int settlingDurationMs() const;
    // The spring over its settling time as a custom easing curve; ends at
    // exactly 1. Main thread.
    QEasingCurve easingCurve() const;

    friend bool operator==(const SpringCurve&, const SpringCurve&) = default;

private:
    // The distance left to the end (1 at the start).
    double displacement(double seconds) const;

    double m_omega0;  // undamped angular frequency
    double m_zeta;    // damping ratio
    double m_initialVelocity;
};

}  // namespace corvantile

/*
 * Models a unit step driven by a damped mass–spring and turns it into a Qt easing curve. The
 * constructor derives the natural frequency and damping ratio once. displacement gives the
 * closed-form distance still to travel, and value and slope build on it. settlingDurationMs scans
 * that distance for the end of the motion, and easingCurve samples value and slope over that span
 * to build Bézier segments.
 */
#include "Views/SpringCurve.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

// The step counts as settled once |displacement| stays at or under this: a thousandth of the full
// travel.
constexpr double kSettledWithin = 0.001;
// The settling scan stops here, so a spring that never settles reports at most 10001 ms.
constexpr int kLongestSettlingMs = 10'000;

}  // namespace

// Mass and stiffness are floored at 1e-9 so the roots and the division never see zero or
// negatives; e.g. mass 1, stiffness 100, damping 10 gives ω0 = 10 and ζ = 10 / (2·10) = 0.5.
SpringCurve::SpringCurve(double mass, double stiffness, double damping, double initialVelocity)
    : m_omega0(std::sqrt(std::max(stiffness, 1e-9) / std::max(mass, 1e-9))),
      m_zeta(damping / (2 * std::sqrt(std::max(stiffness, 1e-9) * std::max(mass, 1e-9)))),
      m_initialVelocity(initialVelocity) {}

double SpringCurve::displacement(double t) const {
    // x(0) = 1, x'(0) = −v0: the spring moves towards 0 at the given speed.
    const double x0 = 1;
    const double dx0 = -m_initialVelocity;
    const double w = m_omega0;
    // Underdamped: oscillates at the damped frequency wd inside a decaying envelope, with b fitted
    // to the starting slope.
    if (m_zeta < 1) {
        const double wd = w * std::sqrt(1 - m_zeta * m_zeta);
        const double b = (m_zeta * w * x0 + dx0) / wd;
        return std::exp(-m_zeta * w * t) * (x0 * std::cos(wd * t) + b * std::sin(wd * t));
    }
    // Critically damped: the repeated root −w gives the (x0 + c·t)·e^(−wt) form.
    if (m_zeta == 1) return std::exp(-w * t) * (x0 + (w * x0 + dx0) * t);
    // Overdamped: two real roots r1 and r2, with c1 and c2 fitted so that c1 + c2 = x0 and c1·r1 +
    // c2·r2 = dx0.
    const double root = std::sqrt(m_zeta * m_zeta - 1);
    const double r1 = -w * (m_zeta - root);
    const double r2 = -w * (m_zeta + root);
    const double c2 = (dx0 - r1 * x0) / (r2 - r1);
    const double c1 = x0 - c2;
    return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double SpringCurve::value(double seconds) const {
    return 1 - displacement(seconds);
}

double SpringCurve::slope(double seconds) const {
    // Central difference; below t = h the left sample is clamped to 0 and the divisor shrinks to
    // match, so slope(0) is a forward difference over h.
    const double h = 1e-5;
    return (value(seconds + h) - value(std::max(seconds - h, 0.0))) /
           (seconds + h - std::max(seconds - h, 0.0));
}

int SpringCurve::settlingDurationMs() const {
    int lastOutside = 0;
    // Scans every millisecond without stopping early, so a late swing past the threshold still
    // counts; the result is one past the last millisecond outside it, and at least 1.
    for (int ms = 0; ms <= kLongestSettlingMs; ++ms) {
        if (std::abs(displacement(ms / 1000.0)) > kSettledWithin) lastOutside = ms;
    }
    return std::max(lastOutside + 1, 1);
}

QEasingCurve SpringCurve::easingCurve(int segments) const {
    segments = std::max(segments, 1);
    const double total = settlingDurationMs() / 1000.0;
    // Segments split normalised time evenly; e.g. 4 segments give h = 0.25 and sample the spring
    // at 0.25, 0.5 and 0.75 of the settling time.
    const double h = 1.0 / segments;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    double y0 = 0;
    // Slopes are scaled by the settling span so they are in value per normalised time.
    double d0 = slope(0) * total;
    for (int i = 0; i < segments; ++i) {
        const double u1 = (i + 1) * h;
        // The last segment ends exactly at (1, 1) with zero slope, so the curve lands on its
        // target even though the spring is only within the threshold there.
        const bool last = i + 1 == segments;
        const double y1 = last ? 1.0 : value(u1 * total);
        const double d1 = last ? 0.0 : slope(u1 * total) * total;
        const double u0 = i * h;
        // A cubic Bézier with the end slopes of the spring (Hermite form).
        curve.addCubicBezierSegment(QPointF(u0 + h / 3, y0 + d0 * h / 3),
                                    QPointF(u1 - h / 3, y1 - d1 * h / 3), QPointF(u1, y1));
        y0 = y1;
        d0 = d1;
    }
    return curve;
}

}  // namespace corvantile

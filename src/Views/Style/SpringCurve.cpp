/*
 * Evaluates a damped harmonic oscillator in closed form and turns it into a Qt easing curve.
 * displacement() picks the under-damped, critically damped or over-damped solution from the
 * damping ratio computed once in the constructor; value() and settlingDurationMs() build on it.
 * easingCurve() places the spring in one of eight static slots, each read by its own plain
 * function, since Qt's custom easing takes no state.
 */
#include "Views/Style/SpringCurve.h"

#include <array>
#include <optional>
#include <utility>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

constexpr double kSettledWithin = 0.001;
constexpr int kLongestSettlingMs = 10'000;

}  // namespace

// Mass and stiffness are floored at 1e-9 to keep the divisions finite. Mass 1, stiffness 100 and
// damping 10 give ω0 = 10 and ζ = 0.5, which is under-damped.
SpringCurve::SpringCurve(double mass, double stiffness, double damping, double initialVelocity)
    : m_omega0(std::sqrt(std::max(stiffness, 1e-9) / std::max(mass, 1e-9))),
      m_zeta(damping / (2 * std::sqrt(std::max(stiffness, 1e-9) * std::max(mass, 1e-9)))),
      m_initialVelocity(initialVelocity) {}

double SpringCurve::displacement(double t) const {
    // x(0) = 1, x'(0) = −v0: the spring moves towards 0 at the given speed.
    const double x0 = 1;
    const double dx0 = -m_initialVelocity;
    const double w = m_omega0;
    if (m_zeta < 1) {
        const double wd = w * std::sqrt(1 - m_zeta * m_zeta);
        const double b = (m_zeta * w * x0 + dx0) / wd;
        return std::exp(-m_zeta * w * t) * (x0 * std::cos(wd * t) + b * std::sin(wd * t));
    }
    if (m_zeta == 1) return std::exp(-w * t) * (x0 + (w * x0 + dx0) * t);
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

int SpringCurve::settlingDurationMs() const {
    int lastOutside = 0;
    // Samples every millisecond up to 10 s and keeps the last sample outside the band. A spring
    // still outside at 10 s reports 10 001.
    for (int ms = 0; ms <= kLongestSettlingMs; ++ms) {
        if (std::abs(displacement(ms / 1000.0)) > kSettledWithin) lastOutside = ms;
    }
    return std::max(lastOutside + 1, 1);
}

namespace {

// Qt's custom easing takes a plain function, so each distinct spring gets
// one of a few slots, each with its own function. Main thread only; the
// views use a single spring.
constexpr int kSlots = 8;
struct Slot {
    std::optional<SpringCurve> spring;
    double totalSeconds = 1;
};
Slot springSlots[kSlots];

template <int Index>
qreal easeSlot(qreal progress) {
    const Slot& slot = springSlots[Index];
    // Progress 1 returns exactly 1 rather than the spring's value at its settling time.
    if (progress >= 1) return 1;
    return slot.spring->value(progress * slot.totalSeconds);
}

template <int... Indexes>
constexpr std::array<QEasingCurve::EasingFunction, kSlots> slotFunctions(
    std::integer_sequence<int, Indexes...>) {
    return {&easeSlot<Indexes>...};
}

const std::array<QEasingCurve::EasingFunction, kSlots> kFunctions =
    slotFunctions(std::make_integer_sequence<int, kSlots>());

}  // namespace

QEasingCurve SpringCurve::easingCurve() const {
    int index = kSlots - 1;  // when every slot is taken, the last is reused
    for (int i = 0; i < kSlots; ++i) {
        // A slot already holding an equal spring is shared, so repeated calls for the same spring
        // use one slot.
        if (!springSlots[i].spring || *springSlots[i].spring == *this) {
            index = i;
            break;
        }
    }
    springSlots[index].spring = *this;
    springSlots[index].totalSeconds = settlingDurationMs() / 1000.0;
    QEasingCurve curve;
    curve.setCustomType(kFunctions[size_t(index)]);
    return curve;
}

}  // namespace corvantile

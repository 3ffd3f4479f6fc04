#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QVariant>

#include <functional>

class QObject;
class QWidget;

namespace corvantile {

// How the views animate: the curves they name, property and progress
// animations that replace one another instead of piling up, and the fades of
// overlays. One process-wide duration scale stretches every animation; tests
// set it to 0, so that each animation lands on its end state at once and the
// test checks that state rather than frames.
//
// Delays before an animation are not made here: they go through the view's
// injected Clock (Clock::singleShot), so tests drive them with a ManualClock.
// Main thread only.
class ViewAnimation {
public:
    ViewAnimation() = delete;

    static double durationScale();
    // Negative values count as 0.
    static void setDurationScale(double scale);
    // `ms` times the scale, rounded; 0 means "no animation".
    static int scaledMs(int ms);

    // Slow start and end: the curve of the panel's overlays, scrolling and
    // the card moves (cubic Bézier 0.42, 0, 0.58, 1).
    static QEasingCurve easeInOut();
    // Fast start, slow end (0, 0, 0.58, 1): the list animation.
    static QEasingCurve easeOut();
    // Slow start (0.42, 0, 1, 1).
    static QEasingCurve easeIn();

    // Animates `property` of `target` from its current value to `end` over
    // `ms` (scaled) with `curve`. A running animation of the same property of
    // the same target stops first (without its `finished`). With a zero
    // scaled duration the value is set at once and `finished` runs at once.
    // `finished` runs only when the end is reached.
    static void animate(QObject* target, const QByteArray& property, const QVariant& end, int ms,
                        const QEasingCurve& curve, std::function<void()> finished = {});
    // Stops a running animate() of that property; the value stays where it is.
    static void stop(QObject* target, const QByteArray& property);
    static bool isAnimating(const QObject* target, const QByteArray& property);

    // Calls `step` with the eased progress from 0 to 1 over `ms` (scaled),
    // then `finished`. The animation belongs to `context`: it ends without
    // further calls when `context` is destroyed. A running one of the same
    // `key` on the same context stops first. With a zero scaled duration,
    // `step(1)` and `finished` run at once.
    static void run(QObject* context, const QByteArray& key, int ms, const QEasingCurve& curve,
                    std::function<void(qreal progress)> step, std::function<void()> finished = {});

    // Fades `widget` in (showing it first) or out (hiding it at the end)
    // through an opacity effect that is removed again once the widget is
    // fully shown. Reversing a fade midway continues from the current
    // opacity. The overlays of the panel come and go this way.
    static void fade(QWidget* widget, bool shown, int ms, const QEasingCurve& curve = easeInOut());
};

}  // namespace corvantile

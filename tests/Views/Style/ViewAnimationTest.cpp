/*
 * Tests ViewAnimation's static helpers: animating a named property, stepping a progress callback
 * with run, fading a widget, scaling durations, and its easing curves. The duration scale is
 * global, so every test that needs real timing first sets it to 1. The later tests wait with
 * QTest::qWaitFor, which spins the event loop until the condition holds or 2000 ms pass.
 */
#include "Views/Style/ViewAnimation.h"

#include "support/Screenshots.h"

#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// A QObject with a writable qreal property, so that animate can drive it by the name "level";
// Q_OBJECT needs the moc include at the end of the file.
class Dial : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal level READ level WRITE setLevel)
public:
    qreal level() const { return m_level; }
    void setLevel(qreal level) { m_level = level; }

private:
    qreal m_level = 0;
};

TEST(ViewAnimation, WithAZeroScaleEveryAnimationLandsOnItsEndAtOnce) {
    InstantAnimations instant;
    Dial dial;
    int finished = 0;
    // While instant is in scope, animate sets the end value and calls its finish callback before
    // it returns.
    ViewAnimation::animate(&dial, "level", 0.75, 350, ViewAnimation::easeInOut(),
                           [&] { ++finished; });
    EXPECT_DOUBLE_EQ(dial.level(), 0.75);
    EXPECT_EQ(finished, 1);

    QList<qreal> steps;
    ViewAnimation::run(
        &dial, "dissolve", 200, ViewAnimation::easeOut(), [&](qreal p) { steps << p; },
        [&] { ++finished; });
    // The progress callback gets exactly one step, the end value 1.0.
    EXPECT_EQ(steps, QList<qreal>{1.0});
    EXPECT_EQ(finished, 2);

    QWidget widget;
    widget.show();
    // A fade out hides the widget at once, and the fade in below shows it again and leaves no
    // graphics effect behind.
    ViewAnimation::fade(&widget, false, 180);
    EXPECT_TRUE(widget.isHidden());
    ViewAnimation::fade(&widget, true, 180);
    EXPECT_FALSE(widget.isHidden());
    EXPECT_EQ(widget.graphicsEffect(), nullptr);
}

TEST(ViewAnimation, ScalesDurationsAndReplacesARunningAnimationWithoutItsFinish) {
    ViewAnimation::setDurationScale(2);
    EXPECT_EQ(ViewAnimation::scaledMs(180), 360);
    // A negative scale gives 0 ms, not -180.
    ViewAnimation::setDurationScale(-1);
    EXPECT_EQ(ViewAnimation::scaledMs(180), 0);
    // Restored to 1 because later animations in this test and the next ones run in real time.
    ViewAnimation::setDurationScale(1);

    Dial dial;
    int firstFinished = 0;
    int secondFinished = 0;
    // The long duration keeps the first animation running when the second one starts.
    ViewAnimation::animate(&dial, "level", 1.0, 5000, ViewAnimation::easeInOut(),
                           [&] { ++firstFinished; });
    EXPECT_TRUE(ViewAnimation::isAnimating(&dial, "level"));
    // The same object and property name replace the running animation; firstFinished stays 0 after
    // the second one ends, so the replaced animation never calls its finish.
    ViewAnimation::animate(&dial, "level", 0.5, 20, ViewAnimation::easeInOut(),
                           [&] { ++secondFinished; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondFinished == 1; }, 2000));
    EXPECT_EQ(firstFinished, 0);
    EXPECT_DOUBLE_EQ(dial.level(), 0.5);
}

TEST(ViewAnimation, ARunEndsSilentlyWithItsContext) {
    ViewAnimation::setDurationScale(1);
    auto context = std::make_unique<QObject>();
    int calls = 0;
    ViewAnimation::run(
        context.get(), "k", 50, ViewAnimation::easeInOut(), [&](qreal) { ++calls; },
        [&] { ++calls; });
    // Destroying the context ends its run: neither callback is called afterwards.
    context.reset();
    const int before = calls;
    // Animations advance together: one of the same length started after it
    // ends no sooner than it would have.
    QObject witness;
    bool witnessEnded = false;
    ViewAnimation::run(&witness, "k", 50, ViewAnimation::easeInOut(), {},
                       [&] { witnessEnded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return witnessEnded; }, 2000));
    // calls is unchanged, so the run ended without any further call.
    EXPECT_EQ(calls, before);
}

TEST(ViewAnimation, AFadeReversedMidwayEndsShownAndDropsItsEffect) {
    ViewAnimation::setDurationScale(1);
    QWidget widget;
    widget.show();
    // A fade out installs an opacity effect on the widget; the test then waits until its opacity
    // has begun to drop.
    ViewAnimation::fade(&widget, false, 400);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // Midway: the fade has begun to take the opacity down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return effect->opacity() < 1.0; }, 2000));
    // The fade is reversed before it ends; it has to end shown and remove its effect.
    ViewAnimation::fade(&widget, true, 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget.graphicsEffect() == nullptr; }, 2000));
    EXPECT_FALSE(widget.isHidden());
}

TEST(ViewAnimation, CurvesEaseInAndOut) {
    const QEasingCurve inOut = ViewAnimation::easeInOut();
    // The in-out curve stays below the diagonal early on, crosses it near 0.5, and lies above it
    // late.
    EXPECT_LT(inOut.valueForProgress(0.1), 0.1);
    EXPECT_NEAR(inOut.valueForProgress(0.5), 0.5, 0.01);
    EXPECT_GT(inOut.valueForProgress(0.9), 0.9);
    EXPECT_GT(ViewAnimation::easeOut().valueForProgress(0.2), 0.2);
    EXPECT_LT(ViewAnimation::easeIn().valueForProgress(0.2), 0.2);
}

}  // namespace

#include "ViewAnimationTest.moc"

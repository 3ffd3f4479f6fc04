/*
 * Runs the views' animations as Qt animation objects that are children of the object they belong
 * to. Each animation is named from its key, so a later call can find it with findChild and stop it
 * before it starts a replacement. A process-wide scale multiplies every duration. When a scaled
 * duration rounds to zero, animate, run and fade jump straight to their end state and call their
 * completion at once. fade builds on animate: it animates an opacity effect, creating the effect
 * when needed and removing it once a fade-in has ended.
 */
#include "Views/Style/ViewAnimation.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace corvantile {

namespace {

// Shared by every call and not atomic, so it is read and written from one thread only. A value of
// 0 turns every animation into an immediate jump to its end.
double g_durationScale = 1.0;

QString animationName(const QByteArray& key) {
    return QStringLiteral("ViewAnimation:") + QString::fromLatin1(key);
}

// Only direct children are searched, which matches how animations are parented: animate() parents
// to the target and run() to the context, the same object passed here.
QVariantAnimation* runningAnimation(const QObject* owner, const QByteArray& key) {
    if (!owner) return nullptr;
    return owner->findChild<QVariantAnimation*>(animationName(key), Qt::FindDirectChildrenOnly);
}

void stopRunning(QObject* owner, const QByteArray& key) {
    if (QVariantAnimation* running = runningAnimation(owner, key)) {
        // Renamed first, so a lookup made before the deferred deletion runs
        // does not find it.
        running->setObjectName(QString());
        running->stop();
        running->deleteLater();
    }
}

// One cubic segment from the implied start (0,0) to (1,1); the two argument pairs are its control
// points.
QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// Serves twice: as the property animated on QGraphicsOpacityEffect, and as the lookup key, so
// stopping by this key finds the fade's animation.
const QByteArray kFadeKey = QByteArrayLiteral("opacity");

}  // namespace

double ViewAnimation::durationScale() {
    return g_durationScale;
}

void ViewAnimation::setDurationScale(double scale) {
    // NaN fails the comparison as well and becomes 0.
    g_durationScale = scale > 0 ? scale : 0;
}

int ViewAnimation::scaledMs(int ms) {
    if (ms <= 0) return 0;
    // For example, 250 ms at scale 1.5 gives 375. At scale 0.001, 250 gives lround(0.25) = 0,
    // which callers treat as no animation.
    return int(std::lround(ms * g_durationScale));
}

QEasingCurve ViewAnimation::easeInOut() {
    return bezier(0.42, 0, 0.58, 1);
}

QEasingCurve ViewAnimation::easeOut() {
    return bezier(0, 0, 0.58, 1);
}

QEasingCurve ViewAnimation::easeIn() {
    return bezier(0.42, 0, 1, 1);
}

void ViewAnimation::animate(QObject* target, const QByteArray& property, const QVariant& end,
                            int ms, const QEasingCurve& curve, std::function<void()> finished) {
    if (!target) return;
    // Keeps one animation per property. Per the header, the stopped animation's finished callback
    // is not run.
    stopRunning(target, property);
    const int duration = scaledMs(ms);
    if (duration == 0) {
        target->setProperty(property.constData(), end);
        if (finished) finished();
        return;
    }
    // No start value is set, so the animation starts from the property's current value. This is
    // how a reversed fade continues from its present opacity.
    auto* animation = new QPropertyAnimation(target, property, target);
    animation->setObjectName(animationName(property));
    animation->setDuration(duration);
    animation->setEasingCurve(curve);
    animation->setEndValue(end);
    // The target is the connection's context, so the callback is dropped if the target is
    // destroyed before the end.
    if (finished) QObject::connect(animation, &QAbstractAnimation::finished, target, finished);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewAnimation::stop(QObject* target, const QByteArray& property) {
    stopRunning(target, property);
}

bool ViewAnimation::isAnimating(const QObject* target, const QByteArray& property) {
    const QVariantAnimation* running = runningAnimation(target, property);
    return running && running->state() == QAbstractAnimation::Running;
}

void ViewAnimation::run(QObject* context, const QByteArray& key, int ms, const QEasingCurve& curve,
                        std::function<void(qreal)> step, std::function<void()> finished) {
    if (!context) return;
    stopRunning(context, key);
    const int duration = scaledMs(ms);
    if (duration == 0) {
        if (step) step(1.0);
        if (finished) finished();
        return;
    }
    auto* animation = new QVariantAnimation(context);
    animation->setObjectName(animationName(key));
    animation->setDuration(duration);
    animation->setEasingCurve(curve);
    // Progress runs from 0 to 1 and the curve eases it, so step receives eased values, once per
    // valueChanged.
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    if (step) {
        QObject::connect(animation, &QVariantAnimation::valueChanged, context,
                         [step](const QVariant& value) { step(value.toReal()); });
    }
    if (finished) QObject::connect(animation, &QAbstractAnimation::finished, context, finished);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewAnimation::fade(QWidget* widget, bool shown, int ms, const QEasingCurve& curve) {
    if (!widget) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    const int duration = scaledMs(ms);
    if (shown) {
        if (effect) stopRunning(effect, kFadeKey);
        // There is nothing to animate when the time is zero, or when the widget is visible with no
        // effect, which means it is already fully shown.
        if (duration == 0 || (!widget->isHidden() && !effect)) {
            widget->setGraphicsEffect(nullptr);
            widget->show();
            return;
        }
        // A hidden widget starts from opacity 0. A visible widget with an effect, such as one
        // fading out, keeps its current opacity and reverses from there.
        if (widget->isHidden()) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(widget);
                widget->setGraphicsEffect(effect);
            }
            effect->setOpacity(0);
            widget->show();
        }
        // The widget may be deleted before the fade ends; the QPointer lets both callbacks detect
        // that.
        QPointer<QWidget> guard(widget);
        animate(effect, kFadeKey, 1.0, ms, curve, [guard, effect] {
            // Removing the effect deletes it, and with it this animation:
            // leave that to the next turn of the event loop.
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, effect] {
                    // Removal is skipped if the widget is gone, if its effect was replaced, or if
                    // another fade started on the same effect in between.
                    if (guard && guard->graphicsEffect() == effect &&
                        !isAnimating(effect, kFadeKey)) {
                        guard->setGraphicsEffect(nullptr);
                    }
                },
                Qt::QueuedConnection);
        });
        return;
    }
    // An already hidden widget has nothing to fade out.
    if (widget->isHidden()) return;
    if (duration == 0) {
        widget->hide();
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // A visible widget without an effect is fully opaque, so the new effect starts at 1.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1);
        widget->setGraphicsEffect(effect);
    }
    QPointer<QWidget> guard(widget);
    // The effect stays on the hidden widget, and a later fade-in reuses it.
    animate(effect, kFadeKey, 0.0, ms, curve, [guard] {
        if (guard) guard->hide();
    });
}

}  // namespace corvantile

#include "Views/Controls/ValueWheelGuard.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace corvantile {

ValueWheelGuard::ValueWheelGuard(QWidget* control) : QObject(control), m_control(control) {
    setObjectName(QStringLiteral("valueWheelGuard"));
    // Its parts too (a stepper's buttons, a picker's segments): a wheel
    // over one of them is the control's.
    control->installEventFilter(this);
    for (QWidget* part : control->findChildren<QWidget*>()) part->installEventFilter(this);
}

void ValueWheelGuard::install(QWidget* control) {
    if (!control || isInstalled(control)) return;
    new ValueWheelGuard(control);
}

bool ValueWheelGuard::isInstalled(const QWidget* control) {
    return control && control->findChild<ValueWheelGuard*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ValueWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    // The scroll area around the control scrolls. It is handed there
    // directly, since Qt passes a wheel on to the parents only when it came
    // from the window system and the control left it unhandled.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* parent = m_control->parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        if (!area || !area->viewport()->isAncestorOf(m_control)) continue;
        QWidget* viewport = area->viewport();
        const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
        QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                           wheel->source(), wheel->pointingDevice());
        QCoreApplication::sendEvent(viewport, &passed);
        event->setAccepted(passed.isAccepted());
        return true;
    }
    // No scroll area: unhandled, for whatever lies beneath.
    event->ignore();
    return true;
}

}  // namespace corvantile

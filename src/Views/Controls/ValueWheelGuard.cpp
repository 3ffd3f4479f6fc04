#include "Views/Controls/FocusedWheelGuard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace corvantile {

FocusedWheelGuard::FocusedWheelGuard(QWidget* control) : QObject(control), m_control(control) {
    setObjectName(QStringLiteral("focusedWheelGuard"));
    // Its parts too (a stepper's buttons, a picker's segments): a wheel
    // over one of them is the control's.
    control->installEventFilter(this);
    for (QWidget* part : control->findChildren<QWidget*>()) part->installEventFilter(this);
}

void FocusedWheelGuard::install(QWidget* control) {
    if (!control || isInstalled(control)) return;
    new FocusedWheelGuard(control);
}

bool FocusedWheelGuard::isInstalled(const QWidget* control) {
    return control && control->findChild<FocusedWheelGuard*>(QString(), Qt::FindDirectChildrenOnly);
}

bool FocusedWheelGuard::holdsFocus(const QWidget* control) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

bool FocusedWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    QWidget* control = m_control;
    if (holdsFocus(control)) return false;
    // Not the control's: the scroll area around it scrolls. It is handed
    // there directly, since Qt passes a wheel on to the parents only when
    // it came from the window system.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        if (!area || !area->viewport()->isAncestorOf(control)) continue;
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

/*
 * Tags a widget with a coordinate-space name through a dynamic property and maps rectangles from
 * descendant widgets into the nearest widget bearing that name.
 */
#include "Views/Style/NamedCoordinateSpace.h"

#include <QVariant>
#include <QWidget>

namespace corvantile {

namespace {
constexpr const char* kProperty = "corvantileCoordinateSpace";
}

void NamedCoordinateSpace::declare(QWidget& root, const char* name) {
    root.setProperty(kProperty, QString::fromLatin1(name));
}

QWidget* NamedCoordinateSpace::find(const QWidget& from, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    for (QWidget* w = const_cast<QWidget*>(&from); w; w = w->parentWidget()) {
        if (w->property(kProperty).toString() == wanted) return w;
        // The search stops at the top-level window, so the space found never lies outside the
        // widget's own window.
        if (w->isWindow()) return w;
    }
    return const_cast<QWidget*>(&from);
}

QRectF NamedCoordinateSpace::map(const QWidget& from, const QRectF& rect, const char* name) {
    QWidget* space = find(from, name);
    const QPointF origin = space == &from ? QPointF() : QPointF(from.mapTo(space, QPoint(0, 0)));
    return rect.translated(origin);
}

}  // namespace corvantile

#include "Views/Style/OutlineMask.h"

#include "Platform/X11Compositing.h"

#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace corvantile {

void OutlineMask::apply(QWidget& window, const QPainterPath& outline) {
    if (X11Compositing::isManaged()) {
        if (!window.mask().isEmpty()) window.clearMask();
        return;
    }
    // Whole pixels: a pixel the outline covers at least half of belongs to
    // the window, as the drawing's antialiased edge suggests.
    QRegion region(outline.toFillPolygon().toPolygon(), Qt::WindingFill);
    region &= window.rect();
    // An empty mask would mean "no mask", the whole window; nothing drawn
    // must show nothing (a pixel outside the window keeps the mask set).
    if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);
    if (region != window.mask()) window.setMask(region);
}

}  // namespace corvantile

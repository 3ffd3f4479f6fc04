/*
 * Makes a frame 1 px tall whose background is filled from the palette's Window role, set to the
 * separator colour; autoFillBackground is what paints it.
 */
#include "Views/Controls/Divider.h"

#include "Views/Style/Color.h"

#include <QFrame>
#include <QPalette>

namespace corvantile {

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Color::separator());
    line->setPalette(palette);
    return line;
}

}  // namespace corvantile

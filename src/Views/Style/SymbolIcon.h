#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace corvantile {

// The small symbols of the views ("exclamationmark.triangle.fill", …): our
// own single-colour SVG drawings, one file per symbol name in
// resources/icons/symbols/<name>.svg, drawn in any colour. Adding a symbol
// is adding its file there (the build collects the folder); draw it black
// on a square view box, since only its shape is used.
//
// Rendered pixmaps are cached by name, size, colour and device pixel ratio.
// Main thread.
class SymbolIcon {
public:
    SymbolIcon() = delete;

    // ":/icons/symbols/<name>.svg".
    static QString resourcePath(const QString& name);
    static bool exists(const QString& name);

    // The symbol fitted (aspect kept, centred) into a square of `pixelSize`
    // logical pixels, in `color`, for `devicePixelRatio`. A missing symbol
    // gives a null pixmap.
    static QPixmap pixmap(const QString& name, qreal pixelSize, const QColor& color,
                          qreal devicePixelRatio = 1.0);
    // Draws the symbol fitted into `rect` at the painter's pixel ratio.
    static void paint(QPainter& painter, const QRectF& rect, const QString& name,
                      const QColor& color);
    // An icon for buttons and menus; sizes are rendered on demand.
    static QIcon icon(const QString& name, const QColor& color);

    static int cacheSize();
    static void clearCache();
};

}  // namespace corvantile

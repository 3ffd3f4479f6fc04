#pragma once

class QPainterPath;
class QWidget;

namespace corvantile {

// Cuts a translucent top-level window to the outline it draws while no
// compositing manager runs (X11Compositing), so that its transparent corners
// and shadow margins show what lies behind instead of black; with one, the
// window keeps its full translucent shape. `outline` is in the window's
// coordinates.
class OutlineMask {
public:
    OutlineMask() = delete;

    static void apply(QWidget& window, const QPainterPath& outline);
};

}  // namespace corvantile

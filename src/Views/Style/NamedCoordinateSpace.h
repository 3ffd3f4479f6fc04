#pragma once

#include <QPointF>
#include <QRectF>

class QWidget;

namespace corvantile {

// A widget that names itself as a coordinate space, so views deep inside it
// can report frames relative to it without knowing it: the panel root
// declares "CardMenuCoordinateSpace", in which card frames for the card
// menu are measured.
class NamedCoordinateSpace {
public:
    NamedCoordinateSpace() = delete;

    static constexpr const char* cardMenu = "CardMenuCoordinateSpace";

    static void declare(QWidget& root, const char* name);
    // The nearest ancestor of `from` (itself included) that declared `name`;
    // its window when none did.
    static QWidget* find(const QWidget& from, const char* name);
    // `rect`, given in `from`'s coordinates, in the named space.
    static QRectF map(const QWidget& from, const QRectF& rect, const char* name);
};

}  // namespace corvantile

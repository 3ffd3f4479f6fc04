#pragma once

#include <QByteArray>

namespace corvantile {

// The bounds of an item's thumbnail: what capture, import and download make
// (a PNG of at most maxEdge pixels on either edge) and what a push sends (at
// most maxBytes). A thumbnail that arrives from elsewhere is kept only within
// both.
struct ThumbnailBounds {
    // The largest edge, in pixels (generateThumbnail's maxSize everywhere).
    static constexpr double maxEdge = 300;
    // The most bytes of a thumbnail that travels.
    static constexpr qsizetype maxBytes = 60000;

    // Whether `bytes` hold a picture of at most maxBytes whose header declares
    // at most maxEdge on either edge. Only the header is read.
    static bool holds(const QByteArray& bytes);
};

}  // namespace corvantile

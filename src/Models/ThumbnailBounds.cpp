/*
 * Refuses empty or oversized bytes before reading any image header, then requires a valid declared
 * size within maxEdge on both edges.
 */
#include "Models/ThumbnailBounds.h"

#include "Platform/BoundedImageReader.h"

namespace corvantile {

bool ThumbnailBounds::holds(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maxBytes) return false;
    const QSize size = BoundedImageReader(bytes).shownSize();
    return size.isValid() && size.width() <= maxEdge && size.height() <= maxEdge;
}

}  // namespace corvantile

/*
 * Computes the strip's selection moves with saturating arithmetic, so a move past either end
 * clamps instead of overflowing.
 */
#include "AppModel/CardSelection.h"

#include <algorithm>

namespace corvantile {

namespace {

// index + step, capped at `last`, without overflowing for any index.
qint64 forward(qint64 index, qint64 step, qint64 last) {
    // Comparing against last - step avoids computing index + step: with last 9 and step 5, index 2
    // goes to 7 and index 7 goes to 9.
    return index < last - step ? index + step : last;
}

// index - step, floored at 0, without overflowing for any index.
qint64 backward(qint64 index, qint64 step) {
    return index > step ? index - step : 0;
}

}  // namespace

std::optional<qint64> CardSelection::next(qint64 index, qint64 count) {
    if (count <= 0) return std::nullopt;
    return forward(index, 1, count - 1);
}

std::optional<qint64> CardSelection::previous(qint64 index, qint64 count) {
    if (count <= 0) return std::nullopt;
    return backward(index, 1);
}

std::optional<qint64> CardSelection::pageNext(qint64 index, qint64 count, qint64 pageSize) {
    if (count <= 0 || pageSize < 1) return std::nullopt;
    return forward(index, pageSize, count - 1);
}

std::optional<qint64> CardSelection::pagePrevious(qint64 index, qint64 count, qint64 pageSize) {
    if (count <= 0 || pageSize < 1) return std::nullopt;
    return backward(index, pageSize);
}

// With 3 cards left, index 5 becomes 2; with no cards left, it becomes 0.
qint64 CardSelection::afterRemoval(qint64 index, qint64 count) {
    if (index < count) return index;
    return std::max<qint64>(count - 1, 0);
}

}  // namespace corvantile

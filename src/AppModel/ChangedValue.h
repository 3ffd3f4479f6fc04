#pragma once

#include <utility>

namespace corvantile {

// Assigns `value` to a published field; true when it differed, so that the
// caller sends the field's change notice only for a real change.
template <typename T, typename V>
bool assignIfChanged(T& field, V&& value) {
    if (field == value) return false;
    field = std::forward<V>(value);
    return true;
}

}  // namespace corvantile

#pragma once

#include <stdexcept>

namespace corvantile {

// An id that may not become part of a file path. It does not say which rule
// the id broke.
class SecurePathComponentError : public std::runtime_error {
public:
    SecurePathComponentError() : std::runtime_error("invalid path component") {}
    bool operator==(const SecurePathComponentError&) const { return true; }
};

}  // namespace corvantile

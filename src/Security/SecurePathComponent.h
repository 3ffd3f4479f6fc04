#pragma once

#include "Security/SecurePathComponentError.h"

#include <QString>

namespace corvantile {

// The rule every user or item id passes before it becomes part of a file
// path: 1 to 128 characters, each an ASCII letter or digit, "-", "." or "_",
// and not "." or "..". So an id can never leave its folder or name another.
class SecurePathComponent {
public:
    SecurePathComponent() = delete;

    static bool isValid(const QString& component);
    // The component unchanged, or throws SecurePathComponentError.
    static const QString& require(const QString& component);
};

}  // namespace corvantile

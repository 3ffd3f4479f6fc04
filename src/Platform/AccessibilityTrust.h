#pragma once

#include <QByteArray>

namespace corvantile {

// Whether the program may post keystrokes into other applications. On X11
// there is no permission to grant: it may whenever an X server with the XTEST
// extension is in reach.
class AccessibilityTrust {
public:
    AccessibilityTrust() = delete;

    static bool isProcessTrusted(const QByteArray& displayName = {});
    // There is nothing to ask the user for here: checks again.
    static bool requestTrust(const QByteArray& displayName = {});
};

}  // namespace corvantile

#pragma once

#include <memory>

namespace corvantile {

// Posts the paste keystroke to whichever window has the keyboard focus, as if
// the user had typed it. Needs nothing but a reachable display server; the
// caller decides whether the program may do it (AccessibilityTrust).
class KeystrokePoster {
public:
    virtual ~KeystrokePoster() = default;

    // Ctrl+V: Ctrl down, V down, V up, Ctrl up, carrying Ctrl only (modifier
    // keys the user still holds are let go around it and pressed again
    // after). False when nothing was posted.
    virtual bool postPasteKeystroke() = 0;

    // The process-wide poster (XTest); tests hand their fake to what they build.
    static KeystrokePoster& shared();
};

}  // namespace corvantile

#pragma once

#include <QtGlobal>

#include <memory>

namespace corvantile {

class Clock;
class KeystrokePoster;

// The paste keystroke sent a moment after the program put something on the
// clipboard, so the application in front pastes it. Checks no permission of
// its own: the caller knows whether posting keystrokes is possible.
class KeyboardSimulator {
public:
    KeyboardSimulator() = delete;

    static constexpr qint64 pasteDelayMs = 300;

    // Returns at once; Ctrl+V goes out 0.3 s later on the GUI thread, through
    // the process-wide poster. A keystroke that cannot be posted is dropped.
    static void simulatePasteWithDelay();
    static void simulatePasteWithDelay(Clock& clock, std::shared_ptr<KeystrokePoster> poster);
};

}  // namespace corvantile

#include "Services/KeyboardSimulator.h"

#include "Platform/Clock.h"
#include "Platform/KeystrokePoster.h"

namespace corvantile {

void KeyboardSimulator::simulatePasteWithDelay() {
    // The poster is looked up when the keystroke goes out, not now.
    Clock::system().singleShot(pasteDelayMs, nullptr,
                               [] { KeystrokePoster::shared().postPasteKeystroke(); });
}

void KeyboardSimulator::simulatePasteWithDelay(Clock& clock,
                                               std::shared_ptr<KeystrokePoster> poster) {
    clock.singleShot(pasteDelayMs, nullptr, [poster = std::move(poster)] {
        if (poster) poster->postPasteKeystroke();
    });
}

}  // namespace corvantile

#pragma once

#include "Platform/Clock.h"

#include <QTest>

#include <memory>

namespace corvantile::test {

// Runs the event loop until a real timer of `delayMs`, started now on the
// main thread, has fired. Qt fires a thread's due timers in the order of their
// due times (equal ones in the order they were started), and this timer is a
// precise one, so every real timer of the main thread that fell due no later
// has had its turn by then. A test that shows such a timer did nothing waits
// for this instead of sleeping for a guessed while.
[[nodiscard]] inline bool passRealTimersDueWithin(qint64 delayMs, int timeoutMs = 5000) {
    SystemClock witness;
    auto fired = std::make_shared<bool>(false);
    witness.singleShot(delayMs, nullptr, [fired] { *fired = true; });
    return QTest::qWaitFor([&] { return *fired; }, timeoutMs);
}

}  // namespace corvantile::test

#pragma once

#include "Services/ClipboardMonitor.h"
#include "support/CaptureWatch.h"
#include "support/CountingClock.h"

namespace corvantile::test {

// Waits for the monitor's next poll after the capture of the latest change,
// and for what that poll set off to end: a change is read once, so a poll
// that finds nothing new must bring nothing. `polls` is the monitor's clock.
inline bool waitForNextPoll(CaptureWatch& captures, CountingClock& polls, int timeoutMs) {
    return captures.waitForLatestCapture(timeoutMs) &&
           polls.waitForMore(1, int(ClipboardMonitor::pollIntervalMs) + timeoutMs) &&
           captures.waitForLatestCapture(timeoutMs);
}

}  // namespace corvantile::test

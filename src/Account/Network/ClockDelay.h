#pragma once

#include <QCoro/QCoroTask>

#include <stop_token>

namespace corvantile {

class Clock;

// A wait measured on an injected clock that a stop token can end early.
class ClockDelay {
public:
    ClockDelay() = delete;

    // Resumes on the application's main thread after `delayMs` of `clock`
    // time: true when the time has passed, false when `stop` ended the wait
    // first (also when it was requested before the wait began).
    static QCoro::Task<bool> wait(Clock& clock, qint64 delayMs, std::stop_token stop);
};

}  // namespace corvantile

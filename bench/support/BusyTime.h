#pragma once

// Main-thread time in the benchmarks: the time the main thread spends
// handling events, not the time it sits idle while workers run.

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace corvantile::bench {

// Handles events until `done`, adding up only the time spent handling them.
inline qint64 busyNsUntil(const std::function<bool()>& done) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    qint64 busyNs = 0;
    QElapsedTimer deadline;
    deadline.start();
    while (!done() && deadline.elapsed() < 30'000) {
        QElapsedTimer timer;
        timer.start();
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            busyNs += timer.nsecsElapsed();
        } else {
            QThread::usleep(200);
        }
    }
    return busyNs;
}

// Handles what is already queued, adding up the time spent on it.
inline qint64 busyNsUntilIdle() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    qint64 busyNs = 0;
    for (int idle = 0; idle < 3;) {
        QElapsedTimer timer;
        timer.start();
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            busyNs += timer.nsecsElapsed();
            idle = 0;
        } else {
            ++idle;
        }
    }
    return busyNs;
}

}  // namespace corvantile::bench

#pragma once

// The longest stretch the GUI thread spends on one event, for benchmarks that
// must show the GUI thread is never blocked for long.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <ctime>

namespace corvantile::bench {

inline qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event the GUI thread handles (outermost only) and keeps the
// longest, both in wall time and in CPU time of that thread: wall time shows
// what a user would feel, CPU time what our own code costs on a busy machine.
class LongestEventApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    void resetLongest() { m_longestWallNs = m_longestCpuNs = 0; }
    double longestWallMs() const { return double(m_longestWallNs) / 1e6; }
    double longestCpuMs() const { return double(m_longestCpuNs) / 1e6; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread() || m_depth > 0)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer wall;
        wall.start();
        const qint64 cpuStart = threadCpuNs();
        const bool handled = QCoreApplication::notify(receiver, event);
        m_longestCpuNs = std::max(m_longestCpuNs, threadCpuNs() - cpuStart);
        m_longestWallNs = std::max(m_longestWallNs, wall.nsecsElapsed());
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
    qint64 m_longestWallNs = 0;
    qint64 m_longestCpuNs = 0;
};

}  // namespace corvantile::bench

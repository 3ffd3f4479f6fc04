#pragma once

// How far the process's resident memory rose at its highest while one step
// ran: Linux keeps the peak (VmHWM), and writing "5" to clear_refs starts a
// new peak at what the process holds now. The figure is the process's, so
// only a step that runs alone (no other work in flight) is measured by it.
// Header-only, so that the memory benchmarks read it the same way.

#include <QFile>

#include <functional>
#include <optional>

namespace corvantile::test {

namespace peak_memory {

// VmRSS and VmHWM of this process, in bytes.
struct Resident {
    qint64 now = -1;
    qint64 peak = -1;
};

inline Resident resident() {
    Resident figures;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return figures;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        if (parts[0] == "VmRSS:") figures.now = parts[1].toLongLong() * 1024;
        if (parts[0] == "VmHWM:") figures.peak = parts[1].toLongLong() * 1024;
    }
    return figures;
}

// Starts a new peak at what the process holds now; false where the system
// cannot.
inline bool startNewPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && clear.write("5") == 1;
}

}  // namespace peak_memory

// The rise of the peak over what the process held when `step` began, in
// bytes; nothing where the system cannot start a new peak.
inline std::optional<qint64> peakGrowthDuring(const std::function<void()>& step) {
    if (!peak_memory::startNewPeak()) return std::nullopt;
    const peak_memory::Resident before = peak_memory::resident();
    step();
    const peak_memory::Resident after = peak_memory::resident();
    if (before.now < 0 || after.peak < 0) return std::nullopt;
    return after.peak - before.now;
}

}  // namespace corvantile::test

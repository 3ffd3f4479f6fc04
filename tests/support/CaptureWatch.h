#pragma once

#include "Services/ClipboardMonitor.h"

#include <QObject>
#include <QTest>

namespace corvantile::test {

// Follows a clipboard monitor's captures from its start, so that a test can
// wait for the capture of the latest change also when it ended before the
// test asked (a spy made at that point would wait for one more).
class CaptureWatch {
public:
    // `startChange` is the change count the monitor starts from: nothing
    // before it is left to capture.
    CaptureWatch(ClipboardMonitor& monitor, qint64 startChange)
        : m_monitor(monitor), m_finishedChange(startChange) {
        QObject::connect(&monitor, &ClipboardMonitor::captureFinished, &m_context,
                         [this] { m_finishedChange = m_monitor.lastChangeCount(); });
    }
    CaptureWatch(const CaptureWatch&) = delete;
    CaptureWatch& operator=(const CaptureWatch&) = delete;

    // Waits, running the event loop, until the monitor read `latest` and the
    // capture that read it ended.
    bool waitForCaptureOf(qint64 latest, int timeoutMs) {
        return QTest::qWaitFor(
            [&] { return m_monitor.lastChangeCount() == latest && m_finishedChange == latest; },
            timeoutMs);
    }

private:
    ClipboardMonitor& m_monitor;
    // The change count the monitor had read when its last capture ended.
    qint64 m_finishedChange;
    // Ends the connection with this watch, whichever of the two goes first.
    QObject m_context;
};

}  // namespace corvantile::test

#pragma once

#include "Platform/Pasteboard.h"
#include "Services/ClipboardMonitor.h"

#include <QObject>
#include <QTest>

namespace corvantile::test {

// Follows a clipboard monitor's captures from its start, so that a test can
// wait for the capture of the latest change also when it ended before the
// test asked (a spy made at that point would wait for one more).
class CaptureWatch {
public:
    // `pasteboard` is the one the monitor polls; nothing before its present
    // change count is left to capture.
    CaptureWatch(ClipboardMonitor& monitor, const Pasteboard& pasteboard)
        : m_monitor(monitor), m_pasteboard(pasteboard), m_finishedChange(pasteboard.changeCount()) {
        QObject::connect(&monitor, &ClipboardMonitor::captureFinished, &m_context,
                         [this] { m_finishedChange = m_monitor.lastChangeCount(); });
    }
    CaptureWatch(const CaptureWatch&) = delete;
    CaptureWatch& operator=(const CaptureWatch&) = delete;

    // Waits, running the event loop, until the monitor read the pasteboard's
    // latest change (also one made meanwhile, such as a lost owner's) and the
    // capture that read it ended.
    bool waitForLatestCapture(int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                const qint64 latest = m_pasteboard.changeCount();
                return m_monitor.lastChangeCount() == latest && m_finishedChange == latest;
            },
            timeoutMs);
    }

private:
    ClipboardMonitor& m_monitor;
    const Pasteboard& m_pasteboard;
    // The change count the monitor had read when its last capture ended.
    qint64 m_finishedChange;
    // Ends the connection with this watch, whichever of the two goes first.
    QObject m_context;
};

}  // namespace corvantile::test

#include "Services/ClipboardMonitor.h"

#include "Platform/Pasteboard.h"
#include "Platform/WorkerTask.h"
#include "Services/PasteboardServicing.h"

#include <QPointer>
#include <QThreadPool>

namespace corvantile {

namespace {

// Clipboard reads get threads of their own: a read that waits for a slow
// clipboard owner must not hold up the database or image work of the shared
// pool, and vice versa.
QThreadPool* captureReadPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return pool;
}

}  // namespace

ClipboardMonitor::ClipboardMonitor(std::shared_ptr<PasteboardServicing> pasteboardService,
                                   std::shared_ptr<Pasteboard> pasteboard,
                                   qint64 initialChangeCount, Clock& clock, QObject* parent)
    : QObject(parent),
      m_pasteboardService(std::move(pasteboardService)),
      m_pasteboard(std::move(pasteboard)),
      m_clock(clock),
      m_lastChangeCount(initialChangeCount) {}

ClipboardMonitor::~ClipboardMonitor() {
    if (m_timer) m_clock.cancel(*m_timer);
}

void ClipboardMonitor::start() {
    if (m_isStarted) return;
    // A new started period: reads begun before it no longer count.
    ++m_lifecycleGeneration;
    m_isStarted = true;
    // Poll. lastChangeCount is kept, so a copy made while stopped is
    // captured by the first tick.
    scheduleTick();
}

void ClipboardMonitor::stop() {
    ++m_lifecycleGeneration;
    if (m_timer) m_clock.cancel(*m_timer);
    m_timer.reset();
    m_isStarted = false;
    m_suppressedCapture.reset();
}

void ClipboardMonitor::scheduleTick() {
    // The clock calls back only while this object exists.
    m_timer = m_clock.singleShot(pollIntervalMs, this, [this] { tick(); });
}

void ClipboardMonitor::tick() {
    m_timer.reset();
    if (!m_isStarted) return;
    scheduleTick();
    captureIfNeeded(m_pasteboard->changeCount());
}

void ClipboardMonitor::captureIfNeeded(qint64 changeCount) {
    if (!m_isStarted || changeCount == m_lastChangeCount) return;
    // A change count is acted on once, whatever its read yields.
    m_lastChangeCount = changeCount;
    // Read off the GUI thread; the result counts only in this period.
    readAndDeliver(m_lifecycleGeneration);
}

QCoro::Task<void> ClipboardMonitor::readAndDeliver(quint64 generation) {
    QPointer<ClipboardMonitor> self(this);
    std::shared_ptr<PasteboardServicing> service = m_pasteboardService;
    auto read = [service] {
        try {
            return service->makeClipboardItem();
        } catch (const std::exception&) {
            // A failed read leaves no trace, like a read that found nothing.
            return std::optional<ClipboardItem>();
        }
    };
    // Named first (docs/coroutines.md).
    auto reading = runOnWorker<std::optional<ClipboardItem>>(*captureReadPool(), std::move(read));
    std::optional<ClipboardItem> item = co_await std::move(reading);
    if (!self) co_return;
    if (!item || !self->m_isStarted || self->m_lifecycleGeneration != generation) {
        emit self->captureFinished(false);
        co_return;
    }
    const bool delivered = self->processCapturedItem(*item);
    if (self) emit self->captureFinished(delivered);
}

bool ClipboardMonitor::processCapturedItem(const ClipboardItem& item) {
    // An expired suppression is gone.
    if (m_suppressedCapture && m_suppressedCapture->expiresAt <= m_clock.nowMs()) {
        m_suppressedCapture.reset();
    }
    // The program's own write comes back: swallow it once.
    if (m_suppressedCapture && m_suppressedCapture->duplicateKey == item.duplicateKey) {
        m_suppressedCapture.reset();
        return false;
    }
    // Anything else is a new copy; a suppression for another key stays.
    if (m_onNewItem) m_onNewItem(item);
    return true;
}

void ClipboardMonitor::suppressNextCapture(const QString& duplicateKey) {
    if (duplicateKey.isEmpty()) return;
    m_suppressedCapture = SuppressedCapture{duplicateKey, m_clock.nowMs() + suppressionWindowMs};
}

}  // namespace corvantile

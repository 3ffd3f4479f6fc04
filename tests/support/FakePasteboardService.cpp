/*
 * Returns the same preset item from each makeClipboardItem call, which blocks at a gate the test
 * can close. Reads started and returned are counted under one mutex, and every change notifies all
 * waiters on one condition variable, so gated reads and the test's waitFor methods wake on the
 * same signal. Writes are only recorded.
 */
#include "support/FakePasteboardService.h"

#include <chrono>

namespace corvantile::test {

std::optional<ClipboardItem> FakePasteboardService::makeClipboardItem() {
    std::unique_lock lock(m_mutex);
    ++m_reads;
    // Wakes waitForReadsStarted before this read may block, so the test can tell that a read is
    // being held.
    m_changed.notify_all();
    // While the gate is closed the calling thread blocks here until openGate notifies.
    m_changed.wait(lock, [this] { return !m_gateClosed; });
    ++m_returned;
    m_changed.notify_all();
    // Returns the item that is current when the gate opens, not the one set when the read started.
    return m_nextItem;
}

bool FakePasteboardService::write(const ClipboardItem& item) {
    std::lock_guard lock(m_mutex);
    m_written.append(item);
    // Every write reports success.
    return true;
}

void FakePasteboardService::writePlainText(const ClipboardItem& item) {
    std::lock_guard lock(m_mutex);
    m_plainText.append(item);
}

void FakePasteboardService::setNextItem(std::optional<ClipboardItem> item) {
    std::lock_guard lock(m_mutex);
    m_nextItem = std::move(item);
}

int FakePasteboardService::readCount() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

void FakePasteboardService::closeGate() {
    std::lock_guard lock(m_mutex);
    // There is no notify here: closing the gate only holds reads that reach it afterwards.
    m_gateClosed = true;
}

void FakePasteboardService::openGate() {
    std::lock_guard lock(m_mutex);
    m_gateClosed = false;
    m_changed.notify_all();
}

bool FakePasteboardService::waitForReadsStarted(int count, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // Returns false when `count` is not reached within timeoutMs; the counts are never reset, so
    // `count` includes all earlier reads.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_reads >= count; });
}

bool FakePasteboardService::waitForReadsReturned(int count, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_returned >= count; });
}

QList<ClipboardItem> FakePasteboardService::writtenItems() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

QList<ClipboardItem> FakePasteboardService::plainTextItems() const {
    std::lock_guard lock(m_mutex);
    return m_plainText;
}

}  // namespace corvantile::test

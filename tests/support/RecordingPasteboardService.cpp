/*
 * Wraps a pasteboard service so each write is recorded twice: in the item lists this object keeps,
 * and as a line in the log shared with the test's other fakes. Each write is recorded first, then
 * forwarded to the inner service if there is one. One mutex guards the item lists, the fail flag
 * and the shared log. That mutex is released before each forward, so the inner service is never
 * called while it is held.
 */
#include "support/RecordingPasteboardService.h"

namespace corvantile::test {

RecordingPasteboardService::RecordingPasteboardService(std::shared_ptr<QStringList> log,
                                                       std::shared_ptr<PasteboardServicing> inner)
    : m_log(std::move(log)), m_inner(std::move(inner)) {}

// With no inner service there is nothing to read the clipboard from, so the answer is "no item".
std::optional<ClipboardItem> RecordingPasteboardService::makeClipboardItem() {
    return m_inner ? m_inner->makeClipboardItem() : std::nullopt;
}

// The item is recorded and logged even when writes are set to fail. The test therefore sees the
// attempt, but the inner service is not called and false is returned.
bool RecordingPasteboardService::write(const ClipboardItem& item) {
    bool fail = false;
    {
        std::lock_guard lock(m_mutex);
        m_written.append(item);
        fail = m_failWrites;
    }
    // append() takes m_mutex itself, and std::mutex is not recursive. The scoped block above must
    // end first, or this call would deadlock.
    append(QStringLiteral("write ") + item.id);
    if (fail) return false;
    // Without an inner service a write counts as successful.
    return m_inner ? m_inner->write(item) : true;
}

void RecordingPasteboardService::writePlainText(const ClipboardItem& item) {
    {
        std::lock_guard lock(m_mutex);
        m_plainText.append(item);
    }
    append(QStringLiteral("plainText ") + item.id);
    if (m_inner) m_inner->writePlainText(item);
}

void RecordingPasteboardService::setFailWrites(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failWrites = fail;
}

QList<ClipboardItem> RecordingPasteboardService::writtenItems() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

QList<ClipboardItem> RecordingPasteboardService::plainTextItems() const {
    std::lock_guard lock(m_mutex);
    return m_plainText;
}

// The shared log may be null, in which case only the item lists record the call.
void RecordingPasteboardService::append(const QString& entry) {
    std::lock_guard lock(m_mutex);
    if (m_log) m_log->append(entry);
}

}  // namespace corvantile::test

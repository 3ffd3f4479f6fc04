#pragma once

#include "Services/PasteboardServicing.h"

#include <QList>

#include <condition_variable>
#include <mutex>

namespace corvantile::test {

// Stands in for the pasteboard service in the monitor's tests: every read
// returns the item set last (or nothing), and reads can be held at a gate
// until the test lets them finish.
class FakePasteboardService final : public PasteboardServicing {
public:
    std::optional<ClipboardItem> makeClipboardItem() override;
    bool write(const ClipboardItem& item) override;
    void writePlainText(const ClipboardItem& item) override;

    void setNextItem(std::optional<ClipboardItem> item);
    int readCount() const;
    // Reads wait at the gate while it is closed.
    void closeGate();
    void openGate();
    // Blocks (briefly) until `count` reads have started.
    bool waitForReadsStarted(int count, int timeoutMs = 2000);
    // Blocks (briefly) until `count` reads have returned their item.
    bool waitForReadsReturned(int count, int timeoutMs = 2000);

    QList<ClipboardItem> writtenItems() const;
    QList<ClipboardItem> plainTextItems() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ClipboardItem> m_nextItem;
    int m_reads = 0;
    int m_returned = 0;
    bool m_gateClosed = false;
    QList<ClipboardItem> m_written;
    QList<ClipboardItem> m_plainText;
};

}  // namespace corvantile::test

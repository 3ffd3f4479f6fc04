#pragma once

#include "Services/PasteboardServicing.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <mutex>

namespace corvantile::test {

// A pasteboard service for tests where the order of events matters: every
// write is appended to a call log that the test's other fakes share, as
// "write <item id>" or "plainText <item id>", then handed to the real service
// behind it when there is one (so the clipboard really changes and can be
// captured back). Writes can be made to fail; reads go to the service behind.
class RecordingPasteboardService final : public PasteboardServicing {
public:
    explicit RecordingPasteboardService(std::shared_ptr<QStringList> log,
                                        std::shared_ptr<PasteboardServicing> inner = nullptr);

    std::optional<ClipboardItem> makeClipboardItem() override;
    bool write(const ClipboardItem& item) override;
    void writePlainText(const ClipboardItem& item) override;

    // Failing writes write nothing and report failure.
    void setFailWrites(bool fail);
    QList<ClipboardItem> writtenItems() const;
    QList<ClipboardItem> plainTextItems() const;

private:
    void append(const QString& entry);

    std::shared_ptr<QStringList> m_log;
    std::shared_ptr<PasteboardServicing> m_inner;
    mutable std::mutex m_mutex;
    bool m_failWrites = false;
    QList<ClipboardItem> m_written;
    QList<ClipboardItem> m_plainText;
};

}  // namespace corvantile::test

// What another X client offers on the clipboard, read by the capture: the
// targets and bytes come from the input, the type names and text decoding
// from the X11 clipboard's own functions, and the item from the capture's
// PasteboardService, without an X server.
#include "fuzz/FuzzKeys.h"
#include "fuzz/FuzzTargets.h"

#include "Models/ClipboardItem.h"
#include "Platform/Clock.h"
#include "Platform/FrontApplication.h"
#include "Platform/Pasteboard.h"
#include "Platform/X11Clipboard.h"
#include "Services/PasteboardService.h"

#include <QList>
#include <QPair>

namespace corvantile::fuzz {

namespace {

// The targets an X client may offer. Inputs pick them by number, so that
// mutations move between the ones the capture reads.
const QList<QByteArray>& offerableTargets() {
    static const QList<QByteArray> targets{
        "UTF8_STRING",
        "text/plain;charset=utf-8",
        "text/plain",
        "STRING",
        "text/html",
        "text/rtf",
        "application/rtf",
        "text/uri-list",
        "x-special/gnome-copied-files",
        "x-special/mate-copied-files",
        "image/png",
        "image/tiff",
        "image/jpeg",
        "image/gif",
        "image/bmp",
        "image/webp",
        "x-kde-passwordManagerHint",
        "TARGETS",
        "image/svg+xml",
    };
    return targets;
}

// The clipboard as X11Clipboard presents one owner's offer.
class OfferedClipboard final : public Pasteboard {
public:
    explicit OfferedClipboard(QList<QPair<QByteArray, QByteArray>> offers)
        : m_offers(std::move(offers)) {}

    qint64 changeCount() const override { return 1; }

    QStringList types() override {
        QStringList result;
        for (const auto& offer : m_offers) {
            const auto type = X11Clipboard::typeForTarget(offer.first);
            if (type && !result.contains(*type)) result.append(*type);
        }
        return result;
    }

    std::optional<QByteArray> data(const QString& type) override {
        if (type == plainTextType()) {
            const auto text = string();
            if (!text) return std::nullopt;
            return text->toUtf8();
        }
        return bytesOf(type.toLatin1());
    }

    std::optional<QString> string() override {
        for (const QByteArray& target : X11Clipboard::textTargetNames()) {
            const auto bytes = bytesOf(target);
            if (!bytes) continue;
            if (auto text = X11Clipboard::decodeText(target, *bytes)) return text;
        }
        return std::nullopt;
    }

    bool write(const QList<Representation>&) override { return false; }
    void clear() override {}

private:
    std::optional<QByteArray> bytesOf(const QByteArray& target) const {
        for (const auto& offer : m_offers) {
            if (offer.first == target) return offer.second;
        }
        return std::nullopt;
    }

    QList<QPair<QByteArray, QByteArray>> m_offers;
};

}  // namespace

void clipboardCapture(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    QList<QPair<QByteArray, QByteArray>> offers;
    while (!input.empty() && offers.size() < 8) {
        const QByteArray& target = offerableTargets()[input.byte() % offerableTargets().size()];
        offers.append({target, input.field()});
    }
    static ManualClock clock;
    PasteboardService service(std::make_shared<OfferedClipboard>(std::move(offers)),
                              fixedKeyStore(), clock, std::make_shared<NoFrontApplication>());
    const std::optional<ClipboardItem> item = service.makeClipboardItem();
    if (!item) return;
    fuzzCheck(!item->id.isEmpty(), "a captured item has an id");
    fuzzCheck(item->textContent.has_value() != item->imageData.has_value(),
              "a captured item holds a text or an image");
    // What the card shows of it.
    (void)item->previewText();
}

}  // namespace corvantile::fuzz

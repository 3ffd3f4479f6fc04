#include "AppModel/PasteboardCopier.h"

#include "Models/DuplicateKeyHasher.h"
#include "Platform/KeystrokePoster.h"
#include "Platform/WorkerTask.h"
#include "Services/PasteboardService.h"
#include "Services/PasteboardServicing.h"

#include <QPointer>

#include <exception>

namespace corvantile {

PasteboardCopier::PasteboardCopier(std::shared_ptr<PasteboardServicing> pasteboard, Clock& clock,
                                   EncryptionKeyStore& keys,
                                   std::shared_ptr<KeystrokePoster> keystrokePoster, Hooks hooks,
                                   QObject* parent)
    : QObject(parent),
      m_pasteboard(std::move(pasteboard)),
      m_clock(clock),
      m_keys(keys),
      m_keystrokePoster(std::move(keystrokePoster)),
      m_hooks(std::move(hooks)) {}

PasteboardCopier::~PasteboardCopier() = default;

void PasteboardCopier::writeAndPaste(const ClipboardItem& item) {
    start(item, Finish::paste);
}

void PasteboardCopier::writeAndConfirm(const ClipboardItem& item) {
    start(item, Finish::confirm);
}

void PasteboardCopier::writePlainTextAndPaste(const ClipboardItem& item, PasteRoute route) {
    supersede();
    // An image goes out as its stand-in text, whose key differs from the
    // image's: suppressing the card's own key would let that text come back
    // as a new card.
    m_hooks.suppressNextCapture(
        PasteboardService::plainTextDuplicateKey(item, m_keys.duplicateKeyHasher()));
    m_pasteboard->writePlainText(item);
    paste(route);
    if (m_hooks.copyComplete) m_hooks.copyComplete();
}

void PasteboardCopier::supersede() {
    ++m_generation;
    m_waiting.reset();
}

void PasteboardCopier::cancelPendingPaste() {
    if (m_waiting && m_waitingFinish == Finish::paste) supersede();
}

bool PasteboardCopier::needsFullImage(const ClipboardItem& item) {
    // Pages carry thumbnails only; the image lives in its encrypted file or
    // has not arrived from the server yet.
    return item.contentType == ContentType::image && !item.imageData;
}

bool PasteboardCopier::needsRichText(const ClipboardItem& item) const {
    // Pages leave the rich text in the store; without it the card would
    // paste as plain text.
    return item.contentType == ContentType::text && !item.rtfData && m_hooks.loadRichText;
}

void PasteboardCopier::start(const ClipboardItem& item, Finish finish) {
    supersede();
    // Before anything is written, so the monitor never sees our own write.
    m_hooks.suppressNextCapture(item.duplicateKey);
    if (!needsFullImage(item) && !needsRichText(item)) {
        write(item, finish);
        return;
    }
    m_waiting = m_generation;
    m_waitingFinish = finish;
    // Runs on its own; it checks on return that it is still the current copy.
    auto loading = writeOnceLoaded(item, finish, m_generation);
    Q_UNUSED(loading);
}

QCoro::Task<> PasteboardCopier::writeOnceLoaded(ClipboardItem item, Finish finish,
                                                quint64 generation) {
    QPointer<PasteboardCopier> self(this);
    const bool isImage = item.contentType == ContentType::image;
    FullImageData full;
    try {
        auto loading = isImage ? m_hooks.loadFullImage(item.id) : m_hooks.loadRichText(item.id);
        full = co_await std::move(loading);
    } catch (const std::exception&) {
        // Written without image bytes (the write then fails and says so), or
        // a text as plain text.
    }
    if (!self || self->m_generation != generation) co_return;
    if (isImage) item.imageData = std::move(full.imageData);
    item.rtfData = std::move(full.rtfData);
    if (item.duplicateKey.isEmpty() && item.imageData) {
        // An image pulled from another device has no key yet (its bytes were
        // not in the record), so the suppression above let everything pass:
        // the key of the loaded bytes keeps our own write from coming back
        // as a new card. Decoding a large image takes a while: on a worker.
        const QByteArray bytes = *item.imageData;
        auto fingerprint = [bytes] {
            return ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, bytes,
                                                      DuplicateKeyHasher());
        };
        auto keying = runOnWorker<QString>(std::move(fingerprint));
        const QString key = co_await std::move(keying);
        if (!self || self->m_generation != generation) co_return;
        m_hooks.suppressNextCapture(key);
    }
    m_waiting.reset();
    write(item, finish);
}

void PasteboardCopier::write(const ClipboardItem& item, Finish finish) {
    const bool written = m_pasteboard->write(item);
    if (!written) {
        m_hooks.showToast(failedMessage, 2);
    } else if (finish == Finish::confirm) {
        m_hooks.showToast(copiedMessage, 2);
    }
    if (finish != Finish::paste) return;
    paste(PasteRoute::shellFirst);
    if (m_hooks.copyComplete) m_hooks.copyComplete();
}

void PasteboardCopier::paste(PasteRoute route) {
    if (route == PasteRoute::shellFirst && m_hooks.requestPaste && m_hooks.requestPaste()) return;
    postOwnKeystroke();
}

void PasteboardCopier::postOwnKeystroke() {
    // The clipboard owner must have announced the new content before the
    // front application asks for it.
    std::shared_ptr<KeystrokePoster> poster = m_keystrokePoster;
    m_clock.singleShot(ownKeystrokeDelayMs, this, [poster] {
        KeystrokePoster& target = poster ? *poster : KeystrokePoster::shared();
        target.postPasteKeystroke();
    });
}

}  // namespace corvantile

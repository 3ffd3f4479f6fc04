#include "AppModel/TextRecognitionAction.h"

#include "Models/ClipboardItem.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/PasteboardServicing.h"

#include <QPointer>

#include <exception>

namespace corvantile {

TextRecognitionAction::TextRecognitionAction(std::shared_ptr<PasteboardServicing> pasteboard,
                                             OCRVisionService service, EncryptionKeyStore& keys,
                                             Hooks hooks, QObject* parent)
    : QObject(parent),
      m_pasteboard(std::move(pasteboard)),
      m_service(std::move(service)),
      m_keys(keys),
      m_hooks(std::move(hooks)) {}

TextRecognitionAction::~TextRecognitionAction() = default;

void TextRecognitionAction::start(QByteArray imageBytes, OCRAction action,
                                  VisibilityType visibility) {
    // Runs on its own; it checks on return that the action still exists.
    auto running = recognizeAndWrite(std::move(imageBytes), action, visibility);
    Q_UNUSED(running);
}

QCoro::Task<> TextRecognitionAction::recognizeAndWrite(QByteArray imageBytes, OCRAction action,
                                                       VisibilityType visibility) {
    QPointer<TextRecognitionAction> self(this);
    QString text;
    bool recognised = true;
    try {
        auto recognising = m_service.recognizeText(std::move(imageBytes));
        text = co_await std::move(recognising);
    } catch (const std::exception&) {
        // Bytes that are no picture, or an engine that failed: the user can
        // only try again, whatever the cause.
        recognised = false;
    }
    if (!self) co_return;
    if (!recognised) {
        m_hooks.showToast(failedMessage, toastSeconds);
        co_return;
    }
    if (text.isEmpty()) {
        m_hooks.showToast(noTextMessage, toastSeconds);
        co_return;
    }
    write(text, action, visibility);
}

void TextRecognitionAction::write(const QString& text, OCRAction action,
                                  VisibilityType visibility) {
    // A text card built only to write the text and name its key; never stored.
    // It has the image's visibility, so the text of a protected image leaves
    // with the secret mark, as that card's own text would.
    ClipboardItem item;
    item.contentType = ContentType::text;
    item.textContent = text;
    item.visibilityType = visibility;
    const auto suppressCapture = [&] {
        m_hooks.suppressNextCapture(ClipboardItem::computeDuplicateKey(
            ContentType::text, item.textContent, std::nullopt, m_keys.duplicateKeyHasher()));
    };
    if (action == OCRAction::copy) {
        // Captured, the text of a protected image would become a public card.
        const bool isProtected = visibility != VisibilityType::public_;
        if (isProtected) suppressCapture();
        m_pasteboard->writePlainText(item);
        if (isProtected && m_hooks.storeProtectedCopy) m_hooks.storeProtectedCopy(text, visibility);
        m_hooks.showToast(copiedMessage, toastSeconds);
        return;
    }
    suppressCapture();
    m_pasteboard->writePlainText(item);
    m_hooks.showToast(pastedMessage, toastSeconds);
    if (m_hooks.requestClosePanel) m_hooks.requestClosePanel();
    m_hooks.simulatePaste();
    if (m_hooks.copyComplete) m_hooks.copyComplete();
}

}  // namespace corvantile

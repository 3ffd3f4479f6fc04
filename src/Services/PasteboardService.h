#pragma once

#include "Services/PasteboardServicing.h"

#include "Models/ThumbnailBounds.h"
#include "Platform/Pasteboard.h"
#include "Services/CaptureLimits.h"

#include <QStringList>

#include <memory>

namespace corvantile {

class Clock;
class DuplicateKeyHasher;
class EncryptionKeyStore;
class FrontApplication;

// Turns what is on the clipboard into a new item, and puts items back. Holds
// no state of its own besides its collaborators, so one instance serves the
// monitor's worker threads and the GUI thread at once.
class PasteboardService final : public PasteboardServicing {
public:
    // A larger image file copied in the file manager is passed over.
    static constexpr qint64 maxImageFileBytes = CaptureLimits::maxImageBytes;
    // The edge bound given to the thumbnail.
    static constexpr double thumbnailMaxSize = ThumbnailBounds::maxEdge;

    // `keys` (whose data key keys the duplicate keys of new items) and
    // `clock` must outlive the service. Without a front application the
    // process-wide one is asked.
    PasteboardService(std::shared_ptr<Pasteboard> pasteboard, EncryptionKeyStore& keys,
                      Clock& clock, std::shared_ptr<FrontApplication> frontApplication = nullptr);

    std::optional<ClipboardItem> makeClipboardItem() override;
    bool write(const ClipboardItem& item) override;
    void writePlainText(const ClipboardItem& item) override;

    const std::shared_ptr<Pasteboard>& pasteboard() const { return m_pasteboard; }

    // Extensions, compared in lower case, of files taken as images and as text.
    static const QStringList& imageFileExtensions();
    static const QStringList& textFileExtensions();
    // The type image bytes are written under, named by their signature:
    // PNG, JPEG, GIF, BMP, WebP, and TIFF for anything else.
    static QString imageTypeForSignature(const QByteArray& data);
    // "图片（" + the size in the desktop's file-size wording + "）".
    static QString pastedImageTitle(qint64 byteCount);
    // The duplicate key of the text that writePlainText(item) puts on the
    // clipboard; the key to suppress before that write.
    static QString plainTextDuplicateKey(const ClipboardItem& item,
                                         const DuplicateKeyHasher& hasher);
    // The text writePlainText(item) writes.
    static QString plainText(const ClipboardItem& item);

    // Adds the password managers' mark of a secret to what a private or
    // semi-private card puts on the clipboard.
    static void markSecretWhenProtected(const ClipboardItem& item,
                                        QList<Pasteboard::Representation>& representations);

private:
    // makeClipboardItem, throwing Pasteboard::ReadTooLarge for a copy too
    // large to keep.
    std::optional<ClipboardItem> readClipboardItem();
    bool isMarkedSecret(const QStringList& types);
    std::optional<ClipboardItem> itemFromCopiedFiles(const QStringList& types,
                                                     const std::optional<QString>& sourceApp);
    std::optional<ClipboardItem> itemFromFile(const QString& path,
                                              const std::optional<QString>& sourceApp);
    std::optional<ClipboardItem> itemFromImageObjects(const QStringList& types, QStringList& tried,
                                                      const std::optional<QString>& sourceApp);
    std::optional<ClipboardItem> itemFromImageType(const QString& type, const QStringList& types,
                                                   QStringList& tried,
                                                   const std::optional<QString>& sourceApp);
    std::optional<ClipboardItem> itemFromText(const QStringList& types,
                                              const std::optional<QString>& sourceApp);
    QList<QString> copiedFilePaths(const QStringList& types);

    ClipboardItem makeImageItem(const QByteArray& data, std::optional<QString> title,
                                const std::optional<QString>& sourceApp) const;
    ClipboardItem makeTextItem(const QString& text, std::optional<QByteArray> rtf,
                               std::optional<QString> title,
                               const std::optional<QString>& sourceApp) const;
    ClipboardItem makeItem(ContentType contentType, std::optional<QString> text,
                           std::optional<QByteArray> image, std::optional<QByteArray> rtf,
                           std::optional<QByteArray> thumbnail, std::optional<QString> title,
                           const std::optional<QString>& sourceApp,
                           std::optional<std::pair<qint64, qint64>> size,
                           std::optional<qint64> byteCount, QString duplicateKey) const;

    std::shared_ptr<Pasteboard> m_pasteboard;
    EncryptionKeyStore& m_keys;
    Clock& m_clock;
    std::shared_ptr<FrontApplication> m_frontApplication;
};

}  // namespace corvantile

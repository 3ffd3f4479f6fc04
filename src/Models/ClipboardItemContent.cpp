// Derived values of an item's content: the duplicate key, the image
// fingerprint, the thumbnail and the pixel size.
#include "Models/ClipboardItem.h"

#include "Models/PictureFacts.h"
#include "Platform/BoundedImageReader.h"

#include <QImage>

namespace corvantile {

namespace {

QString imageKey(const std::optional<QByteArray>& imageData) {
    if (!imageData) return {};
    return PictureFacts::duplicateKeyOf(ClipboardItem::stableImageFingerprint(*imageData));
}

}  // namespace

QString ClipboardItem::computeDuplicateKey(ContentType contentType,
                                           const std::optional<QString>& textContent,
                                           const std::optional<QByteArray>& imageData,
                                           const DuplicateKeyHasher& hasher) {
    if (contentType == ContentType::image) return imageKey(imageData);
    if (!textContent || textContent->isEmpty() || !hasher.hasKey()) return {};
    return QStringLiteral("text:") + hasher.hexDigest(*textContent);
}

// Every picture is read through BoundedImageReader: the size its header
// declares is checked before any pixel is decoded.

QString ClipboardItem::stableImageFingerprint(const QByteArray& imageData) {
    BoundedImageReader reader(imageData);
    if (std::optional<QImage> decoded = reader.read()) {
        QString fingerprint = PictureFacts::fingerprintOfPixels(std::move(*decoded));
        if (!fingerprint.isEmpty()) return fingerprint;
    }
    return PictureFacts::fingerprintOfBytes(imageData);
}

std::optional<QByteArray> ClipboardItem::generateThumbnail(const QByteArray& imageData,
                                                           double maxSize) {
    // Decoded straight to the thumbnail's size where the format allows it.
    BoundedImageReader reader(imageData);
    const std::optional<QImage> small = reader.readFitting(maxSize);
    if (!small) return std::nullopt;
    return PictureFacts::thumbnailOf(*small, maxSize);
}

std::optional<std::pair<qint64, qint64>> ClipboardItem::pixelSize(const QByteArray& imageData) {
    const QSize shown = BoundedImageReader(imageData).shownSize();
    if (!shown.isValid()) return std::nullopt;
    return std::pair<qint64, qint64>(shown.width(), shown.height());
}

}  // namespace corvantile

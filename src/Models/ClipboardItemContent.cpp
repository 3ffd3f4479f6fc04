// Derived values of an item's content: the duplicate key, the image
// fingerprint, the thumbnail and the pixel size.
#include "Models/ClipboardItem.h"

#include "Services/DataKey.h"
#include "Services/EncryptionKeyStore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

namespace corvantile {

namespace {

// Separates the duplicate-key subkey from every other use of the data key.
constexpr char kDuplicateKeyLabel[] = "corvantile.duplicate-key.v1";

QByteArray hmacSha256(const unsigned char* key, int keyLength, const char* data, qsizetype length) {
    QByteArray mac(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key, keyLength, reinterpret_cast<const unsigned char*>(data), size_t(length),
         reinterpret_cast<unsigned char*>(mac.data()), &macLength);
    mac.truncate(int(macLength));
    return mac;
}

QString textKey(const QString& text, const DataKey& dataKey) {
    const QByteArray subkey = hmacSha256(dataKey.data(), int(DataKey::size), kDuplicateKeyLabel,
                                         qsizetype(sizeof(kDuplicateKeyLabel) - 1));
    const QByteArray utf8 = text.toUtf8();
    const QByteArray mac = hmacSha256(reinterpret_cast<const unsigned char*>(subkey.constData()),
                                      int(subkey.size()), utf8.constData(), utf8.size());
    return QStringLiteral("text:") + QString::fromLatin1(mac.toHex());
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A reader over image bytes that applies the image's own orientation, as the
// picture is shown.
struct ImageSource {
    explicit ImageSource(const QByteArray& bytes)
        : buffer(const_cast<QByteArray*>(&bytes)), reader(&buffer) {
        buffer.open(QIODevice::ReadOnly);
        reader.setAutoTransform(true);
    }
    bool swapsAxes() {
        return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    }
    // The shown size from the header alone; invalid when the header says nothing.
    QSize shownSize() {
        const QSize raw = reader.size();
        return raw.isValid() && swapsAxes() ? raw.transposed() : raw;
    }
    QBuffer buffer;
    QImageReader reader;
};

QString imageKey(const std::optional<QByteArray>& imageData) {
    if (!imageData) return {};
    return QStringLiteral("image:") + ClipboardItem::stableImageFingerprint(*imageData);
}

qint64 roundHalfAway(double v) {
    return qint64(std::round(v));
}

std::optional<QByteArray> encodePng(const QImage& image) {
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG")) return std::nullopt;
    return png;
}

}  // namespace

QString ClipboardItem::computeDuplicateKey(ContentType contentType,
                                           const std::optional<QString>& textContent,
                                           const std::optional<QByteArray>& imageData) {
    if (contentType == ContentType::image) return imageKey(imageData);
    if (!textContent || textContent->isEmpty()) return {};
    try {
        return textKey(*textContent, EncryptionKeyStore::shared().loadOrCreate());
    } catch (const std::exception&) {
        // Without the data key there is no key: an empty key is never looked
        // up, and the write that needs the key fails on its own.
        return {};
    }
}

QString ClipboardItem::computeDuplicateKey(ContentType contentType,
                                           const std::optional<QString>& textContent,
                                           const std::optional<QByteArray>& imageData,
                                           const DataKey& dataKey) {
    if (contentType == ContentType::image) return imageKey(imageData);
    if (!textContent || textContent->isEmpty()) return {};
    return textKey(*textContent, dataKey);
}

QString ClipboardItem::stableImageFingerprint(const QByteArray& imageData) {
    ImageSource source(imageData);
    const QImage decoded = source.reader.read();
    if (!decoded.isNull()) {
        // One canonical pixel format and no metadata, so the same picture gives
        // the same PNG whichever format it arrived in.
        const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
        const QImage bare(argb.constBits(), argb.width(), argb.height(), argb.bytesPerLine(),
                          QImage::Format_ARGB32);
        if (const std::optional<QByteArray> png = encodePng(bare)) return sha256Hex(*png);
    }
    return sha256Hex(imageData);
}

std::optional<QByteArray> ClipboardItem::generateThumbnail(const QByteArray& imageData,
                                                           double maxSize) {
    ImageSource source(imageData);
    QSize shown = source.shownSize();
    QImage full;
    if (!shown.isValid()) {  // the header gave no size: decode to learn it
        full = source.reader.read();
        if (full.isNull()) return std::nullopt;
        shown = full.size();
    }
    if (shown.width() <= 0 || shown.height() <= 0) return std::nullopt;
    const double scale = std::min({maxSize / shown.width(), maxSize / shown.height(), 1.0});
    const qint64 width = roundHalfAway(shown.width() * scale);
    const qint64 height = roundHalfAway(shown.height() * scale);
    if (width < 1 || height < 1) return std::nullopt;
    const QSize target{int(width), int(height)};
    if (full.isNull()) {
        // Decoders that can (JPEG) decode straight to the small size.
        source.reader.setScaledSize(source.swapsAxes() ? target.transposed() : target);
        full = source.reader.read();
        if (full.isNull()) return std::nullopt;
    }
    QImage thumbnail = full.convertToFormat(QImage::Format_ARGB32);
    if (thumbnail.size() != target)
        thumbnail = thumbnail.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return encodePng(thumbnail);
}

std::optional<std::pair<qint64, qint64>> ClipboardItem::pixelSize(const QByteArray& imageData) {
    ImageSource source(imageData);
    const QSize shown = source.shownSize();
    if (shown.width() >= 1 && shown.height() >= 1)
        return std::pair<qint64, qint64>(shown.width(), shown.height());
    const QImage decoded = source.reader.read();
    if (decoded.isNull() || decoded.width() <= 0 || decoded.height() <= 0) return std::nullopt;
    return std::pair<qint64, qint64>(decoded.width(), decoded.height());
}

}  // namespace corvantile

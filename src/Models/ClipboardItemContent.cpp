// Derived values of an item's content: the duplicate key, the image
// fingerprint, the thumbnail and the pixel size.
#include "Models/ClipboardItem.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>

#include <cmath>

namespace corvantile {

namespace {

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
                                           const std::optional<QByteArray>& imageData,
                                           const DuplicateKeyHasher& hasher) {
    if (contentType == ContentType::image) return imageKey(imageData);
    if (!textContent || textContent->isEmpty() || !hasher.hasKey()) return {};
    return QStringLiteral("text:") + hasher.hexDigest(*textContent);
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

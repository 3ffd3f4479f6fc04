#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <utility>

namespace corvantile {

// What an image item keeps of its picture besides the bytes: the fingerprint
// its duplicate key rests on, its thumbnail and its pixel size. The capture
// and the import take all three from one decode of the picture
// (BoundedImageReader), and each equals what ClipboardItem's own function
// gives for the same bytes.
struct PictureFacts {
    // The bytes are a picture whose pixels decoded, whole or scaled down.
    bool decoded = false;
    // ClipboardItem::stableImageFingerprint() of the bytes.
    QString fingerprint;
    // ClipboardItem::generateThumbnail() of the bytes.
    std::optional<QByteArray> thumbnail;
    // ClipboardItem::pixelSize() of the bytes.
    std::optional<std::pair<qint64, qint64>> pixelSize;

    static PictureFacts of(const QByteArray& bytes, double thumbnailMaxSize);

    // The duplicate key of an image item whose picture has `fingerprint`:
    // what ClipboardItem::computeDuplicateKey() gives.
    static QString duplicateKeyOf(const QString& fingerprint) {
        return QStringLiteral("image:") + fingerprint;
    }
    QString duplicateKey() const { return duplicateKeyOf(fingerprint); }

    // The fingerprint of a decoded picture: SHA-256 (64 lowercase hex digits)
    // of its pixels re-encoded as a canonical PNG (8-bit ARGB, no metadata).
    // Consumes `image`, which is converted in place.
    static QString fingerprintOfPixels(QImage image);
    // SHA-256 of the bytes as they are.
    static QString fingerprintOfBytes(const QByteArray& bytes);
    // A thumbnail PNG (8-bit RGBA, not interlaced) of `image` fitting
    // maxSize × maxSize, never enlarged; nothing when an edge would round to 0.
    // It holds the pixels and their colour space (when its profile takes at
    // most maxThumbnailProfileBytes), no text or other metadata of the image.
    static std::optional<QByteArray> thumbnailOf(const QImage& image, double maxSize);
    // The PNG of an image already at its thumbnail size, as thumbnailOf().
    static std::optional<QByteArray> thumbnailPng(const QImage& image);
    // The largest colour profile a thumbnail carries: a profile Qt can use
    // takes a few KB.
    static constexpr qsizetype maxThumbnailProfileBytes = 64 * 1024;
};

}  // namespace corvantile

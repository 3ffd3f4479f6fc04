#include "Models/PictureFacts.h"

#include "Platform/BoundedImageReader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>

namespace corvantile {

namespace {

// A write-only device that hashes what is written to it, so that a picture's
// canonical PNG is fingerprinted without being held.
class Sha256Sink final : public QIODevice {
public:
    Sha256Sink() : m_hash(QCryptographicHash::Sha256) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    QString hex() const { return QString::fromLatin1(m_hash.result().toHex()); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        m_hash.addData(QByteArrayView(data, length));
        return length;
    }

private:
    QCryptographicHash m_hash;
};

}  // namespace

QString PictureFacts::fingerprintOfBytes(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString PictureFacts::fingerprintOfPixels(QImage image) {
    // One canonical pixel format and no metadata, so the same picture gives
    // the same PNG whichever format it arrived in.
    image.convertTo(QImage::Format_ARGB32);
    const QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                      QImage::Format_ARGB32);
    Sha256Sink sink;
    if (!bare.save(&sink, "PNG")) return {};
    return sink.hex();
}

std::optional<QByteArray> PictureFacts::thumbnailPng(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_ARGB32);
    // The pixels and the colour space they are in, nothing else of the
    // source: a decoder gives a picture the texts of its file (a JPEG's
    // comments, a TIFF's description), and a thumbnail is stored and sent.
    QImage bare(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine(),
                QImage::Format_ARGB32);
    const QColorSpace colorSpace = rgba.colorSpace();
    if (colorSpace.isValid() && colorSpace.iccProfile().size() <= maxThumbnailProfileBytes)
        bare.setColorSpace(colorSpace);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!bare.save(&out, "PNG")) return std::nullopt;
    return png;
}

std::optional<QByteArray> PictureFacts::thumbnailOf(const QImage& image, double maxSize) {
    const std::optional<QSize> target = BoundedImageReader::fittingSize(image.size(), maxSize);
    if (!target) return std::nullopt;
    if (image.size() == *target) return thumbnailPng(image);
    return thumbnailPng(image.scaled(*target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

PictureFacts PictureFacts::of(const QByteArray& bytes, double thumbnailMaxSize) {
    PictureFacts facts;
    BoundedImageReader reader(bytes);
    if (!reader.isReadable()) {
        facts.fingerprint = fingerprintOfBytes(bytes);
        return facts;
    }
    const QSize shown = reader.shownSize();
    facts.pixelSize = std::pair<qint64, qint64>(shown.width(), shown.height());
    if (reader.fitsWhole()) {
        // The one decode: the thumbnail is drawn from it, then it is hashed.
        if (std::optional<QImage> image = reader.read()) {
            facts.decoded = true;
            facts.thumbnail = thumbnailOf(*image, thumbnailMaxSize);
            QString fingerprint = fingerprintOfPixels(std::move(*image));
            if (!fingerprint.isEmpty()) {
                facts.fingerprint = std::move(fingerprint);
                return facts;
            }
        }
    } else if (std::optional<QImage> small = reader.readFitting(thumbnailMaxSize)) {
        // Too large to hold whole: only its thumbnail is decoded, and its
        // fingerprint rests on the bytes, as for any picture that does not
        // decode whole.
        facts.decoded = true;
        facts.thumbnail = thumbnailOf(*small, thumbnailMaxSize);
    }
    facts.fingerprint = fingerprintOfBytes(bytes);
    return facts;
}

}  // namespace corvantile

#include "Platform/BoundedImageReader.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvantile {

namespace {

// Whether Qt would let a picture of `size` in `format` be allocated: the
// same reckoning as its allocation check (rows padded to 32 bits, against
// QImageReader::allocationLimit() in MiB; 0 means no limit).
bool fitsAllocationLimit(const QSize& size, QImage::Format format) {
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb <= 0) return true;
    const qint64 depth = format == QImage::Format_Invalid
                             ? 32  // the usual decode of an unknown format
                             : qint64(QImage::toPixelFormat(format).bitsPerPixel());
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) >> 5) << 2;
    const qint64 bytes = bytesPerLine * size.height();
    return bytes <= (qint64(limitMb) << 20);
}

}  // namespace

BoundedImageReader::BoundedImageReader(const QByteArray& bytes) : m_bytes(bytes) {
    readHeader();
}

BoundedImageReader::BoundedImageReader(QIODevice* device)
    : m_device(device), m_start(device ? device->pos() : 0) {
    readHeader();
}

QIODevice* BoundedImageReader::openSource(QBuffer& buffer) const {
    if (m_device) return m_device->seek(m_start) ? m_device : nullptr;
    if (m_bytes.isEmpty()) return nullptr;
    buffer.setData(m_bytes);
    return buffer.open(QIODevice::ReadOnly) ? &buffer : nullptr;
}

void BoundedImageReader::readHeader() {
    QBuffer buffer;
    QIODevice* source = openSource(buffer);
    if (!source) return;
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() < 1 || declared.height() < 1) return;
    if (qint64(declared.width()) * declared.height() > maxPixels) return;
    m_swapsAxes = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    m_shownSize = m_swapsAxes ? declared.transposed() : declared;
    m_fitsWhole = fitsAllocationLimit(declared, reader.imageFormat());
}

std::optional<QImage> BoundedImageReader::read() {
    if (!isReadable() || !m_fitsWhole) return std::nullopt;
    return decode(std::nullopt);
}

std::optional<QImage> BoundedImageReader::readScaled(const QSize& shown) {
    if (!isReadable() || shown.width() < 1 || shown.height() < 1) return std::nullopt;
    if (shown == m_shownSize) return read();
    return decode(shown);
}

std::optional<QImage> BoundedImageReader::readFitting(double maxEdge) {
    if (!isReadable()) return std::nullopt;
    const std::optional<QSize> target = fittingSize(m_shownSize, maxEdge);
    if (!target) return std::nullopt;
    return readScaled(*target);
}

std::optional<QSize> BoundedImageReader::fittingSize(const QSize& size, double maxEdge) {
    if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
    const double scale = std::min({maxEdge / size.width(), maxEdge / size.height(), 1.0});
    const double width = std::round(size.width() * scale);
    const double height = std::round(size.height() * scale);
    if (!(width >= 1) || !(height >= 1)) return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QImage> BoundedImageReader::decode(const std::optional<QSize>& scaledTo) {
    QBuffer buffer;
    QIODevice* source = openSource(buffer);
    if (!source) return std::nullopt;
    QImageReader reader(source);
    reader.setAutoTransform(true);
    // The scaled size applies before the orientation is.
    if (scaledTo) reader.setScaledSize(m_swapsAxes ? scaledTo->transposed() : *scaledTo);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace corvantile

#include "Platform/BoundedImageReader.h"

#include <QImageReader>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace corvantile {

namespace {

// Qt's allocation limit for one decoded picture, in bytes; nothing when it
// is switched off.
std::optional<qint64> qtAllocationLimit() {
    const int megabytes = QImageReader::allocationLimit();
    if (megabytes <= 0) return std::nullopt;
    return qint64(megabytes) << 20;
}

bool fitsQtAllocationLimit(qint64 bytes) {
    const std::optional<qint64> limit = qtAllocationLimit();
    return !limit || bytes <= *limit;
}

// The bytes of a picture of `size` at `bits` per pixel, its rows padded to
// 32 bits as Qt pads them.
qint64 pictureBytes(const QSize& size, int bits) {
    if (size.width() < 1 || size.height() < 1) return 0;
    const qint64 bytesPerLine = ((qint64(size.width()) * bits + 31) >> 5) << 2;
    return bytesPerLine * size.height();
}

// The head of a picture, byte by byte from its start, read a block at a time.
class HeadBytes {
public:
    HeadBytes(QIODevice& device, qint64 start) : m_device(device), m_start(start) {}

    // The byte at `offset`; -1 past the end.
    int at(qint64 offset) {
        if (m_blockOffset < 0 || offset < m_blockOffset ||
            offset >= m_blockOffset + m_block.size()) {
            if (offset < 0 || m_start + offset >= m_device.size()) return -1;
            m_blockOffset = offset;
            m_block = m_device.seek(m_start + offset) ? m_device.read(blockBytes) : QByteArray();
        }
        if (offset - m_blockOffset >= m_block.size()) return -1;
        return quint8(m_block[offset - m_blockOffset]);
    }
    // Two bytes, most significant first (JPEG); -1 past the end.
    qint64 bigEndian16(qint64 offset) {
        const int high = at(offset);
        const int low = at(offset + 1);
        return high < 0 || low < 0 ? -1 : (qint64(high) << 8) | low;
    }
    // Two bytes, least significant first (GIF); -1 past the end.
    qint64 littleEndian16(qint64 offset) {
        const int low = at(offset);
        const int high = at(offset + 1);
        return high < 0 || low < 0 ? -1 : (qint64(high) << 8) | low;
    }

private:
    static constexpr qint64 blockBytes = 64 * 1024;
    QIODevice& m_device;
    qint64 m_start;
    QByteArray m_block;
    qint64 m_blockOffset = -1;
};

bool isJpegFrameMarker(int marker) {
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressiveJpegFrame(int marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// What the JPEG decoder holds beside the picture. A JPEG whose first scan
// does not carry every component (a progressive one never does) is decoded
// through a buffer of the coefficients of the whole picture: 64 of 2 bytes
// for every block of 8 × 8 samples of every component, whatever size the
// picture is read at. Nothing when the markers before the first scan do not
// read as the decoder reads them.
std::optional<qint64> jpegHeldBeside(HeadBytes& head) {
    struct Sampling {
        qint64 horizontal;
        qint64 vertical;
    };
    QVarLengthArray<Sampling, 4> components;
    qint64 width = 0;
    qint64 height = 0;
    bool progressive = false;
    qint64 offset = 2;  // past the start of image
    for (;;) {
        // Bytes that are no marker are passed over, as the decoder passes them.
        int byte = head.at(offset);
        while (byte >= 0 && byte != 0xFF) byte = head.at(++offset);
        while (byte == 0xFF) byte = head.at(++offset);
        if (byte < 0) return std::nullopt;
        const int marker = byte;
        ++offset;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9) return std::nullopt;  // the end, before any scan
        const qint64 length = head.bigEndian16(offset);
        if (length < 2) return std::nullopt;
        if (isJpegFrameMarker(marker)) {
            // The decoder refuses a second frame.
            if (!components.isEmpty()) return std::nullopt;
            height = head.bigEndian16(offset + 3);
            width = head.bigEndian16(offset + 5);
            const int count = head.at(offset + 7);
            if (height < 0 || width < 0 || count < 1) return std::nullopt;
            for (int i = 0; i < count; ++i) {
                const int factors = head.at(offset + 8 + 3 * i + 1);
                const Sampling sampling{factors >> 4, factors & 0x0F};
                if (factors < 0 || sampling.horizontal < 1 || sampling.horizontal > 4 ||
                    sampling.vertical < 1 || sampling.vertical > 4)
                    return std::nullopt;
                components.append(sampling);
            }
            progressive = isProgressiveJpegFrame(marker);
        } else if (marker == 0xDA) {
            const int inFirstScan = head.at(offset + 2);
            if (components.isEmpty() || inFirstScan < 0) return std::nullopt;
            if (!progressive && inFirstScan >= components.size()) return 0;
            qint64 maxHorizontal = 1;
            qint64 maxVertical = 1;
            for (const Sampling& sampling : components) {
                maxHorizontal = std::max(maxHorizontal, sampling.horizontal);
                maxVertical = std::max(maxVertical, sampling.vertical);
            }
            const auto blocks = [](qint64 samples, qint64 factor, qint64 maxFactor) {
                const qint64 count = (samples * factor + maxFactor * 8 - 1) / (maxFactor * 8);
                return (count + factor - 1) / factor * factor;
            };
            qint64 bytes = 0;
            for (const Sampling& sampling : components) {
                bytes += blocks(width, sampling.horizontal, maxHorizontal) *
                         blocks(height, sampling.vertical, maxVertical) * 64 * 2;
            }
            return bytes;
        }
        offset += length;
    }
}

// What the GIF decoder holds beside the picture: a first frame that is to be
// undone after it is shown ("restore to previous") makes it keep a copy of
// the screen under the frame. The size of that frame on the screen, empty
// when none is kept; the whole screen when the blocks before the first frame
// do not read.
QSize gifRestoredArea(HeadBytes& head, const QSize& screen) {
    const int flags = head.at(10);
    if (flags < 0) return screen;
    qint64 offset = 13;
    // The global colour table: three bytes per colour.
    if (flags & 0x80) offset += 3 << ((flags & 0x07) + 1);
    bool restores = false;
    for (;;) {
        const int block = head.at(offset);
        if (block == 0x2C) {  // the first frame
            if (!restores) return {};
            const qint64 width = head.littleEndian16(offset + 5);
            const qint64 height = head.littleEndian16(offset + 7);
            if (width < 0 || height < 0) return screen;
            return QSize(int(width), int(height)).boundedTo(screen);
        }
        if (block != 0x21) return block == 0x3B ? QSize() : screen;
        const int label = head.at(offset + 1);
        offset += 2;
        // A graphic control block: its disposal of the frame it precedes.
        if (label == 0xF9 && head.at(offset) >= 1 && ((head.at(offset + 1) >> 2) & 0x07) == 3)
            restores = true;
        // The extension's sub-blocks, up to the empty one.
        for (int length = head.at(offset); length != 0; length = head.at(offset)) {
            if (length < 0) return screen;
            offset += 1 + length;
        }
        ++offset;
    }
}

// Whether the decoder reads a PNG straight to a smaller size: only 8-bit
// colour without interlacing, read row by row. Any other PNG is decoded whole
// and then scaled.
bool pngDecodesScaled(bool interlaced, QImage::Format format) {
    return !interlaced && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                           format == QImage::Format_ARGB32_Premultiplied);
}

// How many pictures' worth a WebP decoder holds beside the picture: a
// lossless one decodes into pixels of its own first, an animated one also
// keeps its canvas; a plain lossy one holds nothing of that size.
int webpPicturesBeside(HeadBytes& head) {
    QByteArray chunk;
    for (int i = 12; i < 16; ++i) chunk.append(char(head.at(i)));
    if (chunk == "VP8 ") return 0;
    const bool animated = chunk == "VP8X" && (head.at(20) & 0x02) != 0;
    return animated ? 2 : 1;
}

// The size libjpeg decodes to when asked for `target`: the picture scaled by
// n/8, n the smallest from 1 to 8 that keeps both edges at least the
// target's, as Qt's JPEG reader asks it.
QSize jpegScaledSize(const QSize& size, const QSize& target) {
    const double factor =
        std::min(double(size.width()) / target.width(), double(size.height()) / target.height());
    const qint64 eighths = std::clamp<qint64>(qint64(std::ceil(8 / factor)), 1, 8);
    return QSize(int((size.width() * eighths + 7) / 8), int((size.height() * eighths + 7) / 8));
}

}  // namespace

qint64 BoundedImageReader::decodeBudget() {
    const std::optional<qint64> limit = qtAllocationLimit();
    return limit ? 2 * *limit : qint64(256) << 20;
}

QByteArray BoundedImageReader::formatOf(QByteArrayView bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("png");
    if (bytes.startsWith("\xFF\xD8\xFF")) return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return QByteArrayLiteral("gif");
    if (bytes.startsWith("BM")) return QByteArrayLiteral("bmp");
    // Classic and big TIFF, in either byte order.
    for (const QByteArrayView tiff : {QByteArrayView("II*\0", 4), QByteArrayView("MM\0*", 4),
                                      QByteArrayView("II+\0", 4), QByteArrayView("MM\0+", 4)}) {
        if (bytes.startsWith(tiff)) return QByteArrayLiteral("tiff");
    }
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    return {};
}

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
    const qint64 start = source->pos();
    const QByteArray format = formatOf(source->peek(signatureBytes));
    if (format.isEmpty()) return;

    // What the format's own header says beyond what Qt tells.
    HeadBytes head(*source, start);
    QSize screen;  // a GIF's logical screen
    std::optional<qint64> jpegBeside;
    int webpBeside = 0;
    bool pngInterlaced = false;
    if (format == "png") {
        pngInterlaced = head.at(28) != 0;  // the last byte of the header chunk
    } else if (format == "gif") {
        screen = QSize(int(head.littleEndian16(6)), int(head.littleEndian16(8)));
    } else if (format == "jpeg") {
        jpegBeside = jpegHeldBeside(head);
        if (!jpegBeside) return;
    } else if (format == "webp") {
        webpBeside = webpPicturesBeside(head);
    }

    if (!source->seek(start)) return;
    QImageReader reader(source, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() < 1 || declared.height() < 1) return;
    // A GIF is decoded on its whole screen; its header tells the size of its
    // first frame on that screen.
    const QSize decoded = format == "gif" ? declared.expandedTo(screen) : declared;
    if (qint64(decoded.width()) * decoded.height() > maxPixels) return;
    const QImage::Format pixelFormat = reader.imageFormat();
    const QImageIOHandler::Transformations transformation = reader.transformation();

    m_format = format;
    m_decodedSize = decoded;
    m_pixelBits = pixelFormat == QImage::Format_Invalid
                      ? 32
                      : std::max(32, int(QImage::toPixelFormat(pixelFormat).bitsPerPixel()));
    const qint64 whole = pictureBytes(decoded, m_pixelBits);
    if (format == "gif") {
        m_heldBeside = pictureBytes(gifRestoredArea(head, decoded), m_pixelBits);
    } else if (format == "jpeg") {
        m_heldBeside = *jpegBeside;
        m_decodesScaled = true;
    } else if (format == "webp") {
        m_heldBeside = webpBeside * whole;
    } else if (format == "png") {
        m_decodesScaled = pngDecodesScaled(pngInterlaced, pixelFormat);
    }
    m_transformed = transformation != QImageIOHandler::TransformationNone;
    m_swapsAxes = transformation.testFlag(QImageIOHandler::TransformationRotate90);
    m_shownSize = m_swapsAxes ? decoded.transposed() : decoded;
    m_fitsWhole = fitsQtAllocationLimit(whole) && readBytes(std::nullopt) <= decodeBudget();
}

qint64 BoundedImageReader::readBytes(const std::optional<QSize>& decoded) const {
    const qint64 whole = pictureBytes(m_decodedSize, m_pixelBits);
    // Turning the picture as it is shown makes a turned copy.
    if (!decoded || *decoded == m_decodedSize)
        return whole + m_heldBeside + (m_transformed ? whole : 0);
    const qint64 scaled = pictureBytes(*decoded, m_pixelBits);
    qint64 bytes = m_heldBeside + scaled + (m_transformed ? scaled : 0);
    const bool shrinks =
        decoded->width() <= m_decodedSize.width() && decoded->height() <= m_decodedSize.height();
    if (!m_decodesScaled || !shrinks)
        bytes += whole;
    else if (m_format == "jpeg")
        bytes += pictureBytes(jpegScaledSize(m_decodedSize, *decoded), m_pixelBits);
    return bytes;
}

qint64 BoundedImageReader::wholeReadBytes() const {
    return isReadable() ? readBytes(std::nullopt) : 0;
}

qint64 BoundedImageReader::scaledReadBytes(const QSize& shown) const {
    if (!isReadable() || shown.width() < 1 || shown.height() < 1) return 0;
    return readBytes(m_swapsAxes ? shown.transposed() : shown);
}

std::optional<QImage> BoundedImageReader::read() {
    if (!isReadable() || !m_fitsWhole) return std::nullopt;
    return decode(std::nullopt);
}

std::optional<QImage> BoundedImageReader::readScaled(const QSize& shown) {
    if (!isReadable() || shown.width() < 1 || shown.height() < 1) return std::nullopt;
    if (shown == m_shownSize) return read();
    // The scaled size applies before the orientation is.
    const QSize decoded = m_swapsAxes ? shown.transposed() : shown;
    // A picture that is decoded whole first must fit whole.
    if (!m_decodesScaled && !fitsQtAllocationLimit(pictureBytes(m_decodedSize, m_pixelBits)))
        return std::nullopt;
    if (readBytes(decoded) > decodeBudget()) return std::nullopt;
    return decode(decoded);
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
    // Only the decoder of the format the signature named.
    QImageReader reader(source, m_format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    if (scaledTo) reader.setScaledSize(*scaledTo);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace corvantile

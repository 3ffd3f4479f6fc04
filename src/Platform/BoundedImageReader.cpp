#include "Platform/BoundedImageReader.h"

#include "Platform/HeadBytes.h"

#include <QImageReader>
#include <QVarLengthArray>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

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

// The JPEG decoder keeps a copy of every comment (COM), APP1 (EXIF, XMP) and
// APP2 (colour profile) segment it meets, for Qt to read: those before the
// pixels as it reads the header, the others as it decodes. Each costs its
// bookkeeping and its data, and Qt copies those before the pixels again: the
// APP1 data as EXIF, the APP2 data as a colour profile (one copy more while
// it grows), a comment as text (two bytes a character, in two copies).
constexpr qint64 jpegSavedSegmentBookkeeping = 256;

int jpegSavedSegmentCopies(int marker) {
    return marker == 0xFE ? 6 : 3;
}

bool isJpegSavedSegment(int marker) {
    return marker == 0xFE || marker == 0xE1 || marker == 0xE2;
}

// What the segments the JPEG decoder keeps cost it, over the whole file;
// nothing when the file holds more than
// BoundedImageReader::maxSavedJpegSegments of them (the decoder links each
// one at the end of its list by walking the whole list, so their time grows
// with the square of their count: 100,000 empty comments took 15 s).
std::optional<qint64> jpegSavedSegmentBytes(HeadBytes& head) {
    qint64 bytes = 0;
    int count = 0;
    for (qint64 offset = 2;;) {
        // The next marker: in the data of a scan a 0xFF is followed by 0x00
        // or a restart marker, which carry nothing.
        offset = head.indexOf(0xFF, offset);
        if (offset < 0) break;
        int marker = head.at(++offset);
        while (marker == 0xFF) marker = head.at(++offset);
        if (marker < 0 || marker == 0xD9) break;  // the end
        ++offset;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 ||
            (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const qint64 length = head.bigEndian16(offset);
        if (length < 2) break;
        if (isJpegSavedSegment(marker)) {
            if (++count > BoundedImageReader::maxSavedJpegSegments) return std::nullopt;
            bytes += jpegSavedSegmentBookkeeping + jpegSavedSegmentCopies(marker) * (length - 2);
        }
        offset += length;
    }
    return bytes;
}

// A product of sizes read from a file, held below what any budget can reach.
qint64 saturatingProduct(std::initializer_list<qint64> factors) {
    constexpr qint64 most = qint64(1) << 60;
    qint64 product = 1;
    for (const qint64 factor : factors) {
        if (factor <= 0) return 0;
        if (product > most / factor) return most;
        product *= factor;
    }
    return product;
}

// What the first directory of a TIFF tells about what its decoder holds.
struct TiffDirectory {
    // The data of its entries stored apart from them (strip tables, texts,
    // profiles, unknown tags): the decoder reads each, widens the tables to
    // 64 bits, and Qt copies some.
    qint64 entryBytes = 0;
    qint64 bitsPerSample = 1;
    qint64 samplesPerPixel = 1;
    qint64 compression = 1;
    qint64 rowsPerStrip = std::numeric_limits<qint32>::max();
    qint64 planarConfiguration = 1;
    bool tiled = false;
    qint64 tileWidth = 0;
    qint64 tileLength = 0;
    // The largest strip or tile as stored.
    qint64 largestStored = 0;
};

// The first directory of the TIFF at the head (classic or big, either byte
// order); nothing when it does not read as the decoder reads it.
std::optional<TiffDirectory> tiffDirectory(HeadBytes& head) {
    const bool little = head.at(0) == 'I';
    const auto number = [&](qint64 offset, int width) {
        return little ? head.littleEndian(offset, width) : head.bigEndian(offset, width);
    };
    const bool big = number(2, 2) == 43;
    const int offsetWidth = big ? 8 : 4;
    const qint64 directory = number(big ? 8 : 4, offsetWidth);
    const qint64 entries = number(directory, big ? 8 : 2);
    // The decoder refuses a directory of more entries.
    if (directory < 0 || entries < 0 || entries > 4096) return std::nullopt;
    const qint64 size = head.size();
    TiffDirectory found;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + (big ? 8 : 2) + i * (big ? 20 : 12);
        const qint64 tag = number(entry, 2);
        const qint64 type = number(entry + 2, 2);
        const qint64 count = number(entry + 4, big ? 8 : 4);
        if (tag < 0 || type < 0 || count < 0) return std::nullopt;
        // Bytes of one value of each type; 0 for a type the decoder passes over.
        static constexpr int typeWidths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                             8, 4, 8, 4, 0, 0, 8, 8, 8};
        const int typeWidth = type < qint64(std::size(typeWidths)) ? typeWidths[type] : 0;
        if (typeWidth == 0) continue;
        // Data larger than the file cannot be read from it.
        if (count > size) return std::nullopt;
        const qint64 dataBytes = count * typeWidth;
        const bool apart = dataBytes > offsetWidth;
        const qint64 at =
            apart ? number(entry + (big ? 12 : 8), offsetWidth) : entry + (big ? 12 : 8);
        if (at < 0) return std::nullopt;
        if (apart) found.entryBytes += dataBytes;
        const auto value = [&](qint64 index) { return number(at + index * typeWidth, typeWidth); };
        const qint64 first = count > 0 ? value(0) : -1;
        switch (tag) {
            case 258:
                // One per sample; the widest is judged.
                for (qint64 k = 0; k < std::min<qint64>(count, 16); ++k)
                    found.bitsPerSample = std::max(found.bitsPerSample, value(k));
                break;
            case 259:
                found.compression = first;
                break;
            case 277:
                found.samplesPerPixel = std::max<qint64>(first, 1);
                break;
            case 278:
                found.rowsPerStrip = first;
                break;
            case 284:
                found.planarConfiguration = first;
                break;
            case 322:
                found.tiled = true;
                found.tileWidth = first;
                break;
            case 323:
                found.tiled = true;
                found.tileLength = first;
                break;
            case 279:
            case 325:
                // A table too long to walk is judged by the whole file.
                if (count > 65536) {
                    found.largestStored = size;
                    break;
                }
                for (qint64 k = 0; k < count; ++k)
                    found.largestStored = std::max(found.largestStored, value(k));
                break;
            default:
                break;
        }
    }
    found.largestStored = std::min(found.largestStored, size);
    found.entryBytes = std::min(found.entryBytes, size);
    return found;
}

// What the TIFF decoder holds beside a picture of `size`: the strip or tile
// it decodes the picture through (one of the whole picture when the file
// stores it so), the stored strip or tile it decodes from, and what it read
// of the directory. A directory that does not read costs as much as the
// picture and the file.
qint64 tiffHeldBeside(const std::optional<TiffDirectory>& directory, const QSize& size,
                      qint64 fileBytes, qint64 pictureBytes) {
    if (!directory) return pictureBytes + fileBytes;
    const TiffDirectory& d = *directory;
    const qint64 bitsPerPixel = saturatingProduct({d.bitsPerSample, d.samplesPerPixel});
    qint64 unit = 0;
    if (d.tiled) {
        unit = saturatingProduct(
            {(saturatingProduct({d.tileWidth, bitsPerPixel}) + 7) / 8, d.tileLength});
    } else {
        const qint64 rowBytes = (saturatingProduct({qint64(size.width()), bitsPerPixel}) + 7) / 8;
        qint64 rows = std::min<qint64>(std::max<qint64>(d.rowsPerStrip, 1), size.height());
        // One uncompressed strip of the whole picture is read by the decoder
        // in strips of about 8 KiB.
        if (d.compression == 1 && d.planarConfiguration == 1 && rows == size.height())
            rows =
                std::min<qint64>(std::max<qint64>(8192 / std::max<qint64>(rowBytes, 1), 1), rows);
        unit = saturatingProduct({rowBytes, rows});
    }
    // An uncompressed strip is read straight into the decoder's strip.
    const qint64 stored = !d.tiled && d.compression == 1 ? 0 : d.largestStored;
    return unit + stored + 3 * d.entryBytes;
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

QIODevice* BoundedImageReader::openBytes(QBuffer& buffer) const {
    if (m_device) return m_device->seek(m_start) ? m_device : nullptr;
    if (m_bytes.isEmpty()) return nullptr;
    buffer.setData(m_bytes);
    return buffer.open(QIODevice::ReadOnly) ? &buffer : nullptr;
}

QIODevice* BoundedImageReader::shownToDecoder(
    QIODevice* bytes, std::optional<PngChunkFilter::KeptBytes>& kept) const {
    if (!bytes || !m_pngRanges) return bytes;
    kept.emplace(*bytes, bytes->pos(), *m_pngRanges);
    return &*kept;
}

void BoundedImageReader::readHeader() {
    QBuffer buffer;
    QIODevice* bytes = openBytes(buffer);
    if (!bytes) return;
    const qint64 start = bytes->pos();
    const QByteArray format = formatOf(bytes->peek(signatureBytes));
    if (format.isEmpty()) return;

    // What the format's own header says beyond what Qt tells, and what its
    // decoder holds beside the picture for any read, its header's included:
    // read before Qt reads the header, so that a header too costly is never
    // read.
    HeadBytes head(*bytes, start);
    QSize screen;  // a GIF's logical screen
    std::optional<qint64> jpegBeside;
    std::optional<TiffDirectory> tiff;
    int webpBeside = 0;
    bool pngInterlaced = false;
    qint64 heldBeside = 0;
    if (format == "png") {
        pngInterlaced = head.at(28) != 0;  // the last byte of the header chunk
        PngChunkFilter::Kept kept = PngChunkFilter::of(*bytes, start);
        m_pngRanges = std::move(kept.ranges);
        heldBeside = kept.heldBeside;
    } else if (format == "gif") {
        screen = QSize(int(head.littleEndian16(6)), int(head.littleEndian16(8)));
    } else if (format == "jpeg") {
        jpegBeside = jpegHeldBeside(head);
        const std::optional<qint64> segments = jpegSavedSegmentBytes(head);
        if (!jpegBeside || !segments) return;
        heldBeside = *segments;
    } else if (format == "tiff") {
        tiff = tiffDirectory(head);
        if (tiff) heldBeside = 3 * tiff->entryBytes;
    } else if (format == "webp") {
        webpBeside = webpPicturesBeside(head);
        // The decoder reads the whole file into a copy of its own, grown as
        // it reads: the copy reserves up to the next power of two.
        heldBeside = qint64(qNextPowerOfTwo(quint64(head.size())));
    }
    if (heldBeside > decodeBudget()) return;

    if (!bytes->seek(start)) return;
    std::optional<PngChunkFilter::KeptBytes> kept;
    QIODevice* source = shownToDecoder(bytes, kept);
    QImageReader reader(source, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QSize declared = reader.size();
    // A BMP stored top-down declares a negative height, and is decoded
    // upright.
    if (format == "bmp" && declared.height() < 0 && declared.height() > INT_MIN)
        declared.setHeight(-declared.height());
    if (!declared.isValid() || declared.width() < 1 || declared.height() < 1) return;
    // A GIF is decoded on its whole logical screen, its first frame clipped
    // to it, whatever Qt's read of the header tells (a frame placed beyond
    // the screen can make it tell more); an edge the screen leaves empty is
    // the frame's.
    const QSize decoded = format == "gif"
                              ? QSize(screen.width() > 0 ? screen.width() : declared.width(),
                                      screen.height() > 0 ? screen.height() : declared.height())
                              : declared;
    if (qint64(decoded.width()) * decoded.height() > maxPixels) return;
    const QImage::Format pixelFormat = reader.imageFormat();
    const QImageIOHandler::Transformations transformation = reader.transformation();

    m_format = format;
    m_decodedSize = decoded;
    m_pixelBits = pixelFormat == QImage::Format_Invalid
                      ? 32
                      : std::max(32, int(QImage::toPixelFormat(pixelFormat).bitsPerPixel()));
    const qint64 whole = pictureBytes(decoded, m_pixelBits);
    m_heldBeside = heldBeside;
    if (format == "gif") {
        m_heldBeside += pictureBytes(gifRestoredArea(head, decoded), m_pixelBits);
    } else if (format == "jpeg") {
        m_heldBeside += *jpegBeside;
        m_decodesScaled = true;
    } else if (format == "webp") {
        m_heldBeside += webpBeside * whole;
    } else if (format == "tiff") {
        m_heldBeside = tiffHeldBeside(tiff, decoded, head.size(), whole);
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
    std::optional<PngChunkFilter::KeptBytes> kept;
    QIODevice* source = shownToDecoder(openBytes(buffer), kept);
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

#pragma once

// Pictures crafted to attack whoever decodes them, as a copy, an import file
// or a pulled thumbnail could carry them: a vector picture that draws a file
// of this computer (or waits on a pipe it names), a GIF whose first frame is
// one pixel on a screen of millions, a JPEG whose header declares far more
// than its bytes hold, a PNG whose text inflates to gigabytes, files whose
// decoders hold far more beside the picture than the picture takes. Each is
// what a hostile sender can make in a few bytes, or within the capture's
// limits.

#include "Models/DeclaredPictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile::test::hostile {

// An SVG of size × size whose one element draws the picture at `path` (a
// local file, or a pipe) over its whole canvas.
inline QByteArray svgDrawing(const QString& path, int size = 32) {
    const QByteArray edge = QByteArray::number(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
           edge + "\" height=\"" + edge + "\"><image xlink:href=\"" + QFile::encodeName(path) +
           "\" x=\"0\" y=\"0\" width=\"" + edge + "\" height=\"" + edge + "\"/></svg>";
}

inline QByteArray littleEndian16(int value) {
    QByteArray bytes;
    bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    return bytes;
}

// A GIF of one black pixel at the top left of a logical screen of
// width × height, 35 bytes. With `restoresScreen`, its one frame covers the
// whole screen and asks to be undone after it is shown, for which the decoder
// keeps a copy of the screen beside it (43 bytes; the pixels after the first
// are missing, as the decoder allows).
inline QByteArray gifOnScreen(int width, int height, bool restoresScreen = false) {
    QByteArray gif("GIF89a");
    gif += littleEndian16(width) + littleEndian16(height);
    gif.append(char(0x80)).append(char(0)).append(char(0));  // two global colours
    gif.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    if (restoresScreen) {
        // Graphic control: disposal 3, "restore to previous".
        gif.append(QByteArray("\x21\xf9\x04\x0c\x00\x00\x00\x00", 8));
    }
    gif.append(char(0x2c));  // the frame at 0, 0
    gif += littleEndian16(0) + littleEndian16(0) + littleEndian16(restoresScreen ? width : 1) +
           littleEndian16(restoresScreen ? height : 1);
    gif.append(char(0));
    // LZW of minimum code size 2: clear, colour 0, end.
    gif.append(QByteArray("\x02\x02\x44\x01\x00", 5));
    gif.append(char(0x3b));
    return gif;
}

// A GIF of a screen of 64 × 2096 whose one frame, empty, is placed 4096
// rows down, followed by a broken image: Qt's read of its header tells
// 64 × 4096, its decoder decodes the screen. (The reader's fuzz target found
// it.)
inline QByteArray gifWithFrameBeyondItsScreen() {
    static const char bytes[] = {'G',  'I',  'F',        '8',        '9',        'a',  0x40,
                                 0x00, 0x30, 0x08,       char(0x80), 0x00,       0x00, 0x00,
                                 0x00, 0x00, char(0xff), char(0xff), char(0xff),  // two colours
                                 0x2c, 0x04, 0x00,       0x00,       0x10,       0x00, 0x00,
                                 0x00, 0x00, 0x00,  // the frame
                                 0x00, 0x00, 0x00,       0x00,       char(0xe1), 0x02, 0x44,
                                 0x01, 0x00, 0x00,       0x00};
    return QByteArray(bytes, sizeof bytes);
}

// A real JPEG of 64 × 64 (baseline or progressive) whose frame header is then
// made to declare width × height: a few hundred bytes, and the decoder is told
// the picture is that large.
inline QByteArray jpegDeclaring(int width, int height, bool progressive) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(180, 60, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    // Walk the segments to the frame header (SOF0 or SOF2).
    for (qsizetype at = 2; at + 9 < bytes.size();) {
        const int marker = quint8(bytes[at + 1]);
        const int length = (quint8(bytes[at + 2]) << 8) | quint8(bytes[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            bytes[at + 5] = char(height >> 8);
            bytes[at + 6] = char(height);
            bytes[at + 7] = char(width >> 8);
            bytes[at + 8] = char(width);
            break;
        }
        at += 2 + length;
    }
    return bytes;
}

// --- PNG ---

// The chunks of a PNG, type and data, after its signature; nothing of a
// chunk cut short.
struct PngChunk {
    QByteArray type;
    QByteArray data;
};
inline QList<PngChunk> pngChunksOf(const QByteArray& png) {
    QList<PngChunk> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length =
            qsizetype((quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16) |
                      (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3])));
        if (length < 0 || at + 12 + length > png.size()) break;
        chunks.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The types of a PNG's chunks, in order.
inline QList<QByteArray> pngChunkTypes(const QByteArray& png) {
    QList<QByteArray> types;
    for (const PngChunk& chunk : pngChunksOf(png)) types.append(chunk.type);
    return types;
}

inline QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG of `image` with `before` inserted right after its header chunk and
// `after` right before its end chunk (both made of whole chunks).
inline QByteArray pngWith(const QImage& image, const QByteArray& before,
                          const QByteArray& after = {}) {
    const QByteArray png = pngOf(image);
    constexpr qsizetype headerEnd = 8 + 12 + 13;  // signature, IHDR
    constexpr qsizetype endChunk = 12;
    return png.left(headerEnd) + before + png.mid(headerEnd, png.size() - headerEnd - endChunk) +
           after + png.right(endChunk);
}

// Text chunks whose text is `inflated` bytes, compressed (zTXt and iTXt in
// turn) to about a thousandth of it.
inline QByteArray pngCompressedTexts(int count, qsizetype inflated) {
    using declared_pictures::pngChunk;
    const QByteArray compressed = qCompress(QByteArray(inflated, 'A'), 9).mid(4);
    const QByteArray keyword("Comment\0", 8);
    QByteArray chunks;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            chunks += pngChunk("zTXt", keyword + QByteArray(1, 0) + compressed);
        } else {
            // Compressed, by deflate, no language, no translated keyword.
            chunks += pngChunk("iTXt", keyword + QByteArray("\1\0\0\0", 4) + compressed);
        }
    }
    return chunks;
}

// A PNG of one pixel carrying `count` compressed text chunks of `inflated`
// bytes each, half before its pixels (read with the header) and half after
// them (read once the pixels are decoded): 24 of 8 MB make 180 KB that Qt
// would inflate to 927 MiB.
inline QByteArray pngWithInflatingTexts(int count = 24, qsizetype inflated = 8000000 - 1024) {
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(QColor(20, 140, 220, 200));
    const int before = count - count / 2;
    return pngWith(pixel, pngCompressedTexts(before, inflated),
                   pngCompressedTexts(count / 2, inflated));
}

// The header of an ICC colour profile of `length` bytes of RGB colour, with
// no tags: what the PNG decoder checks before it inflates the whole profile.
inline QByteArray iccProfileHeader(quint32 length) {
    using declared_pictures::bigEndian32;
    QByteArray header(128, 0);
    header.replace(0, 4, bigEndian32(length));
    header.replace(8, 4, bigEndian32(0x02100000));  // version 2.1
    header.replace(12, 4, "mntr");
    header.replace(16, 4, "RGB ");
    header.replace(20, 4, "XYZ ");
    header.replace(36, 4, "acsp");
    // The D50 illuminant.
    header.replace(68, 12, bigEndian32(0xF6D6) + bigEndian32(0x10000) + bigEndian32(0xD32D));
    return header + bigEndian32(0);  // no tags
}

// A PNG of `image` whose colour profile declares `length` bytes, compressed
// from the header and zeros to about a thousandth of it.
inline QByteArray pngWithInflatingProfile(const QImage& image, quint32 length) {
    QByteArray profile = iccProfileHeader(length);
    profile.append(QByteArray(qsizetype(length) - profile.size(), 0));
    const QByteArray data = QByteArray("Profile\0\0", 9) + qCompress(profile, 9).mid(4);
    return pngWith(image, declared_pictures::pngChunk("iCCP", data));
}

// --- JPEG ---

inline QByteArray jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A JPEG of 64 × 64 with `count` segments of `marker` (0xFE a comment, 0xE1
// EXIF, 0xE2 a colour profile), each of `dataBytes` bytes (at most 65533),
// after its start: 900 colour profile segments of 65531 bytes make 56 MiB
// that the decoder keeps, and Qt copies again.
inline QByteArray jpegWithSegments(int marker, int count, int dataBytes) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QByteArray jpeg = jpegOf(image);
    QByteArray data(dataBytes, 'x');
    if (marker == 0xE2 && dataBytes >= 14) data.replace(0, 14, QByteArray("ICC_PROFILE\0\1\1", 14));
    QByteArray segment;
    segment.append(char(0xFF)).append(char(marker));
    segment.append(char((dataBytes + 2) >> 8)).append(char((dataBytes + 2) & 0xFF));
    segment += data;
    QByteArray bytes;
    bytes.reserve(jpeg.size() + qsizetype(count) * segment.size());
    bytes += jpeg.left(2);
    for (int i = 0; i < count; ++i) bytes += segment;
    bytes += jpeg.mid(2);
    return bytes;
}

// --- TIFF ---

inline QByteArray littleEndian32(quint32 value) {
    return littleEndian16(int(value & 0xFFFF)) + littleEndian16(int(value >> 16));
}

// A TIFF of width × height RGBA pixels of 8 bits, stored as one tile of the
// whole picture compressed by deflate (a byte of noise every 300 keeps the
// compression within what the decoder believes): the decoder reads the tile
// whole beside the picture. width and height are multiples of 16.
inline QByteArray tiffInOneTile(quint32 width, quint32 height) {
    QByteArray tile(qsizetype(width) * height * 4, char(0x7F));
    quint32 noise = 1;
    for (qsizetype i = 0; i < tile.size(); i += 300) {
        noise = noise * 1103515245u + 12345u;
        tile[i] = char(noise >> 16);
    }
    const QByteArray data = qCompress(tile, 1).mid(4);
    tile = QByteArray();
    struct Entry {
        int tag;
        int type;  // 3 SHORT, 4 LONG
        quint32 count;
        quint32 value;  // the value, or where the values are
    };
    constexpr int entries = 12;
    constexpr quint32 directoryEnd = 8 + 2 + entries * 12 + 4;
    const quint32 bitsAt = directoryEnd;
    const quint32 dataAt = bitsAt + 8;
    const Entry directory[entries] = {
        {256, 4, 1, width},  {257, 4, 1, height},
        {258, 3, 4, bitsAt},  // 8 bits per sample
        {259, 3, 1, 8},       // deflate
        {262, 3, 1, 2},       // RGB
        {277, 3, 1, 4},       // four samples
        {284, 3, 1, 1},       // samples together
        {322, 4, 1, width},   // the tile's width
        {323, 4, 1, height},  // the tile's length
        {324, 4, 1, dataAt}, {325, 4, 1, quint32(data.size())},
        {338, 3, 1, 2},  // the fourth sample is alpha, not premultiplied
    };
    QByteArray tiff("II*\0", 4);
    tiff += littleEndian32(8) + littleEndian16(entries);
    for (const Entry& entry : directory) {
        tiff +=
            littleEndian16(entry.tag) + littleEndian16(entry.type) + littleEndian32(entry.count);
        tiff += entry.type == 3 && entry.count == 1
                    ? littleEndian16(int(entry.value)) + littleEndian16(0)
                    : littleEndian32(entry.value);
    }
    tiff += littleEndian32(0);  // no further directory
    tiff += littleEndian16(8) + littleEndian16(8) + littleEndian16(8) + littleEndian16(8);
    return tiff + data;
}

// --- WebP ---

inline QByteArray webpChunk(const char* fourcc, const QByteArray& data) {
    QByteArray chunk = QByteArray(fourcc, 4) + littleEndian32(quint32(data.size())) + data;
    if (data.size() % 2) chunk.append(char(0));
    return chunk;
}

// A lossless WebP of `edge` × `edge` followed by a chunk of `extraBytes`
// that the decoder passes over but copies with the rest of the file.
inline QByteArray losslessWebpWithExtra(int edge, qsizetype extraBytes) {
    QImage image(edge, edge, QImage::Format_ARGB32);
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x)
            image.setPixel(x, y, qRgba(x & 255, y & 255, (x ^ y) & 255, 255));
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);  // lossless
    writer.write(image);
    // The extended form: a VP8X chunk of the canvas, the lossless picture
    // (the chunk after "RIFF", size, "WEBP"), then the extra chunk.
    const auto littleEndian24 = [](quint32 value) {
        return littleEndian16(int(value & 0xFFFF)) + QByteArray(1, char(value >> 16));
    };
    const QByteArray canvas =
        QByteArray(4, 0) + littleEndian24(quint32(edge - 1)) + littleEndian24(quint32(edge - 1));
    const QByteArray body = QByteArray("WEBP") + webpChunk("VP8X", canvas) + encoded.mid(12) +
                            webpChunk("JUNK", QByteArray(extraBytes, 'j'));
    return QByteArray("RIFF") + littleEndian32(quint32(body.size())) + body;
}

// --- BMP ---

// A BMP of `image` whose rows are stored from the top down, as its header's
// negative height says.
inline QByteArray bmpTopDown(const QImage& image) {
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    const auto field = [&bmp](int at) {
        return qint32(quint32(quint8(bmp[at])) | (quint32(quint8(bmp[at + 1])) << 8) |
                      (quint32(quint8(bmp[at + 2])) << 16) | (quint32(quint8(bmp[at + 3])) << 24));
    };
    const qint32 pixelsAt = field(10);
    const qint32 height = field(22);
    const qint32 bitsPerPixel = quint8(bmp[28]);
    const qsizetype rowBytes = (qsizetype(image.width()) * bitsPerPixel + 31) / 32 * 4;
    QByteArray topDown = bmp.left(pixelsAt);
    for (qint32 row = height - 1; row >= 0; --row)
        topDown += bmp.mid(pixelsAt + row * rowBytes, rowBytes);
    topDown.replace(22, 4, littleEndian32(quint32(-height)));
    return topDown;
}

// A named pipe that lets go of whoever still waits on it when it goes: a
// reader blocked in opening it is given a writer that closes at once (an end
// of file), so a test whose code under test waits on it fails instead of
// hanging the test program.
class Fifo {
public:
    explicit Fifo(QString path) : m_path(std::move(path)) {
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~Fifo() { release(); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool made() const { return m_made; }
    const QString& path() const { return m_path; }

    // Lets go of every reader waiting now (none waiting: nothing happens).
    void release() {
        if (!m_made) return;
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

private:
    QString m_path;
    bool m_made = false;
};

}  // namespace corvantile::test::hostile

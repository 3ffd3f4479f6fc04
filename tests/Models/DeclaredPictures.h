#pragma once

// Pictures whose headers declare more than their bytes hold, as a forged
// clipboard offer, import file or pulled thumbnail would: a PNG header says
// how large the picture is before a single pixel follows, so a few dozen
// bytes can declare gigapixels. Only the header is meant to be read.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace corvantile::declared_pictures {

inline QByteArray bigEndian32(quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// One PNG chunk with its CRC-32 (zlib's, computed bit by bit).
inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : body) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc ^ 0xFFFFFFFFu);
}

// A PNG declaring width × height 8-bit RGB pixels whose image data is one
// empty zlib stream: its size reads, its pixels never decode.
inline QByteArray pngDeclaring(quint32 width, quint32 height) {
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           pngChunk("IEND", {});
}

// A real picture of that size in the given format.
inline QByteArray encodedPicture(int width, int height, const char* format,
                                 QColor color = QColor(40, 120, 200)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace corvantile::declared_pictures

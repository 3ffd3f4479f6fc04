#pragma once

// Pictures crafted to attack whoever decodes them, as a copy, an import file
// or a pulled thumbnail could carry them: a vector picture that draws a file
// of this computer (or waits on a pipe it names), a GIF whose first frame is
// one pixel on a screen of millions, a JPEG whose header declares far more
// than its bytes hold. Each is what a hostile sender can make in a few bytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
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

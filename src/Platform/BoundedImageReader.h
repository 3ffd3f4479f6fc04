#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>

#include <optional>

namespace corvantile {

// The one way the program decodes picture bytes that came from outside: the
// clipboard, an import folder, a pulled thumbnail, a downloaded image. What a
// decode costs follows from the size a picture's header declares, not from
// its byte count (a PNG of 90 KB can declare 5600 × 5600, 125 MB of pixels),
// so the header is read first and decides:
//  - a picture whose format is unknown, whose header declares no size, an
//    empty one, or more than maxPixels is refused as unreadable: no pixel of
//    it is decoded;
//  - a picture wanted smaller (a thumbnail) is decoded straight to that size
//    where the format allows it (PNG row by row, JPEG through its scaled
//    decoding), never first in full;
//  - a picture is decoded whole only when its pixels fit what Qt lets one
//    picture take (its allocation limit, 128 MB by default); a larger one can
//    still be read scaled down.
// Pictures are read as they are shown: an orientation stored in the file is
// applied, and sizes are given in that orientation.
//
// A reader is used by one thread at a time; each read starts from the start
// of the bytes again.
class BoundedImageReader {
public:
    // The most pixels a picture may declare: 16384 × 16384, 256 megapixels.
    // Real pictures stay well below it: the largest screens (8K, 33
    // megapixels; a desktop spanning three of them, 100) and camera pictures
    // (phones up to 200 megapixels, medium-format cameras 100 to 150). Beyond
    // it only a forged header remains, which can declare up to 2^31 × 2^31.
    static constexpr qint64 maxPixels = qint64(16384) * 16384;

    // Over bytes in memory.
    explicit BoundedImageReader(const QByteArray& bytes);
    // Over an open device, read from its current position. The device must
    // outlive the reader; each decode seeks back to that position.
    explicit BoundedImageReader(QIODevice* device);

    // The size the picture is shown at, from its header alone; invalid when
    // the picture is refused (see above).
    QSize shownSize() const { return m_shownSize; }
    bool isReadable() const { return m_shownSize.isValid(); }
    // Whether the whole picture fits Qt's allocation limit as decoded.
    bool fitsWhole() const { return m_fitsWhole; }

    // The whole picture; nothing when it is refused, does not fit whole, or
    // its pixels do not decode.
    std::optional<QImage> read();
    // The picture decoded straight to `shown` (in the shown orientation);
    // nothing when it is refused, `shown` is empty, or the pixels do not
    // decode.
    std::optional<QImage> readScaled(const QSize& shown);
    // readScaled() to fittingSize(shownSize(), maxEdge); nothing when that
    // gives none.
    std::optional<QImage> readFitting(double maxEdge);

    // `size` scaled to fit maxEdge × maxEdge, never enlarged, each edge
    // rounded to the nearest pixel (halves away from zero); nothing when an
    // edge would round below 1.
    static std::optional<QSize> fittingSize(const QSize& size, double maxEdge);

private:
    // Where the picture is read from, at its start: the device, or `buffer`
    // over the bytes; null when neither can be read.
    QIODevice* openSource(QBuffer& buffer) const;
    void readHeader();
    std::optional<QImage> decode(const std::optional<QSize>& scaledTo);

    QByteArray m_bytes;
    QIODevice* m_device = nullptr;
    qint64 m_start = 0;
    QSize m_shownSize;
    bool m_swapsAxes = false;
    bool m_fitsWhole = false;
};

}  // namespace corvantile

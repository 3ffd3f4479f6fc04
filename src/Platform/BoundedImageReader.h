#pragma once

#include "Platform/PngChunkFilter.h"

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QSize>

#include <optional>

namespace corvantile {

// The one way the program decodes picture bytes that came from outside: the
// clipboard, an import folder, a pulled thumbnail, a downloaded image.
//
// Only the raster formats the program keeps are read: PNG, JPEG, GIF, BMP,
// TIFF and WebP. The format is named by the bytes' signature before anything
// is parsed, and only that format's decoder is asked; Qt never guesses. So a
// vector picture is never read, whatever its name or type says: an SVG may
// draw a file of this computer into its pixels, or wait for ever on a pipe it
// names. None of the formats read refers to another file.
//
// What a decode costs follows from what the decoder allocates, not from the
// byte count (90 KB of PNG can declare 5600 × 5600, 125 MB of pixels): the
// picture as decoded (a GIF is decoded on its whole logical screen, whatever
// the size of its first frame) and what the decoder holds beside it:
//  - a progressive JPEG keeps the coefficients of the whole picture; a JPEG
//    keeps every comment, EXIF and colour profile segment it meets, and Qt
//    copies those of the header again (a JPEG of more than
//    maxSavedJpegSegments of them is refused: their time grows with the
//    square of their count);
//  - a TIFF is decoded through one strip or tile at a time (one of the whole
//    picture when the file stores it so) read from its stored form, after
//    its directory's tables and texts are read in;
//  - a GIF may keep a copy of its screen to restore;
//  - a WebP decoder copies the whole file, and a lossless or animated one
//    decodes into pixels of its own and keeps its canvas;
//  - a PNG is shown to its decoder without its text and other metadata the
//    pixels do not need (PngChunkFilter), which its decoder would inflate
//    with the header; what is kept of its colour profile and EXIF data
//    counts.
// So the header is read first and decides:
//  - a picture of another format, one whose header declares no size, an empty
//    one, or more than maxPixels is refused as unreadable: no pixel of it is
//    decoded; so is one whose header alone would cost more than
//    decodeBudget(), before its header is read by Qt;
//  - a read goes ahead only when all it allocates fits decodeBudget();
//  - a picture is decoded whole only when, besides, its pixels fit what Qt
//    lets one picture take (its allocation limit, 128 MB by default);
//  - a picture wanted smaller (a thumbnail) is decoded straight to that size
//    where the format allows it (a PNG of 8-bit colour row by row, a JPEG
//    through its scaled decoding); any other is decoded whole and then scaled,
//    and costs as much.
// A BMP stored top-down (its header declares a negative height) is read
// upright, as Qt decodes it.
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

    // What one read may allocate in all: twice what Qt lets one decoded
    // picture take (256 MB by default), so that a picture that fits Qt's
    // allowance still reads with a decoder that holds as much again beside it.
    static qint64 decodeBudget();

    // The format the signature at the start of `bytes` names, as Qt's
    // decoders are named ("png", "jpeg", "gif", "bmp", "tiff", "webp"); empty
    // for anything else. Needs at most signatureBytes bytes.
    static QByteArray formatOf(QByteArrayView bytes);
    static constexpr qsizetype signatureBytes = 12;

    // The most comment, EXIF and colour profile segments a JPEG may hold: a
    // profile is cut into at most 255, XMP data into a few dozen.
    static constexpr int maxSavedJpegSegments = 1024;

    // Over bytes in memory.
    explicit BoundedImageReader(const QByteArray& bytes);
    // Over an open device, read from its current position. The device must
    // outlive the reader; each decode seeks back to that position.
    explicit BoundedImageReader(QIODevice* device);

    // The size the picture is shown at (the size it decodes to), from its
    // header alone; invalid when the picture is refused (see above).
    QSize shownSize() const { return m_shownSize; }
    bool isReadable() const { return m_shownSize.isValid(); }
    // Whether read() goes ahead: the whole picture fits Qt's allocation limit
    // and all its decode allocates fits the budget.
    bool fitsWhole() const { return m_fitsWhole; }
    // The bytes read() allocates, and readScaled(shown); 0 when refused.
    qint64 wholeReadBytes() const;
    qint64 scaledReadBytes(const QSize& shown) const;

    // The whole picture; nothing when it is refused, does not fit whole, or
    // its pixels do not decode.
    std::optional<QImage> read();
    // The picture decoded to `shown` (in the shown orientation); nothing when
    // it is refused, `shown` is empty, the read would not fit the budget, or
    // the pixels do not decode.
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
    QIODevice* openBytes(QBuffer& buffer) const;
    // What the decoder reads of `bytes` (at the picture's start): the bytes,
    // or what `kept` is made to show of a PNG.
    QIODevice* shownToDecoder(QIODevice* bytes,
                              std::optional<PngChunkFilter::KeptBytes>& kept) const;
    void readHeader();
    // What a read to `decoded` (in the decoder's orientation; the whole
    // picture when absent) allocates.
    qint64 readBytes(const std::optional<QSize>& decoded) const;
    std::optional<QImage> decode(const std::optional<QSize>& scaledTo);

    QByteArray m_bytes;
    QIODevice* m_device = nullptr;
    qint64 m_start = 0;
    QByteArray m_format;
    // The parts of a PNG its decoder is shown.
    std::optional<QList<PngChunkFilter::Range>> m_pngRanges;
    // The size the decoder allocates, before the orientation is applied.
    QSize m_decodedSize;
    QSize m_shownSize;
    // Bits of one decoded pixel (at least 32: what Qt converts to, and the
    // depth Qt itself judges its allocation limit at).
    int m_pixelBits = 32;
    // What the decoder holds beside the picture, for any read.
    qint64 m_heldBeside = 0;
    // The decoder reads straight to a smaller size.
    bool m_decodesScaled = false;
    bool m_transformed = false;
    bool m_swapsAxes = false;
    bool m_fitsWhole = false;
};

}  // namespace corvantile

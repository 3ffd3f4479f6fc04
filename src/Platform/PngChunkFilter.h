#pragma once

#include <QIODevice>
#include <QList>

namespace corvantile {

// What of a PNG its decoder is shown. Besides its pixels a PNG may carry
// metadata that the decoder reads with its header, before any bound on the
// picture can be checked: compressed text chunks inflate to up to 8 MB each,
// a file may hold a thousand of them, and Qt copies each again (a file of
// 180 KB of one pixel took 927 MiB). So the decoder is shown only
//  - the signature and every critical chunk before the pixels (the header,
//    the palette; one the decoder does not know makes it refuse the picture,
//    as it would anyway),
//  - the first of each ancillary chunk that says what the pixels are:
//    transparency (tRNS, which the pixels need), gamma, chromaticities and
//    the sRGB intent (a few bytes each), the colour profile (iCCP) when its
//    compressed form is at most maxProfileChunkBytes, and the EXIF data
//    (eXIf, where an orientation is stored) of at most maxExifBytes,
//  - the image data chunks of the first run, and the end chunk.
// Text, time, histograms, suggested palettes, animation frames, private
// chunks and whatever follows the image data are left out, so a decoded
// picture carries no text of the file. The pixels decode the same: none of
// the chunks left out changes them.
struct PngChunkFilter {
    // `length` bytes from `start` of the file.
    struct Range {
        qint64 start = 0;
        qint64 length = 0;
        bool operator==(const Range&) const = default;
    };

    struct Kept {
        // The ranges of the file its decoder reads, in order, adjacent ones
        // joined.
        QList<Range> ranges;
        // What the metadata kept costs the decoder at most, in bytes: the
        // EXIF data it copies, and the colour profile inflated (by libpng,
        // to at most mostInflatedChunkBytes) and copied again by Qt.
        qint64 heldBeside = 0;
    };

    // The largest colour profile kept, in its compressed form: far more than
    // a profile Qt can use takes (a matrix and three curves, a few KB).
    static constexpr qint64 maxProfileChunkBytes = 64 * 1024;
    // The largest EXIF data kept: what a JPEG's EXIF segment may hold.
    static constexpr qint64 maxExifBytes = 64 * 1024;
    // What libpng inflates one chunk to at most (its default limit).
    static constexpr qint64 mostInflatedChunkBytes = 8000000;
    // What deflate inflates one byte to at most.
    static constexpr qint64 mostInflationPerByte = 1032;
    // Critical chunks before the pixels: a picture has two (the header and
    // the palette); a file with more than this is no picture, and the
    // decoder is shown none of the chunks after them.
    static constexpr int maxCriticalChunksBeforePixels = 16;

    // The PNG at `device` from `start` on, its signature already checked.
    // Reads the chunks' headers only.
    static Kept of(QIODevice& device, qint64 start);

    // The kept ranges of a file, their bytes one after another, as a device
    // a decoder reads from. The source must outlive it; reading moves the
    // source's position.
    class KeptBytes final : public QIODevice {
    public:
        KeptBytes(QIODevice& source, qint64 start, QList<Range> ranges);

        bool isSequential() const override { return false; }
        qint64 size() const override { return m_size; }

    protected:
        qint64 readData(char* data, qint64 maxSize) override;
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        QIODevice& m_source;
        qint64 m_start;
        QList<Range> m_ranges;
        qint64 m_size = 0;
    };
};

}  // namespace corvantile
